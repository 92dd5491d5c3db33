/*
 * Sends clone content to a chat model and accepts an answer only when a check finds its protected
 * parts kept. The operations build a system prompt and a user text, then share one two-attempt
 * loop that requests, reads and checks the answer. Markdown is checked through a signature of its
 * fences, comments, targets and front matter keys. Website JSON takes a longer path: members that
 * are code or addresses are cut out first, the answer is compared with that reduced value, and
 * accepted texts are then merged into the full original. No state is kept between calls;
 * cancellation travels through the stop token.
 */
#include "services/clone/translator.hpp"

#include <array>
#include <functional>

#include <nlohmann/json.hpp>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "services/llm/chat.hpp"
#include "services/llm/llm_client.hpp"
#include "services/models/model_configs.hpp"

namespace qorva {

namespace {

constexpr std::string_view kLogTarget = "qorva::services::clone::translate";

// ---- Markdown signature ----------------------------------------------------

std::vector<std::string_view> split_signature_lines(std::string_view text) {
    // The lines are views into the text, so the caller's text must outlive them. A carriage return
    // is dropped only in front of a newline, and a final newline adds no empty last line:
    // "a\r\nb\n" gives "a" and "b".
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

std::size_t count_occurrences(std::string_view text, std::string_view needle) {
    std::size_t count = 0;
    // The search resumes after the whole match, so matches don't overlap. The needle must not be
    // empty: the position would then never advance and the loop would not end.
    for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++count;
    return count;
}

std::string_view trim_ascii_left(std::string_view text) {
    // Only spaces and tabs are skipped, which lets markdown_signature recognise a code fence that
    // is indented, for instance inside a list item.
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    return text.substr(i);
}

// ---- model requests ----------------------------------------------------------

std::string markdown_prompt(std::string_view source, std::string_view target) {
    // Of the rules in this prompt, the signature check later enforces those on fences, comments,
    // link and image targets and front matter keys. The rest, such as inline code and numbers,
    // depend on the model following the text.
    return "You translate Qorva help documentation from " + translation_language_name(source) + " to " +
           translation_language_name(target) +
           ".\n"
           "Translate only user-facing prose, headings, list items, table cells, image alt text and link labels.\n"
           "Preserve exactly: fenced and inline code, URLs, link destinations, image paths, HTML comments, "
           "frontmatter keys, identifiers, file names, numbers and product names that should remain unchanged.\n"
           "Return only the translated Markdown. Do not wrap the result in code fences and do not add commentary.";
}

std::string json_prompt(std::string_view source, std::string_view target, std::string_view task_rule) {
    // The task rule is the part that differs between nodes, website and blog. The demand for JSON
    // goes together with the json_object response format that request_translation sets for the
    // same callers.
    return "You translate Qorva content from " + translation_language_name(source) + " to " +
           translation_language_name(target) + ".\n" + std::string(task_rule) +
           "\nReturn valid JSON only. Keep the exact same structure, keys, array lengths, ids, URLs, asset paths, "
           "component types, enum values, colors, sizes and other non-text values. Translate only user-visible text.";
}

std::string request_translation(const AppState& state, const std::string& system, const std::string& user,
                                bool json_answer, const std::stop_token& stop) {
    // Makes one request and returns the trimmed answer. Whatever is thrown here passes straight
    // through translate_with_two_attempts, because the call stands outside its try block: a failed
    // request, an empty answer or a cancellation is not followed by a second attempt.
    const ModelConfig config = load_default_model(state, "multimodal");
    LlmChatRequest request;
    request.messages.push_back(llm_system_message(system));
    request.messages.push_back(llm_user_message({LlmTextPart{user}}));
    request.temperature = 0.1;
    if (json_answer) request.response_format = nlohmann::json{{"type", "json_object"}};
    if (!state.http) throw internal_error_from("outbound HTTP client is not available");
    // Checked just before the request, so a job cancelled earlier, for example between the two
    // attempts, starts no further model call.
    if (stop.stop_requested()) throw conflict("clone.cancelled");
    LlmChatCompletion completion;
    try {
        completion = request_chat_completion(*state.http, config, request, stop);
    } catch (const LlmError& failure) {
        // A stop during the request can surface as an LlmError. Testing the token first reports it
        // as a cancellation and not as a failure of the model.
        if (stop.stop_requested()) throw conflict("clone.cancelled");
        throw llm_error_to_api_error(failure, "clone.modelFailed", config);
    }
    const std::string_view answer = trim_white_space(completion.content);
    if (answer.empty()) throw bad_gateway("clone.translationEmpty");
    // Copied into a string of its own because the trimmed view refers to the completion, which
    // ends with this function.
    return std::string(answer);
}

// Why an answer was refused; nothing when it is accepted.
using Refusal = std::optional<std::string>;
constexpr std::string_view kMarkdownStructureChanged =
    "the Markdown structure changed (code fences, comments, links, images or front matter)";

// Two attempts with identical prompts. An answer `read` cannot read is logged
// and asked again; one it reads but `refusal` refuses is logged with what it
// changed and asked again. The last refusal is the failure's reason.
template <class T>
T translate_with_two_attempts(const AppState& state, const std::string& system, const std::string& user,
                              bool json_answer, std::string_view retry_message, const std::stop_token& stop,
                              const std::function<T(const std::string&)>& read,
                              const std::function<Refusal(const T&)>& refusal) {
    std::string reason;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::string answer = request_translation(state, system, user, json_answer, stop);
        std::optional<T> value;
        try {
            value = read(answer);
        } catch (const ApiError& unreadable) {
            // On the second attempt the reader's own error is passed on, even if the first answer
            // was refused for a reason already stored. Only ApiError is caught, so a reader has to
            // turn its other failures into one to get a retry.
            if (attempt == 1) throw;
            logger(kLogTarget)->warn("{} code={}", retry_message, unreadable.code());
            continue;
        }
        const Refusal refused = refusal(*value);
        if (!refused) return std::move(*value);
        reason = *refused;
        logger(kLogTarget)->warn("clone translation refused attempt={} reason={}", attempt + 1, reason);
    }
    // Reached only when the second answer was readable but refused, since an unreadable one has
    // rethrown above. The reason is therefore set here and belongs to the last answer.
    throw bad_gateway_with_detail("clone.translationInvalid", reason).with_reason(reason);
}

// ---- website comparison ------------------------------------------------------

constexpr std::array<std::string_view, 24> kFixedKeys = {
    "id",     "src",    "url",   "key",   "rel",    "type",   "href",   "slug",     "size",      "icon",     "font",
    "color",  "width",  "align", "style", "layout", "height", "target", "variant",  "pageType",  "pagePath", "className",
    "direction", "background"};
// These keys hold visible text, so their values may change even when they look like an identifier:
// a "label" of "Home" may be translated, while the same word under an unlisted key may not. The
// array size must equal the number of entries; a larger one would add empty entries that match an
// empty key.
constexpr std::array<std::string_view, 26> kTextKeys = {
    "alt",      "cta",      "text",     "body",        "role",       "title",          "label",
    "value",    "quote",    "button",   "author",      "answer",     "heading",        "summary",
    "caption",  "message",  "eyebrow",  "tagline",     "subtitle",   "question",       "navLabel",
    "itemTitle", "buttonText", "description", "placeholder", "itemDescription"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& keys, std::string_view key) {
    // Exact and case-sensitive comparison: "pagePath" is found among the fixed keys, "pagepath" is
    // not.
    for (const auto k : keys) {
        if (k == key) return true;
    }
    return false;
}

bool blank(std::string_view text) { return trim_white_space(text).empty(); }

bool looks_like_identifier(std::string_view s) {
    // A known prefix is enough, whatever follows it, so "/about us" counts although it contains a
    // space.
    for (const std::string_view prefix : {"http://", "https://", "#", "/", "data:", "mailto:", "tel:", "qorva-asset/"}) {
        if (s.substr(0, prefix.size()) == prefix) return true;
    }
    // Without a prefix, the whole text must consist of these ASCII characters. "dark" or "v1.2"
    // counts as an identifier, "Two words" does not because of the space, and neither does text
    // with non-ASCII letters. An empty text would count, but the caller has dealt with blank texts
    // before.
    for (const char c : s) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                             c == '.' || c == '/' || c == ':' || c == '_';
        if (!allowed) return false;
    }
    return true;
}

// A block's Markdown member is prose whatever it starts with (a body
// opening with "## 版本 9.0" is no anchor): it may be translated like a
// text key, keeping its code fences, links and images.
struct MarkdownMember {
    std::string_view block_type;
    std::string_view member;
};
constexpr std::array<MarkdownMember, 2> kMarkdownMembers{{{"MarkdownContent", "content"}, {"Table", "markdown"}}};

std::string_view markdown_member_of(const Json& block) {
    // Expects an object. A missing type, one that is not a string, or a type outside the table
    // gives an empty name, which the comparison reads as "no Markdown member".
    const auto type = block.find("type");
    if (type == block.end() || !type->is_string()) return {};
    for (const auto& m : kMarkdownMembers) {
        if (type->get_ref<const std::string&>() == m.block_type) return m.member;
    }
    return {};
}

// "content[2].props.title"; a name that is not a plain word is quoted.
std::string member_path(const std::string& owner, std::string_view key) {
    bool plain = !key.empty();
    for (const char c : key) {
        plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
    }
    // Written as JSON so that quotes in the name are escaped: key "a-b" under "props" becomes
    // props["a-b"]. The replace handler keeps invalid UTF-8 in a key from throwing while an error
    // message is being built.
    if (!plain) return owner + "[" + Json(std::string(key)).dump(-1, ' ', false, Json::error_handler_t::replace) + "]";
    return owner.empty() ? std::string(key) : owner + "." + std::string(key);
}

// Walks the untranslated value U and the translated T together and names
// the first member whose change is not allowed.
class WebsiteComparison {
public:
    // Recurses through both values in step and returns at the first refusal. The markdown argument
    // names the member of this object that is a block's Markdown; it is empty except when the
    // object is such a block's props.
    Refusal values(const Json& u, const Json& t, const std::string& path, std::string_view markdown = {}) {
        if (u.is_array()) {
            if (!t.is_array() || t.size() != u.size()) {
                return refused(path, "it must stay an array of " + std::to_string(u.size()));
            }
            for (std::size_t i = 0; i < u.size(); ++i) {
                // Texts directly inside an array go back into this function and end at the plain
                // equality test, so ["Red", "Blue"] has to come back unchanged. Objects inside an
                // array are compared member by member as usual.
                if (auto r = values(u[i], t[i], path + "[" + std::to_string(i) + "]")) return r;
            }
            return std::nullopt;
        }
        if (u.is_object()) {
            // Equal member counts, together with finding each original key below, also rule out
            // added members: with two keys on both sides and both originals found, there is no
            // room for a third.
            if (!t.is_object() || t.size() != u.size()) {
                return refused(path, "it must stay an object of " + std::to_string(u.size()) + " members");
            }
            // The type is read from the untranslated block, so the answer cannot choose which
            // member gets the looser Markdown rule. For a MarkdownContent block the name "content"
            // is handed down only with "props", and so applies to props.content and not to a
            // "content" nested deeper.
            const std::string_view block_markdown = markdown_member_of(u);
            for (auto it = u.begin(); it != u.end(); ++it) {
                const std::string at = member_path(path, it.key());
                const auto found = t.find(it.key());
                if (found == t.end()) return refused(at, "it must be kept");
                const bool body = !markdown.empty() && it.key() == markdown;
                if (auto r = member(it.key(), it.value(), *found, at, body,
                                    it.key() == "props" ? block_markdown : std::string_view{})) {
                    return r;
                }
            }
            return std::nullopt;
        }
        if (t != u) return refused(path, "it must stay unchanged");
        return std::nullopt;
    }

private:
    // "the translation changed content[1].props.id (it must stay unchanged)"
    static Refusal refused(const std::string& path, const std::string& rule) {
        return "the translation changed " + (path.empty() ? std::string("the whole value") : path) + " (" + rule + ")";
    }

