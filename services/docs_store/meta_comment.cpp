/*
 * Writes metadata records as one-line HTML comments in Markdown and finds, reads and strips them
 * again. Writing builds a JSON object member by member and passes it to format_meta_comment, which
 * makes it compact and keeps it from closing the comment early. Reading runs the other way: the
 * text is split into lines, the first qualifying comment gives its JSON, and parse_meta_object
 * checks it before the members are taken. The views handed out along the way point into the
 * caller's text, which must outlive them.
 */
#include "services/docs_store/meta_comment.hpp"

#include <unordered_set>

#include "core/error.hpp"
#include "core/text.hpp"
#include "services/docs_store/meta_json.hpp"

namespace qorva::docs_store {

namespace detail {

// Parses a record more strictly than the JSON library does by itself, using its parser callback to
// limit nesting and to refuse repeated members. What the callback throws leaves the parse at once.
Json parse_meta_object(std::string_view text) {
    constexpr int kMaxDepth = 128;
    std::unordered_set<std::string> record_members;
    // The record's own members arrive at depth 1; deeper objects (chat
    // entries) keep nlohmann's rule that a repeated member's last value wins.
    auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) -> bool {
        // The outermost container arrives at depth 0, so 128 levels may be nested (depths 0 to
        // 127) and the next one is refused when it opens, before its content is read.
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth >= kMaxDepth) {
            throw JsonSyntaxError("recursion limit exceeded");
        }
        // For a key event, the parsed value is the member's name. {"id":1,"id":2} fails at the
        // second "id", since the set already holds it.
        if (event == Json::parse_event_t::key && depth == 1 &&
            !record_members.insert(parsed.get<std::string>()).second) {
            throw JsonShapeError("duplicate field");
        }
        return true;
    };
    Json value;
    try {
        value = Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true, /*ignore_comments=*/false);
    } catch (const Json::exception& error) {
        // parse_error, or out_of_range for a number beyond a double ("1e400").
        throw JsonSyntaxError(error.what());
    }
    // An array or a bare value parses without error and is turned away only here.
    if (!value.is_object()) throw JsonShapeError("expected an object");
    return value;
}

std::string escape_comment_end(std::string json_text) {
    std::string out;
    out.reserve(json_text.size());
    std::size_t pos = 0;
    while (true) {
        const auto found = json_text.find("-->", pos);
        if (found == std::string::npos) break;
        out.append(json_text, pos, found - pos);
        out += "--\\u003e";
        // Continues behind the three characters just replaced; the text between matches is copied
        // unchanged.
        pos = found + 3;
    }
    out.append(json_text, pos, std::string::npos);
    return out;
}

std::string format_meta_comment(std::string_view marker, const Json& record) {
    std::string json_text;
    try {
        json_text = record.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception& error) {
        throw internal_error_from(error);
    }
    // Escaping covers the JSON alone. The closing "-->" is added afterwards and must stay as it
    // is, or the comment would never end.
    return std::string(marker) + " " + escape_comment_end(std::move(json_text)) + " -->";
}

}  // namespace detail

// Optional members without a value are still written, so each record shows the full set. A member
// added here also has to be read in read_document_meta, or its value is lost on the next read.
std::string format_document_meta_comment(std::string_view marker, const DocumentMeta& meta) {
    Json record = Json::object();
    record["id"] = meta.id;
    record["productId"] = meta.product_id;
    record["status"] = meta.status;
    record["version"] = meta.version;
    record["revision"] = meta.revision;
    record["generatedFromRunId"] = detail::optional_json(meta.generated_from_run_id);
    record["generatedFromRunVersion"] = detail::optional_json(meta.generated_from_run_version);
    record["baseDocumentId"] = detail::optional_json(meta.base_document_id);
    record["origin"] = meta.origin;
    record["originSequence"] = detail::optional_json(meta.origin_sequence);
    record["confirmedAt"] = detail::optional_json(meta.confirmed_at);
    record["createdAt"] = meta.created_at;
    record["updatedAt"] = meta.updated_at;
    return detail::format_meta_comment(marker, record);
}

std::string format_node_meta_comment(std::string_view marker, const NodeMeta& meta) {
    Json record = Json::object();
    record["id"] = meta.id;
    record["summary"] = detail::optional_json(meta.summary);
    record["explorationGoal"] = detail::optional_json(meta.exploration_goal);
    record["kind"] = meta.kind;
    record["documentKind"] = meta.document_kind;
    record["manual"] = meta.manual;
    record["changeKind"] = meta.change_kind;
    record["removalReason"] = detail::optional_json(meta.removal_reason);
    record["excluded"] = meta.excluded;
    record["sourceRefs"] = meta.source_refs;
    record["createdAt"] = meta.created_at;
    record["updatedAt"] = meta.updated_at;
    return detail::format_meta_comment(marker, record);
}

