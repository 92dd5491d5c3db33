// Translating a clone's content with the default model: Markdown under its
// structure signature, outline node texts, website page data compared key by
// key, and blog articles. Every operation makes at most two model requests.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace qorva {

struct AppState;

struct TranslatableNode {
    std::int64_t id = 0;
    std::string title;
    std::optional<std::string> summary;
    std::optional<std::string> exploration_goal;
    friend bool operator==(const TranslatableNode&, const TranslatableNode&) = default;
};

struct BlogTranslation {
    std::string title;
    std::string summary;
    std::string content_markdown;
};

// What a translation must keep of a Markdown text.
struct MarkdownSignature {
    std::size_t fence_count = 0;
    std::size_t comment_open_count = 0;
    std::size_t comment_close_count = 0;
    std::set<std::string> link_targets;
    std::set<std::string> image_targets;
    std::set<std::string> front_matter_keys;
    friend bool operator==(const MarkdownSignature&, const MarkdownSignature&) = default;
};
MarkdownSignature markdown_signature(std::string_view text);

// The answer trimmed, without a surrounding ```json fence; 502
// "clone.translationInvalid" when it is not one JSON value.
Json parse_translation_json(std::string_view answer);

// Whether a translated website value keeps everything the untranslated one
// must keep (structure, fixed keys, identifiers, addresses). A block's
// Markdown member (MarkdownContent "content", Table "markdown") is prose that
// keeps its code fences, links and images. The refusal names the first
// member changed by its JSON path ("content[1].props.id").
std::optional<std::string> website_translation_refusal(const Json& untranslated, const Json& translated);
bool website_translation_compatible(const Json& untranslated, const Json& translated);

// What of the website data goes to the model: everything but the code of
// CustomCode blocks and the members that are addresses or code (links, image
// sources, anchors, page paths, styles).
Json website_translatable_part(const Json& data);

// The website data a clone keeps: the untranslated data with the translated
// texts put in. Whatever the translation says, the structure, the fixed keys,
// the code and the addresses stay the untranslated data's own; members it
// adds are dropped.
Json merge_website_translation(const Json& untranslated, const Json& translated);

std::string translation_language_name(std::string_view code);

// The operations the pipeline calls. The stop token abandons a model request
// in flight (the job's cancellation); the operation then fails with 409
// "clone.cancelled".
class CloneTranslator {
public:
    virtual ~CloneTranslator() = default;
    virtual std::string translate_markdown(const AppState& state, std::string_view source, std::string_view target,
                                           const std::string& markdown, std::stop_token stop) const = 0;
    virtual std::vector<TranslatableNode> translate_nodes(const AppState& state, std::string_view source,
                                                          std::string_view target,
                                                          const std::vector<TranslatableNode>& nodes,
                                                          std::stop_token stop) const = 0;
    virtual Json translate_website(const AppState& state, std::string_view source, std::string_view target,
                                   const Json& data, std::stop_token stop) const = 0;
    virtual BlogTranslation translate_blog(const AppState& state, std::string_view source, std::string_view target,
                                           const std::string& title, const std::string& summary,
                                           const std::string& content_markdown, std::stop_token stop) const = 0;
};

// The one implementation: chat completions with the default "multimodal"
// model, temperature 0.1. It holds no state, so one instance serves all jobs.
std::shared_ptr<const CloneTranslator> model_clone_translator();

}  // namespace qorva