    // `body`: the member is its block's Markdown; `markdown`: the member
    // that is Markdown inside this one, when it is a block's props.
    Refusal member(std::string_view key, const Json& o, const Json& p, const std::string& path, bool body,
                   std::string_view markdown) {
        // The order of these tests decides the outcome: containers are walked whatever their key,
        // then numbers, booleans and null must be equal, and only texts reach the key rules. A
        // fixed key thus protects a text here, while an object under it is still compared member
        // by member.
        if (o.is_object() || o.is_array()) return values(o, p, path, markdown);
        if (!o.is_string()) return p == o ? Refusal() : refused(path, "it must stay unchanged");
        if (!p.is_string()) return refused(path, "it must stay a text");
        const auto& before = o.get_ref<const std::string&>();
        const auto& after = p.get_ref<const std::string&>();
        if (before == after) return std::nullopt;
        // Comes before the key lists, so for a blank original the key plays no part: "" may become
        // "Hello", but not a different blank such as a single space.
        if (blank(before)) return blank(after) ? refused(path, "it may not be blank") : Refusal();
        if (listed(kFixedKeys, key)) return refused(path, "it must stay unchanged");
        if (body) {
            if (blank(after)) return refused(path, "it may not be blank");
            // Comparing signatures lets the wording change freely while a changed link target or a
            // lost fence is refused.
            if (markdown_signature(after) != markdown_signature(before)) {
                return refused(path, "it must keep its code fences, links and images");
            }
            return std::nullopt;
        }
        if (listed(kTextKeys, key)) return blank(after) ? refused(path, "it may not be blank") : Refusal();
        // Reached for keys in neither list. The content decides: "dark" must stay, "Open every
        // day" may be translated into anything that is not blank.
        if (looks_like_identifier(trim_white_space(before))) {
            return refused(path, "an address or identifier must stay unchanged");
        }
        return blank(after) ? refused(path, "it may not be blank") : Refusal();
    }
};

// ---- what the model never sees -----------------------------------------------

// Members that are code or an address, not prose. A CustomCode block's props
// are code through and through (its head and body-end snippets run on the
// published site); links, image sources, anchors, page paths and styles are
// addresses or code wherever they appear. The compatibility check alone would
// let an empty one become any text, so the model never sees them and the
// clone copies them from the source.
constexpr std::array<std::string_view, 8> kWithheldKeys = {"href", "src",  "url",   "logo",
                                                           "path", "anchor", "style", "className"};
// Matched at the end of a key and with its capital letter, so "imageUrl" and "buttonHref" are
// withheld and "curl" is not.
constexpr std::array<std::string_view, 4> kWithheldSuffixes = {"Href", "Src", "Url", "Path"};

bool is_code_block(const Json& object) {
    const auto type = object.find("type");
    return type != object.end() && type->is_string() && type->get_ref<const std::string&>() == "CustomCode";
}

bool withheld_member(const Json& owner, std::string_view key) {
    // Needs the owner as well as the key, because "props" is withheld only when the sibling "type"
    // says CustomCode. The block itself and its type are still sent, which keeps its place in the
    // array.
    if (key == "props" && is_code_block(owner)) return true;
    if (listed(kWithheldKeys, key)) return true;
    for (const auto suffix : kWithheldSuffixes) {
        if (key.size() > suffix.size() && key.ends_with(suffix)) return true;
    }
    return false;
}

bool same_kind(const Json& a, const Json& b) {
    // Numbers, booleans and null deliberately match nothing here, so merge_value takes them from
    // the untranslated value even when the answer holds an equal one.
    return (a.is_object() && b.is_object()) || (a.is_array() && b.is_array()) || (a.is_string() && b.is_string());
}

// The untranslated value with the translated texts put in where the
// translation has them; everything else (structure, fixed keys, withheld
// members, texts inside arrays, numbers) is the untranslated value's own.
Json merge_value(const Json& untranslated, const Json& translated) {
    if (untranslated.is_array()) {
        // With another length the items can't be paired by position, so the whole untranslated
        // array is kept.
        if (!translated.is_array() || translated.size() != untranslated.size()) return untranslated;
        Json out = Json::array();
        for (std::size_t i = 0; i < untranslated.size(); ++i) {
            const Json& item = untranslated[i];
            out.push_back(item.is_object() || item.is_array() ? merge_value(item, translated[i]) : item);
        }
        return out;
    }
    if (!untranslated.is_object() || !translated.is_object()) return untranslated;
    Json out = Json::object();
    // Iterating over the untranslated members fixes the result's key set: a member missing from
    // the answer is filled in and an added one is never looked at. With {"title": "Hi",
    // "imageUrl": "/a.png"} and an answer of {"title": "Hallo"}, the result has the new title and
    // the old imageUrl.
    for (auto it = untranslated.begin(); it != untranslated.end(); ++it) {
        const std::string& key = it.key();
        const auto found = translated.find(key);
        // A fixed key copies its value whole, whatever its kind. A text nested in an object under
        // "layout" therefore stays untranslated, even though the comparison would have let it
        // change.
        if (withheld_member(untranslated, key) || listed(kFixedKeys, key) || found == translated.end() ||
            !same_kind(it.value(), *found)) {
            out[key] = it.value();
        } else {
            out[key] = it.value().is_string() ? *found : merge_value(it.value(), *found);
        }
    }
    return out;
}

// ---- the model translator ----------------------------------------------------

class ModelCloneTranslator final : public CloneTranslator {
public:
    std::string translate_markdown(const AppState& state, std::string_view source, std::string_view target,
                                   const std::string& markdown, std::stop_token stop) const override {
        // Blank text is returned as it is, without a model request.
        if (blank(markdown)) return markdown;
        const MarkdownSignature signature = markdown_signature(markdown);
        // The retry message is empty because this reader returns the answer as it stands and
        // cannot fail; only the signature can lead to a second attempt here.
        return translate_with_two_attempts<std::string>(
            state, markdown_prompt(source, target), markdown, false, "", stop,
            [](const std::string& answer) { return answer; },
            [&](const std::string& answer) -> Refusal {
                if (markdown_signature(answer) == signature) return std::nullopt;
                return std::string(kMarkdownStructureChanged);
            });
    }

