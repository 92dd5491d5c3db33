#include "services/exploration/bridge/page_probe.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/error.hpp"
#include "services/exploration/bridge/observation.hpp"
#include "services/exploration/runner/page_scripts.hpp"
#include "services/exploration/runner/runner_session.hpp"
#include "core/text.hpp"

namespace qorva::exploration {
namespace {

constexpr std::size_t kProbeMembers = 10;

[[noreturn]] void fail(const std::string& message, std::optional<std::string> member = std::nullopt) {
    throw JsonShapeError(message, std::move(member));
}

std::string wrong(const Json& value, std::string_view expected) {
    return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

void read_member(PageProbe& probe, std::string_view name, const Json& v) {
    const std::string member(name);
    const auto text = [&](std::string& slot) {
        if (!v.is_string()) fail(wrong(v, "a string"), member);
        slot = v.get<std::string>();
    };
    const auto count = [&](std::uint64_t& slot) {
        if (v.is_number_unsigned()) {
            slot = v.get<std::uint64_t>();
        } else if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
            slot = static_cast<std::uint64_t>(v.get<std::int64_t>());
        } else {
            fail(wrong(v, "u64"), member);
        }
    };
    const auto texts = [&](std::vector<std::string>& slot) {
        if (!v.is_array()) fail(wrong(v, "a sequence"), member);
        for (const auto& item : v) {
            if (!item.is_string()) fail(wrong(item, "a string"), member);
            slot.push_back(item.get<std::string>());
        }
    };
    const auto flag = [&](bool& slot) {
        if (!v.is_boolean()) fail(wrong(v, "a boolean"), member);
        slot = v.get<bool>();
    };
    if (name == "url") text(probe.url);
    else if (name == "title") text(probe.title);
    else if (name == "signature") text(probe.signature);
    else if (name == "textLength") count(probe.text_length);
    else if (name == "elementCount") count(probe.element_count);
    else if (name == "formFieldCount") count(probe.form_field_count);
    else if (name == "validationErrors") texts(probe.validation_errors);
    else if (name == "messages") texts(probe.messages);
    else if (name == "loading") flag(probe.loading);
    else if (name == "truncated") flag(probe.truncated);
}

bool probe_worth_retrying(const ApiError& error) {
    return error.code() != "exploration.runnerUnhealthy" && error.code() != "exploration.runnerTimeout";
}

}  // namespace

PageProbe deserialize_page_probe(const Json& value) {
    static constexpr std::string_view kOrder[kProbeMembers] = {"url", "title", "signature", "textLength", "elementCount",
                                                               "formFieldCount", "validationErrors", "messages",
                                                               "loading", "truncated"};
    PageProbe probe;
    if (value.is_array()) {
        if (value.size() < 3 || value.size() > kProbeMembers) {
            fail("invalid length " + std::to_string(value.size()) + ", expected struct PageProbe with 10 elements");
        }
        for (std::size_t i = 0; i < value.size(); ++i) read_member(probe, kOrder[i], value[i]);
        return probe;
    }
    if (!value.is_object()) fail(wrong(value, "struct PageProbe"));
    for (const auto name : kOrder) {
        const auto found = value.find(name);
        if (found == value.end()) {
            if (name == "url" || name == "title" || name == "signature") {
                fail("missing field `" + std::string(name) + "`", std::string(name));
            }
            continue;
        }
        read_member(probe, name, *found);
    }
    return probe;
}

PageProbe probe_page(RunnerSession& runner, std::string_view start_address, bool mobile) {
    if (!mobile) {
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
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return probe_page(runner, start_address, mobile);
}

}  // namespace qorva::exploration
