// A chapter batch as the routes answer it and the WebSocket replies carry it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "realtime/broadcast.hpp"

namespace qorva {

struct ChapterBatchView {
    std::string id;
    std::int64_t product_id = 0;
    std::int64_t document_id = 0;
    std::int64_t root_node_id = 0;
    bool replace_existing = false;
    bool include_descendants = false;
    std::optional<std::string> instruction;
    std::string status;
    std::vector<std::int64_t> targets;
    std::uint64_t current_index = 0;
    std::optional<std::int64_t> current_node_id;
    std::uint64_t succeeded = 0;
    std::uint64_t failed = 0;
    std::uint64_t skipped = 0;
    bool cancel_requested = false;
    std::optional<std::string> error;
    std::string created_at;
    std::string updated_at;
};

Json to_json(const ChapterBatchView& view);

// Succeeded, failed or cancelled: the batch has ended and changes no more.
bool is_final_batch_status(std::string_view status);

// A receiver of the chapter batch registry's update channel.
using ChapterBatchReceiver = BroadcastReceiver<ChapterBatchView>;

}  // namespace qorva