    std::vector<TranslatableNode> translate_nodes(const AppState& state, std::string_view source,
                                                  std::string_view target, const std::vector<TranslatableNode>& nodes,
                                                  std::stop_token stop) const override {
        // An empty list costs no request.
        if (nodes.empty()) return {};
        nlohmann::json items = nlohmann::json::array();
        for (const auto& node : nodes) {
            items.push_back({{"id", node.id},
                             {"title", node.title},
                             {"summary", node.summary ? nlohmann::json(*node.summary) : nlohmann::json()},
                             {"explorationGoal",
                              node.exploration_goal ? nlohmann::json(*node.exploration_goal) : nlohmann::json()}});
        }
        // The list is wrapped in an object because the request asks for a JSON object as the
        // answer. Invalid UTF-8 in a node's text is replaced instead of making the dump throw.
        const std::string user = nlohmann::json{{"nodes", items}}.dump(-1, ' ', false,
                                                                      nlohmann::json::error_handler_t::replace);
        const auto system = json_prompt(source, target,
                                        "Translate each node title, summary and explorationGoal. Keep every node id "
                                        "unchanged and keep null values null.");
        const Json answer = translate_with_two_attempts<Json>(
            state, system, user, true, "clone node translation JSON invalid; retrying", stop,
            [](const std::string& text) { return parse_translation_json(text); },
            [&](const Json& value) -> Refusal {
                if (node_answer_acceptable(value, nodes)) return std::nullopt;
                return "the node list came back with other ids, another length or a blank title";
            });
        std::vector<TranslatableNode> out;
        // The direct lookups here and in the loop depend on node_answer_acceptable, which has
        // already established the "nodes" array, its length and a string title for each item.
        // Weakening that check would make these accesses invalid.
        const auto& items_out = answer["nodes"];
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            const auto& item = items_out[i];
            TranslatableNode node;
            // The id comes from the input; position i pairs both sides, which holds because the
            // check required the same ids in the same order.
            node.id = nodes[i].id;
            node.title = std::string(trim_white_space(item["title"].get_ref<const std::string&>()));
            node.summary = optional_text(nodes[i].summary, item, "summary");
            node.exploration_goal = optional_text(nodes[i].exploration_goal, item, "explorationGoal");
            out.push_back(std::move(node));
        }
        return out;
    }

