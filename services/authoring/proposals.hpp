// Proposals of the authoring assistant: the operations a chat proposes, the
// stored proposal and the in-memory store that keeps it for 30 minutes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::authoring {

enum class OperationKind { ChapterReplace, OutlineUpdateTitle, OutlineUpdateSummary };

// Every variant is a node id and one text: the markdown, the title or the summary.
struct AuthoringOperation {
    OperationKind kind = OperationKind::ChapterReplace;
    std::int64_t node_id = 0;
    std::string text;

    friend bool operator==(const AuthoringOperation&, const AuthoringOperation&) = default;
};

// The answer a model or agent gives for a revision.
struct ModelProposal {
    std::string summary;
    std::vector<AuthoringOperation> operations;
};

struct AuthoringProposal {
    std::string id;
    std::string scope;  // "node" or "document"
    std::int64_t product_id = 0;
    std::int64_t document_id = 0;
    std::optional<std::int64_t> node_id;
    std::string instruction;
    std::string summary;
    std::map<std::string, std::string> base_revisions;  // ordered by key, byte order
    std::vector<AuthoringOperation> operations;
    std::string created_at;
    std::string expires_at;
};

inline constexpr std::int64_t kProposalLifetimeMs = 30 * 60 * 1000;

Json operation_to_json(const AuthoringOperation& operation);
// Throws JsonShapeError: missing or doubled members, an unknown "type".
AuthoringOperation operation_from_json(const Json& value, std::string_view path = {});
Json proposal_to_json(const AuthoringProposal& proposal);

// Checks an operation list against its scope. Throws 400
// "proposal.invalidOperation" or "proposal.invalidScope".
void validate_authoring_operation(std::string_view scope, std::optional<std::int64_t> scope_node_id,
                                  const std::vector<AuthoringOperation>& operations);

class ProposalStore {
public:
    void store(AuthoringProposal proposal);
    // A copy when stored and not expired; an expired entry is removed.
    std::optional<AuthoringProposal> get(const std::string& id);
    // The entry, expired or not.
    std::optional<AuthoringProposal> remove(const std::string& id);
    // The product of a stored entry, expired or not, without copying it.
    std::optional<std::int64_t> product_of(const std::string& id);
    std::size_t size();

private:
    void purge_expired_locked(std::int64_t now_ms);

    std::mutex mutex_;
    std::map<std::string, AuthoringProposal> proposals_;
};

// The store of the application state; a state built without one shares one
// store for the whole process.
ProposalStore& proposal_store(const AppState& state);

// Milliseconds since 1970 of an RFC 3339 time; none when it does not read.
std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text);
std::string utc_ms_text(std::int64_t ms);
std::int64_t now_ms();

}  // namespace qorva::authoring
