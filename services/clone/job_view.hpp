// A project clone job as the routes answer it and "project-clone.updated" carries it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace qorva {

class RealtimeHub;

struct CloneStepView {
    std::string id;
    std::string status;
    std::optional<std::string> detail;  // left out when absent
};

struct ProjectCloneJobView {
    std::string id;
    std::int64_t source_product_id = 0;
    std::optional<std::int64_t> target_product_id;
    std::string target_language;
    std::string status;
    std::string stage;
    std::int64_t progress = 0;
    std::vector<CloneStepView> steps;
    std::optional<std::string> error_code;
    bool resumable = false;
    std::string created_at;
    std::string updated_at;
};

Json to_json(const CloneStepView& view);
Json to_json(const ProjectCloneJobView& view);

// Stores "project-clone.updated" as the job's latest snapshot ("project-clone:" + id) and broadcasts it.
void publish_project_clone_updated(RealtimeHub& hub, const ProjectCloneJobView& job);

}  // namespace qorva
