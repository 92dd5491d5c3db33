// A short change-oriented reading of the live page: one signature that moves
// whenever the address, title, text, controls, form values or feedback move,
// plus counts, feedback texts and a loading marker.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace qorva::exploration {

class RunnerSession;

struct PageProbe {
    std::string url;
    std::string title;
    std::string signature;
    std::uint64_t text_length = 0;
    std::uint64_t element_count = 0;
    std::uint64_t form_field_count = 0;
    std::vector<std::string> validation_errors;
    std::vector<std::string> messages;
    bool loading = false;
    bool truncated = false;
};

// The caller holds the runner's lock. A browser answer that is no probe is
// 502 "exploration.probeInvalid"; runner failures pass unchanged.
PageProbe probe_page(RunnerSession& runner, std::string_view start_address, bool mobile);
PageProbe probe_page_with_retry(RunnerSession& runner, std::string_view start_address, bool mobile);
// Object or array form; throws JsonShapeError.
PageProbe deserialize_page_probe(const Json& value);

}  // namespace qorva::exploration
