/*
 * Turns a comma-separated list of name=milliseconds pairs into time limits laid over the defaults,
 * and keeps one such result, built from the environment on first use, for the whole process.
 */
#include "http/connection_timeouts.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace qorva {

ConnectionTimeouts parse_connection_timeouts(const char* text) {
    ConnectionTimeouts timeouts;
    if (text == nullptr) return timeouts;
    std::string_view rest(text);
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        // Without a comma the rest must be emptied here: npos + 1 wraps to 0, so substr would
        // return the same text and the loop would never end.
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const auto equals = item.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view name = item.substr(0, equals);
        const std::string_view digits = item.substr(equals + 1);
        long long value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // The end check refuses trailing characters: "500ms" parses as 500 but stops at the "m",
        // so the item is skipped. Empty or overflowing digits come back as an error.
        if (error != std::errc() || end != digits.data() + digits.size() || value <= 0) continue;
        const ConnectionTimeouts::ms duration(value);
        // Names match exactly, spaces included; of a repeated name the last valid value wins.
        if (name == "header") timeouts.header = duration;
        else if (name == "body") timeouts.body = duration;
        else if (name == "keep_alive") timeouts.keep_alive = duration;
        else if (name == "write") timeouts.write = duration;
        else if (name == "drain") timeouts.drain = duration;
        else if (name == "ws_message") timeouts.ws_message = duration;
        else if (name == "ws_message_total") timeouts.ws_message_total = duration;
        else if (name == "db_busy") timeouts.db_busy = duration;
        else if (name == "gate") timeouts.gate = duration;
        else if (name == "runner_command") timeouts.runner_command = duration;
    }
    return timeouts;
}

const ConnectionTimeouts& connection_timeouts() {
    static const ConnectionTimeouts timeouts = parse_connection_timeouts(std::getenv("QORVA_TEST_TIMEOUTS_MS"));
    return timeouts;
}

}  // namespace qorva
