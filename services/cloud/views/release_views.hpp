// Platform views of releases, publish jobs and their events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace qorva {

// Member order matters: read fills the struct by position from a braced list, so a member added or
// moved here must be added or moved there too.
struct ReleaseView {
    std::uint64_t id = 0;
    std::string project_id;
    std::string subdomain;
    std::string object_prefix;
    std::string manifest_sha256;
    std::string status;
    std::string created_at;
    // Empty when the reply carries no activation time.
    std::optional<std::string> activated_at;

    static ReleaseView read(const Json& value, const std::string& path = {});
    Json to_json() const;
};

struct JobView {
    std::uint64_t id = 0;
    std::uint64_t release_id = 0;
    std::string kind;
    std::string stage;
    std::string status;  // "queued" and "running" are unfinished
    // The two error texts are optional separately; a reply may hold one without the other.
    std::optional<std::string> error_code;
    std::optional<std::string> error_message;
    bool retryable = false;
    std::string created_at;
    std::string updated_at;

    static JobView read(const Json& value, const std::string& path = {});
    Json to_json() const;
};

// Filled by position in read as well; message is the only member a reply may leave out.
struct EventView {
    std::uint64_t id = 0;
    std::uint64_t job_id = 0;
    std::string event_type;
    std::string stage;
    std::optional<std::string> message;
    std::string created_at;

    static EventView read(const Json& value, const std::string& path = {});
    Json to_json() const;
};

// A release upload's or rollback's reply; answered locally as [release, job].
struct DeploymentAccepted {
    ReleaseView release;
    JobView job;

    // Takes the two records by name, while to_json_pair answers them by position.
    static DeploymentAccepted read(const Json& value, const std::string& path = {});
    Json to_json_pair() const;
};

}  // namespace qorva
