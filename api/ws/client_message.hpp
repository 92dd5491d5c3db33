// The commands a client sends over "/ws", and the strict reader that turns
// the text of one message into one command or refuses it. The commands that
// hand a feature its whole input use the feature's own record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "services/direct_write/start_command.hpp"
#include "services/exploration/batch/start_command.hpp"

namespace qorva {

enum class OutlineScanPolicy { default_policy, supplement_code };

struct OutlineGenerate {
    std::string request_id;
    std::int64_t product_id = 0;
    OutlineScanPolicy scan_policy = OutlineScanPolicy::default_policy;
    std::optional<std::int64_t> scope_node_id;
    std::optional<std::string> notes;
};

struct ChapterBatchStart {
    std::string request_id;
    std::int64_t product_id = 0;
    std::int64_t document_id = 0;
    std::int64_t root_node_id = 0;
    bool replace_existing = false;
    bool include_descendants = false;
    std::optional<std::string> instruction;
};

struct ChapterBatchFillMissing {
    std::string request_id;
    std::int64_t product_id = 0;
    std::int64_t document_id = 0;
};

struct ChapterBatchCancel {
    std::string request_id;
    std::string batch_id;
};

struct ExplorationBatchPause {
    std::string request_id;
    std::string batch_id;
};

struct ExplorationBatchResume {
    std::string request_id;
    std::string batch_id;
    std::optional<std::string> mode;
    std::optional<std::string> notes;
};

struct ExplorationBatchCancel {
    std::string request_id;
    std::string batch_id;
};

struct DirectWriteCancel {
    std::string request_id;
    std::string task_id;
};

struct Ping {};

using ClientMessage =
    std::variant<OutlineGenerate, ChapterBatchStart, ChapterBatchFillMissing, ChapterBatchCancel, ExplorationBatchStart,
                 ExplorationBatchPause, ExplorationBatchResume, ExplorationBatchCancel, DirectWriteStart,
                 DirectWriteCancel, Ping>;

// The commands the reader knows, as its own table reads them: each "type"
// with its members in order ("kind": "string", "integer", "boolean",
// "integers", "scanPolicy" or "mobile"), so a caller can walk every command
// without a list of its own.
struct ClientCommandMember {
    std::string_view name;
    std::string_view kind;
    bool required = false;
};
struct ClientCommandShape {
    std::string_view type;
    std::vector<ClientCommandMember> members;
};
std::vector<ClientCommandShape> known_client_commands();

// Nesting allowed in a message, the outermost value counted.
inline constexpr int kClientMessageMaxDepth = 127;

// One command, or nullopt when the text cannot be read as one. Every refusal
// is answered alike, so the reason is not kept.
std::optional<ClientMessage> parse_client_message(std::string_view text);

}  // namespace qorva