std::optional<DocumentMeta> read_document_meta(std::string_view json_text) {
    using detail::member_or;
    try {
        const Json value = detail::parse_meta_object(json_text);
        const RecordReader reader(value, "DocumentMeta");
        DocumentMeta meta;
        // Just the two ids are required. The fallbacks below repeat the initial values of
        // DocumentMeta, so {"id":3,"productId":7} reads as a draft of version 1, revision 0; a
        // change to one of the two places belongs in the other as well.
        meta.id = reader.required<std::int64_t>("id");
        meta.product_id = reader.required<std::int64_t>("productId");
        meta.status = member_or<std::string>(reader, "status", "draft");
        meta.version = member_or<std::int64_t>(reader, "version", 1);
        meta.revision = member_or<std::int64_t>(reader, "revision", 0);
        meta.generated_from_run_id = reader.optional<std::int64_t>("generatedFromRunId");
        meta.generated_from_run_version = reader.optional<std::int64_t>("generatedFromRunVersion");
        meta.base_document_id = reader.optional<std::int64_t>("baseDocumentId");
        meta.origin = member_or<std::string>(reader, "origin", "generated");
        meta.origin_sequence = reader.optional<std::int64_t>("originSequence");
        meta.confirmed_at = reader.optional<std::string>("confirmedAt");
        meta.created_at = member_or<std::string>(reader, "createdAt", "");
        meta.updated_at = member_or<std::string>(reader, "updatedAt", "");
        return meta;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<NodeMeta> read_node_meta(std::string_view json_text) {
    using detail::member_or;
    try {
        const Json value = detail::parse_meta_object(json_text);
        const RecordReader reader(value, "NodeMeta");
        NodeMeta meta;
        // The node's own id is the one required member; the others fall back to the initial values
        // of NodeMeta.
        meta.id = reader.required<std::int64_t>("id");
        meta.summary = reader.optional<std::string>("summary");
        meta.exploration_goal = reader.optional<std::string>("explorationGoal");
        meta.kind = member_or<std::string>(reader, "kind", "section");
        meta.document_kind = member_or<std::string>(reader, "documentKind", "user");
        meta.manual = member_or<bool>(reader, "manual", false);
        meta.change_kind = member_or<std::string>(reader, "changeKind", "unchanged");
        // "deletionReason" is the older name of the same member.
        const bool has_removal = reader.has("removalReason");
        const bool has_deletion = reader.has("deletionReason");
        // The duplicate check in parse_meta_object compares names and cannot see that these two
        // mean the same member, so a record holding both is refused here.
        if (has_removal && has_deletion) return std::nullopt;
        // With neither name present this looks up "removalReason" and leaves the reason unset.
        meta.removal_reason = reader.optional<std::string>(has_deletion ? "deletionReason" : "removalReason");
        meta.excluded = member_or<bool>(reader, "excluded", false);
        if (const Json* refs = reader.find("sourceRefs")) meta.source_refs = json_array_as<std::int64_t>(*refs, "sourceRefs");
        meta.created_at = member_or<std::string>(reader, "createdAt", "");
        meta.updated_at = member_or<std::string>(reader, "updatedAt", "");
        return meta;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The lines are views into the text, not copies. "a\r\n\nb\n" gives "a", an empty line and "b"; an
// empty text gives no lines.
std::vector<std::string_view> split_text_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) end = text.size();
        auto line = text.substr(start, end - start);
        // This also applies to a last line without "\n", and takes one "\r" at most.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (last) break;
        start = end + 1;
    }
    return lines;
}

std::optional<std::string_view> embedded_meta_json(std::string_view line, std::string_view marker) {
    const auto trimmed = trim_white_space(line);
    if (!trimmed.starts_with(marker)) return std::nullopt;
    const auto rest = trimmed.substr(marker.size());
    // The end is looked for only behind the marker, so the two can never overlap. A marker
    // followed directly by "-->" qualifies and gives an empty text, which then fails to parse as a
    // record.
    if (rest.size() < 3 || !rest.ends_with("-->")) return std::nullopt;
    return trim_white_space(rest.substr(0, rest.size() - 3));
}

std::optional<std::string_view> find_embedded_meta_json(std::string_view text, std::string_view marker) {
    for (const auto line : split_text_lines(text)) {
        // A line that starts with the marker but does not close with "-->" is passed over and the
        // search goes on. The result stays valid after the list of lines is gone, because it
        // points into the text itself.
        if (auto json_text = embedded_meta_json(line, marker)) return json_text;
    }
    return std::nullopt;
}

std::string strip_embedded_meta(std::string_view text, std::string_view marker) {
    std::string body;
    bool dropped = false;
    bool first = true;
    for (const auto line : split_text_lines(text)) {
        // The start of the line alone decides here; a closing "-->" is not needed. Later lines
        // with the same marker stay in the body.
        if (!dropped && trim_white_space(line).starts_with(marker)) {
            dropped = true;
            continue;
        }
        // A flag is used because an empty body does not mean that no line was added: a leading
        // empty line adds nothing, yet the line after it still needs its separator.
        if (!first) body += '\n';
        body.append(line);
        first = false;
    }
    // Takes away the blank line that usually follows a comment at the top: the comment, an empty
    // line and "Text" give "\nText" and then "Text". It applies even when no comment was dropped.
    // A line end at the close of the text is not restored.
    if (body.starts_with('\n')) body.erase(0, 1);
    return body;
}

}  // namespace qorva::docs_store
