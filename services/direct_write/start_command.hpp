// What a client asks for when it starts a direct-write run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qorva {

struct DirectWriteStart {
    std::string request_id;
    std::int64_t product_id = 0;
    std::int64_t document_id = 0;
    std::vector<std::int64_t> included_node_ids;
    std::vector<std::int64_t> included_scenario_ids;
    bool include_descendants = true;
    bool overwrite_existing = false;
    std::optional<std::string> notes;
};

}  // namespace qorva