    Json translate_website(const AppState& state, std::string_view source, std::string_view target, const Json& data,
                           std::stop_token stop) const override {
        // The answer is compared with this reduced value, not with the full data: the model never
        // received the withheld members, so against the full data they would count as lost. Arrays
        // keep their length in the reduction, so positions still fit when the answer is merged
        // into the full data.
        const Json sent = website_translatable_part(data);
        std::string user;
        try {
            user = to_sorted_json_text(sent);
        } catch (const std::exception& failure) {
            throw internal_error_from(failure);
        }
        const auto system = json_prompt(source, target,
                                        "Translate the user-visible text in this Puck website JSON. Keep every "
                                        "component, prop key, page slug and asset reference unchanged.");
        const Json answer = translate_with_two_attempts<Json>(
            state, system, user, true, "clone website translation JSON invalid; retrying", stop,
            [](const std::string& text) { return parse_translation_json(text); },
            [&](const Json& value) { return website_translation_refusal(sent, value); });
        return merge_website_translation(data, answer);
    }

    BlogTranslation translate_blog(const AppState& state, std::string_view source, std::string_view target,
                                   const std::string& title, const std::string& summary,
                                   const std::string& content_markdown, std::stop_token stop) const override {
        // Computed once from the original body and used for both attempts. The lambdas below
        // capture it by reference, which works because they run only while this function does.
        const MarkdownSignature signature = markdown_signature(content_markdown);
        const std::string user = nlohmann::json{{"contentMarkdown", content_markdown},
                                                {"summary", summary},
                                                {"title", title}}
                                     .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        const auto system = json_prompt(source, target,
                                        "Translate the blog title, summary and Markdown body. Keep code fences, "
                                        "links, images and HTML comments unchanged.");
        // A blank body stays as it is: only the title and summary are asked for.
        const bool blank_body = blank(content_markdown);
        BlogTranslation accepted = translate_with_two_attempts<BlogTranslation>(
            state, system, user, true, "clone blog translation JSON invalid; retrying", stop,
            [blank_body](const std::string& text) {
                // Parsing already throws clone.translationInvalid itself; the try below gives
                // missing or wrongly typed members the same error, so both kinds of bad answer get
                // the second attempt.
                const Json value = parse_translation_json(text);
                try {
                    const RecordReader reader(value, "BlogTranslation");
                    BlogTranslation answer{reader.required<std::string>("title"),
                                           reader.required<std::string>("summary"), {}};
                    // With a blank body the answer may leave this member out, since its value is
                    // replaced after acceptance anyway.
                    answer.content_markdown = blank_body ? reader.value_or<std::string>("contentMarkdown", {})
                                                         : reader.required<std::string>("contentMarkdown");
                    return answer;
                } catch (const std::exception&) {
                    throw bad_gateway("clone.translationInvalid");
                }
            },
            [&](const BlogTranslation& answer) -> Refusal {
                // Only the title and a non-blank body are checked for text; a blank summary is
                // accepted.
                if (blank(answer.title)) return "the translated title is blank";
                if (blank_body) return std::nullopt;
                if (blank(answer.content_markdown)) return "the translated body is blank";
                if (markdown_signature(answer.content_markdown) != signature) {
                    return std::string(kMarkdownStructureChanged);
                }
                return std::nullopt;
            });
        // Puts the original blank back, with its exact white space, over whatever the model
        // returned for the body.
        if (blank_body) accepted.content_markdown = content_markdown;
        return accepted;
    }

private:
    static bool node_answer_acceptable(const Json& value, const std::vector<TranslatableNode>& nodes) {
        if (!value.is_object()) return false;
        const auto items = value.find("nodes");
        // The length test comes before the loop so that indexing the answer by the input's
        // positions stays in range.
        if (items == value.end() || !items->is_array() || items->size() != nodes.size()) return false;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            const Json& item = (*items)[i];
            if (!item.is_object()) return false;
            const auto id = item.find("id");
            if (id == item.end() || !(id->is_number_integer())) return false;
            // Ids beyond the signed range are refused before the conversion, which would otherwise
            // wrap: 18446744073709551615 would read as -1 and could match a node with that id.
            if (id->is_number_unsigned() && id->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
                return false;
            }
            if (id->get<std::int64_t>() != nodes[i].id) return false;
            const auto title = item.find("title");
            if (title == item.end() || !title->is_string() || blank(title->get_ref<const std::string&>())) return false;
        }
        return true;
    }

    static std::optional<std::string> optional_text(const std::optional<std::string>& input, const Json& item,
                                                    const char* key) {
        // The input decides whether a value exists: an absent text stays absent even if the model
        // supplied one. A present text that the answer omits or returns as null becomes an empty
        // string, not a refusal.
        if (!input) return std::nullopt;
        const auto found = item.find(key);
        if (found == item.end() || !found->is_string()) return std::string();
        return std::string(trim_white_space(found->get_ref<const std::string&>()));
    }
};

}  // namespace

