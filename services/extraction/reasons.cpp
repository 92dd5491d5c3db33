/*
 * Turns the stored reason texts of a run and of its failed chunks back into message codes with
 * values and an English or original fallback. A run's reason is split at the separator and each
 * part is looked up by exact text or by its wording around a count; a chunk's reason is looked up
 * by whole text, by its lead before a colon, or as an HTTP status. The tables are constant and the
 * matching is on exact bytes, so a text reworded where it is written no longer finds its code
 * here.
 */
#include "services/extraction/reasons.hpp"

#include <array>

#include "core/text.hpp"

namespace qorva::extraction {
namespace {

// A reason without values: `text` is compared with the whole part, `key` becomes the end of the
// message code and `english` the fallback.
struct FixedReason {
    std::string_view text;
    std::string_view key;
    std::string_view english;
};

constexpr auto kFixed = std::to_array<FixedReason>({
    {kNoModelKeyReason, "noModelKey", "The default model has no API key, so nothing was sent and the rules were used"},
    {kRuleFallbackReason, "ruleFallback", "Model extraction was not available, so the rules were used"},
    {kTaskFailedReason, "taskFailed", "The extraction task ended abnormally"},
    {kCancelledReason, "cancelled", "The task was cancelled"},
    {kNoContextReason, "noContext", "The requirement material held nothing that could be read"},
    {kDiskFullReason, "diskFull", "The data disk was full, so the extraction could not finish"},
    // Written by the start-up recovery of the database.
    {"service restarted", "serviceRestarted", "The service restarted"},
});

// "<prefix><count><suffix>", for a count of decimal digits.
struct CountedReason {
    std::string_view prefix;
    std::string_view suffix;
    std::string_view key;
    std::string_view english_before;
    std::string_view english_after;
};

// These wordings are the ones extraction_problem_summary writes, spaces included, so both places
// must change together. "3 个分块萃取失败" gives chunksFailed with count "3".
constexpr auto kCounted = std::to_array<CountedReason>({
    {"", " 个分块萃取失败", "chunksFailed", "", " chunks could not be extracted"},
    {"内容超过最大分块数，已省略 ", " 个分块", "chunksOmitted", "The content exceeded the chunk limit; ",
     " chunks were left out"},
});

// "noContext" becomes "server.extraction.noContext".
std::string code(std::string_view key) { return "server.extraction." + std::string(key); }


// Reads one trimmed part, fixed texts first and counted ones after; none when neither table knows
// it.
std::optional<LocalizedMessage> part_message(std::string_view part) {
    for (const auto& fixed : kFixed) {
        if (part == fixed.text) {
            return localized_message_fallback(localized_message_new(code(fixed.key)), std::string(fixed.english));
        }
    }
    for (const auto& counted : kCounted) {
        // At least one character must remain for the count. This also keeps the length subtraction
        // below from wrapping when prefix and suffix would overlap in a short part.
        if (part.size() <= counted.prefix.size() + counted.suffix.size()) continue;
        if (!part.starts_with(counted.prefix) || !part.ends_with(counted.suffix)) continue;
        const auto count = part.substr(counted.prefix.size(), part.size() - counted.prefix.size() - counted.suffix.size());
        // A part that has the right frame but something other than digits in the middle is not
        // taken as a count.
        if (!text::is_decimal_digits(count)) continue;
        auto message = localized_message_param(localized_message_new(code(counted.key)), "count", std::string(count));
        return localized_message_fallback(std::move(message), std::string(counted.english_before) + std::string(count) +
                                                                  std::string(counted.english_after));
    }
    return std::nullopt;
}

struct ChunkReason {
    std::string_view text;  // the whole text, or its lead before ": <detail>"
    bool detailed;
    std::string_view key;
};

// What the model client and the answer reader write, in their words.
constexpr auto kChunkReasons = std::to_array<ChunkReason>({
    {"model endpoint is not configured", false, "modelNotConfigured"},
    {"model rejected the API key", false, "modelUnauthorized"},
    {"model provider billing is required", false, "modelBillingRequired"},
    {"model API key is required", false, "modelApiKeyRequired"},
    {"missing modules array", false, "answerWithoutModules"},
    {"model result is not an object", false, "answerNotObject"},
    {"model returned no modules", false, "answerEmpty"},
    {"model request failed", true, "modelRequestFailed"},
    {"model response is invalid", true, "modelResponseInvalid"},
    {"invalid extraction result", true, "answerInvalid"},
});

}  // namespace

std::optional<LocalizedMessage> chunk_failure_message(std::string_view reason) {
    // The fallback is the reason as it was written, not an English text from a table. Key
    // "modelStatus" becomes "server.extraction.chunk.modelStatus".
    const auto coded = [&](std::string_view key) {
        return localized_message_fallback(localized_message_new(code("chunk." + std::string(key))), std::string(reason));
    };
    for (const auto& known : kChunkReasons) {
        if (!known.detailed) {
            if (reason == known.text) return coded(known.key);
            continue;
        }
        // The 2 is the length of ": ", and the strict comparison asks for some detail after it.
        // "model request failed: timeout" gives detail "timeout"; "model request failed" alone
        // does not match.
        if (reason.size() > known.text.size() + 2 && reason.starts_with(known.text) &&
            reason.substr(known.text.size(), 2) == ": ") {
            return localized_message_param(coded(known.key), "detail", std::string(reason.substr(known.text.size() + 2)));
        }
    }
    // "model returned HTTP <status>: <answer>"
    static constexpr std::string_view kStatus = "model returned HTTP ";
    if (reason.starts_with(kStatus)) {
        // For "model returned HTTP 503: busy" the rest is "503: busy" and the colon is at 3, so
        // status is "503" and detail, from position 5, is "busy".
        const auto rest = reason.substr(kStatus.size());
        const auto colon = rest.find(": ");
        if (colon != std::string_view::npos && text::is_decimal_digits(rest.substr(0, colon))) {
            auto message = localized_message_param(coded("modelStatus"), "status", std::string(rest.substr(0, colon)));
            return localized_message_param(std::move(message), "detail", std::string(rest.substr(colon + 2)));
        }
    }
    return std::nullopt;
}

std::vector<LocalizedMessage> extraction_reason_messages(std::string_view reason) {
    std::vector<LocalizedMessage> messages;
    // The separator is one multi-byte character: split at the whole of it.
    for (;;) {
        const auto at = reason.find(kReasonSeparator);
        // Without a further separator `at` is npos and substr takes all that is left, so the last
        // part goes through the same lookup.
        auto message = part_message(trim_white_space(reason.substr(0, at)));
        // One unknown part discards the messages already read, so a caller never gets half a
        // reason. An empty reason or a trailing separator leaves an empty part and ends here too.
        if (!message) return {};
        messages.push_back(std::move(*message));
        if (at == std::string_view::npos) return messages;
        reason.remove_prefix(at + kReasonSeparator.size());
    }
}

}  // namespace qorva::extraction
