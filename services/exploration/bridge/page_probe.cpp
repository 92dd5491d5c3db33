/*
 * Takes a short reading of the live page by one of two routes. In a browser, the runner runs the
 * probe script and its JSON answer is read strictly into a PageProbe; on a mobile device the same
 * struct is filled from a full observation. The retry wrapper goes through the whole reading a
 * second time after a pause, unless the first error shows that the runner itself is in trouble.
 */
#include "services/exploration/bridge/page_probe.hpp"

#include <algorithm>
#include <chrono>
#include <thread>
#include <type_traits>

#include "core/error.hpp"
#include "services/exploration/bridge/observation.hpp"
#include "services/exploration/runner/page_scripts.hpp"
#include "services/exploration/runner/runner_session.hpp"
#include "core/text.hpp"

namespace qorva::exploration {
namespace {

// A member that is there is read strictly, null included; one left off
// keeps its default (an array may stop after the signature).
template <class T>
void read_member(const RecordReader& reader, std::string_view name, T& slot) {
    if (const Json* member = reader.find(name)) {
        // Chosen at compile time: a list of strings has its own array reader, every other slot
        // type goes through the single-value reader.
        if constexpr (std::is_same_v<T, std::vector<std::string>>) {
            slot = json_array_as<std::string>(*member, reader.member_path(name));
        } else {
            slot = json_value_as<T>(*member, reader.member_path(name));
        }
    }
}

// An unhealthy or timed-out runner ends the attempt at once; an ApiError with any other code earns
// a second try.
bool probe_worth_retrying(const ApiError& error) {
    return error.code() != "exploration.runnerUnhealthy" && error.code() != "exploration.runnerTimeout";
}

}  // namespace

PageProbe deserialize_page_probe(const Json& value) {
    // The array form carries no names, so the order of this list decides which position fills
    // which member.
    const RecordReader reader(value, "PageProbe",
                              {"url", "title", "signature", "textLength", "elementCount", "formFieldCount",
                               "validationErrors", "messages", "loading", "truncated"});
    PageProbe probe;
    probe.url = reader.required<std::string>("url");
    probe.title = reader.required<std::string>("title");
    probe.signature = reader.required<std::string>("signature");
    read_member(reader, "textLength", probe.text_length);
    read_member(reader, "elementCount", probe.element_count);
    read_member(reader, "formFieldCount", probe.form_field_count);
    read_member(reader, "validationErrors", probe.validation_errors);
    read_member(reader, "messages", probe.messages);
    read_member(reader, "loading", probe.loading);
    read_member(reader, "truncated", probe.truncated);
    return probe;
}

PageProbe probe_page(RunnerSession& runner, std::string_view start_address, bool mobile) {
    if (!mobile) {
        // The send stands outside the try, so only a wrong shape in the answer is turned into
        // probeInvalid.
        const Json answer = runner.send("browser", "probe", Json{{"script", page_probe_script()}});
        try {
            return deserialize_page_probe(answer);
        } catch (const JsonShapeError& error) {
            throw bad_gateway_with_detail("exploration.probeInvalid", error.what());
        }
    }
    const Observation observation = capture_mobile_observation(runner, start_address);
    PageProbe probe;
    probe.url = observation.url;
    probe.title = observation.title;
    probe.signature = observation_signature(observation);
    probe.text_length = text::scalar_count(observation.visible_text);
    // The larger of the two counts wins: a total of 250 with 200 listed elements gives 250, a
    // total of 0 with 12 listed gives 12. Form field count and loading are not set on this route
    // and keep 0 and false.
    probe.element_count = std::max<std::uint64_t>(observation.total_elements, observation.elements.size());
    probe.validation_errors = observation.validation_errors;
    probe.messages = observation.messages;
    probe.truncated = observation.truncated;
    return probe;
}

PageProbe probe_page_with_retry(RunnerSession& runner, std::string_view start_address, bool mobile) {
    try {
        return probe_page(runner, start_address, mobile);
    } catch (const ApiError& error) {
        if (!probe_worth_retrying(error)) throw;
    }
    // Reached only after a retryable error. The caller's lock stays held during the pause, and an
    // error from the second reading goes to the caller whatever its code.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return probe_page(runner, start_address, mobile);
}

}  // namespace qorva::exploration