std::string translation_language_name(std::string_view code) {
    if (code == "zh-CN") return "Simplified Chinese";
    if (code == "en") return "English";
    // An unlisted code gives this general phrase in the prompt and no error. Codes are matched
    // exactly, so "zh" is not taken for "zh-CN".
    return "the target language";
}

MarkdownSignature markdown_signature(std::string_view text) {
    MarkdownSignature signature;
    const auto lines = split_signature_lines(text);
    bool inside = false;
    for (const auto line : lines) {
        const auto trimmed = trim_ascii_left(line);
        // Each fence line flips one flag and only an opening one is counted, so open, close, open
        // gives 2. Backtick and tilde fences share the flag.
        if (trimmed.size() >= 3 && (trimmed.substr(0, 3) == "```" || trimmed.substr(0, 3) == "~~~")) {
            inside = !inside;
            if (inside) ++signature.fence_count;
        }
    }
    signature.comment_open_count = count_occurrences(text, "<!--");
    signature.comment_close_count = count_occurrences(text, "-->");

    std::size_t unread = 0;
    while (unread < text.size()) {
        const auto open = text.find("](", unread);
        if (open == std::string_view::npos) break;
        // The target runs to the first closing parenthesis and includes a link title, so for
        // [a](/x "Hi") it is /x "Hi" and the title must stay too. Targets are collected in sets,
        // so their order and repetition don't matter.
        const auto close = text.find(')', open + 2);
        if (close == std::string_view::npos) break;
        const std::string target(trim_white_space(text.substr(open + 2, close - open - 2)));
        if (!target.empty()) {
            // The bracket is searched only in the text since the previous target. In
            // [![alt](i.png)](/p) the nearest "[" follows a "!", so i.png is an image; then
            // nothing is left before the second "](", so /p counts as a link.
            const std::string_view before = text.substr(unread, open - unread);
            const auto bracket = before.rfind('[');
            const bool image = bracket != std::string_view::npos && bracket > 0 && before[bracket - 1] == '!';
            (image ? signature.image_targets : signature.link_targets).insert(target);
        }
        unread = close + 1;
    }

    // Front matter is read only when the text opens with a "---" line, and ends at the next such
    // line. The part before the first colon is the key: "title: Hello" records "title", so its
    // value may be translated. Lines without a colon are skipped.
    if (text.starts_with("---\n") || text.starts_with("---\r\n")) {
        for (std::size_t i = 1; i < lines.size(); ++i) {
            if (trim_white_space(lines[i]) == "---") break;
            const auto colon = lines[i].find(':');
            if (colon == std::string_view::npos) continue;
            const auto key = trim_white_space(lines[i].substr(0, colon));
            if (!key.empty()) signature.front_matter_keys.emplace(key);
        }
    }
    return signature;
}

