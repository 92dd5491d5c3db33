/*
 * Takes a batch of browser console lines and writes each one to the ui channel log. The whole
 * batch is decoded and counted before the first line is written, so a refused batch leaves no
 * partial trace. Levels are normalized and long texts cut on the way, which bounds what one entry
 * can add to the log.
 */
#include "api/http/client_logs.hpp"

#include <vector>

#include "core/channel_log.hpp"
#include "core/error.hpp"
#include "http/json_body.hpp"
#include "core/text.hpp"

namespace qorva {
namespace {

// One console line as sent; members the client left out are empty strings.
struct UiLogEntry {
    std::string level;
    std::string source;
    std::string timestamp;
    std::string message;
};

// A listed member must be a string when present; null is refused too.
std::string string_member(const RecordReader& reader, std::string_view key) {
    const Json* member = reader.find(key);
    if (member == nullptr) return {};
    return json_value_as<std::string>(*member, reader.member_path(key));
}

std::vector<UiLogEntry> read_batch(const HttpRequest& request) {
    return read_json_record(request, "UiLogBatch", [](const RecordReader& batch) {
        std::vector<UiLogEntry> entries;
        const Json* list = batch.find("entries");
        // A batch without "entries" counts as empty and still gets the 204.
        if (list == nullptr) return entries;
        if (!list->is_array()) detail::throw_type(batch.member_path("entries"), *list, "a sequence");
        for (std::size_t i = 0; i < list->size(); ++i) {
            // The index goes into the path for errors, so a bad level in the third entry is
            // reported under entries[2].
            const RecordReader entry((*list)[i], "UiLogEntry", batch.member_path("entries") + "[" + std::to_string(i) + "]");
            entries.push_back({string_member(entry, "level"), string_member(entry, "source"),
                               string_member(entry, "timestamp"), string_member(entry, "message")});
        }
        return entries;
    });
}

}  // namespace

std::string_view parse_client_log_level(std::string_view level) {
    // " WARNING " is trimmed and lowered to "warning" and gives "warn". The results are string
    // literals, so the returned view stays valid after this local copy is gone.
    std::string lowered(trim_white_space(level));
    for (auto& c : lowered) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    if (lowered == "trace") return "trace";
    if (lowered == "debug") return "debug";
    if (lowered == "warn" || lowered == "warning") return "warn";
    if (lowered == "error") return "error";
    return "info";
}

HttpResponse post_client_logs(const AppState&, HttpRequest& request) {
    const auto entries = read_batch(request);
    // Exactly 100 entries pass; 101 refuse the batch.
    if (entries.size() > kMaxClientLogEntries) throw bad_request("clientLogs.tooManyEntries");
    for (const auto& entry : entries) {
        std::string source = truncate_with_ellipsis(entry.source, 128);
        // An absent or empty source is logged as "console".
        if (source.empty()) source = "console";
        std::string client_time = truncate_with_ellipsis(entry.timestamp, 64);
        Json fields = Json::object();
        fields["level"] = parse_client_log_level(entry.level);
        fields["source"] = std::move(source);
        // A missing time becomes null in the log, not an empty string.
        fields["clientTime"] = client_time.empty() ? Json(nullptr) : Json(std::move(client_time));
        fields["message"] = truncate_with_ellipsis(entry.message, 8192);
        write_channel_log(LogChannel::ui, "browser console", std::move(fields));
    }
    return HttpResponse::empty(204);
}

void register_client_logs_routes(RouteTable& routes) {
    routes.post("/client-logs/ui", post_client_logs, {.body_limit = kClientLogBodyLimit});
}

}  // namespace qorva
