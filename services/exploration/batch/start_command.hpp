// What a client asks for when it starts an exploration batch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/exploration/start/mobile_device.hpp"

namespace qorva {

// Carries one client's request as plain data. Ids start at zero and both flags start off, while
// the optional fields keep "not sent" apart from an empty or zero value.
struct ExplorationBatchStart {
    std::string request_id;
    std::int64_t product_id = 0;
    std::int64_t document_id = 0;
    std::optional<std::string> plan_id;
    std::optional<std::int64_t> root_node_id;
    std::optional<std::string> start_url;
    std::optional<std::string> generation_mode;
    std::optional<std::string> device_kind;
    std::optional<exploration::MobileDeviceInput> mobile;
    std::optional<std::string> exploration_notes;
    std::vector<std::int64_t> excluded_node_ids;
    // Unlike the excluded list, this one can be absent, which is a different state from present
    // but empty.
    std::optional<std::vector<std::int64_t>> included_node_ids;
    bool missing_only = false;
    bool overwrite_existing = false;
};

}  // namespace qorva