Json parse_translation_json(std::string_view answer) {
    std::string_view text = trim_white_space(answer);
    // The 10 is the 7 characters of the opening fence plus the 3 of the closing one, so the inner
    // length cannot underflow: "```json{}```" has 12 characters and leaves 2. A fence without
    // "json" is not removed.
    if (text.size() >= 10 && text.starts_with("```json") && text.ends_with("```")) {
        text = trim_white_space(text.substr(7, text.size() - 10));
    }
    try {
        return parse_json_strict(text);
    } catch (const std::exception&) {
        throw bad_gateway("clone.translationInvalid");
    }
}

std::optional<std::string> website_translation_refusal(const Json& untranslated, const Json& translated) {
    return WebsiteComparison().values(untranslated, translated, "");
}

bool website_translation_compatible(const Json& untranslated, const Json& translated) {
    return !website_translation_refusal(untranslated, translated);
}

Json website_translatable_part(const Json& data) {
    if (data.is_array()) {
        Json out = Json::array();
        for (const auto& item : data) out.push_back(website_translatable_part(item));
        return out;
    }
    if (!data.is_object()) return data;
    Json out = Json::object();
    for (auto it = data.begin(); it != data.end(); ++it) {
        // Withheld members are left out entirely rather than blanked, so the model has no empty
        // slot to fill. Array items are never dropped, even when an object in them ends up with
        // few members.
        if (withheld_member(data, it.key())) continue;
        out[it.key()] = website_translatable_part(it.value());
    }
    return out;
}

Json merge_website_translation(const Json& untranslated, const Json& translated) {
    return merge_value(untranslated, translated);
}

std::shared_ptr<const CloneTranslator> model_clone_translator() {
    // The local static is initialised once, even when several threads make the first call
    // together, and callers share ownership of that instance.
    static const auto translator = std::make_shared<const ModelCloneTranslator>();
    return translator;
}

}  // namespace qorva
