/*
 * Reads a model's answer into modules, features and scenarios, tidies them, folds the chunks'
 * results into one list, and converts results and chunk failures to and from JSON. An answer
 * passes through parse_extraction_result, which unwraps it, reads it strictly and normalises it;
 * merge_extraction_results then joins the chunks' results level by level. Names are matched by a
 * trimmed lower-case key at all three levels, and the first holder of a key keeps its name and
 * place. There is no shared state; the functions work on their arguments alone.
 */
#include "services/extraction/result.hpp"

#include <algorithm>
#include <unordered_map>

#include "core/text.hpp"
#include "services/llm/json_answer.hpp"

namespace qorva::extraction {
namespace {

// Nameless records of one level get the same name and so the same key: two modules without a name
// fold into a single "未命名模块".
constexpr std::string_view kModuleFallback = "未命名模块";
constexpr std::string_view kFeatureFallback = "未命名功能";
constexpr std::string_view kScenarioFallback = "未命名场景";

// The members that modules, features and scenarios share. Each overload below adds its children or
// source ids, and existingNodeId only when it is set.
template <class Record>
void write_common(Json& out, const Record& record) {
    out["name"] = record.name;
    out["summary"] = record.summary;
    out["documentKind"] = record.document_kind;
}

Json to_json(const ExtractedScenario& scenario) {
    Json out = Json::object();
    write_common(out, scenario);
    out["sourceItemIds"] = scenario.source_item_ids;
    if (scenario.existing_node_id) out["existingNodeId"] = *scenario.existing_node_id;
    return out;
}

Json to_json(const ExtractedFeature& feature) {
    Json out = Json::object();
    write_common(out, feature);
    out["scenarios"] = Json::array();
    for (const auto& scenario : feature.scenarios) out["scenarios"].push_back(to_json(scenario));
    if (feature.existing_node_id) out["existingNodeId"] = *feature.existing_node_id;
    return out;
}

Json to_json(const ExtractedModule& module) {
    Json out = Json::object();
    write_common(out, module);
    out["features"] = Json::array();
    for (const auto& feature : module.features) out["features"].push_back(to_json(feature));
    if (module.existing_node_id) out["existingNodeId"] = *module.existing_node_id;
    return out;
}

// The identity of a record among its siblings: "Login" and " login " are the same entry. Both the
// index and the lookups must use it, or duplicates would slip through.
std::string entry_key(std::string_view name) { return text::trimmed_lower(name); }

// Trimmed before the cut, so white space at the start does not use up the limit. Unlike a name, a
// summary keeps its inner white space and may stay empty, which lets a later merge fill it.
std::string normalize_summary(std::string_view text) {
    return std::string(text::scalar_prefix(trim_white_space(text), kSummaryLimitChars));
}

template <class Record>
void normalize_common(Record& record, std::string_view fallback) {
    record.name = normalize_extracted_name(record.name, fallback);
    record.summary = normalize_summary(record.summary);
    record.document_kind = normalize_document_kind(record.document_kind);
}

// Tidies a module and everything below it in place, without folding features or scenarios that
// share a key.
ExtractedModule normalized(ExtractedModule module) {
    normalize_common(module, kModuleFallback);
    for (auto& feature : module.features) {
        normalize_common(feature, kFeatureFallback);
        for (auto& scenario : feature.scenarios) {
            normalize_common(scenario, kScenarioFallback);
            auto& ids = scenario.source_item_ids;
            // Ids below 1 are dropped as they cannot name an item here. The sort has to come
            // before std::unique, which removes only neighbouring repeats: [3, 1, 3, 0] becomes
            // [1, 3].
            std::erase_if(ids, [](std::int64_t id) { return id < 1; });
            std::sort(ids.begin(), ids.end());
            ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        }
    }
    return module;
}

// Position of each key; a key held twice finds its last holder.
template <class Record>
std::unordered_map<std::string, std::size_t> index_by_key(const std::vector<Record>& records) {
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < records.size(); ++i) index[entry_key(records[i].name)] = i;
    return index;
}

// A new scenario is copied whole; a known one keeps its name, kind and any summary it has, and
// gains the source ids it lacks. New ids go to the end, so a merged list need not be sorted: [1,
// 3] with [2, 3] becomes [1, 3, 2].
void merge_scenarios(std::vector<ExtractedScenario>& target, const std::vector<ExtractedScenario>& incoming) {
    auto index = index_by_key(target);
    for (const auto& scenario : incoming) {
        const auto key = entry_key(scenario.name);
        const auto found = index.find(key);
        if (found == index.end()) {
            // The size before the push is the new entry's position. Recording it lets a later
            // scenario of the same incoming list fold into this one.
            index[key] = target.size();
            target.push_back(scenario);
            continue;
        }
        auto& kept = target[found->second];
        if (kept.summary.empty()) kept.summary = scenario.summary;
        for (const auto id : scenario.source_item_ids) {
            if (std::find(kept.source_item_ids.begin(), kept.source_item_ids.end(), id) == kept.source_item_ids.end()) {
                kept.source_item_ids.push_back(id);
            }
        }
    }
}

// Merges `incoming` into `target` by key: a new key appends a copy of the
// name, summary and kind, an empty summary takes the incoming one, and
// `merge_children` merges the levels below.
template <class Record, class MergeChildren>
void merge_by_key(std::vector<Record>& target, const std::vector<Record>& incoming, MergeChildren merge_children) {
    auto index = index_by_key(target);
    for (const auto& record : incoming) {
        const auto key = entry_key(record.name);
        auto found = index.find(key);
        if (found == index.end()) {
            // The fresh record starts without children, and merge_children below fills it like a
            // known one. Copying the children here instead would keep duplicates among them: a new
            // feature holding "Login" and "login" must end up with one scenario.
            Record fresh;
            fresh.name = record.name;
            fresh.summary = record.summary;
            fresh.document_kind = record.document_kind;
            // The index holds positions rather than pointers, since push_back may move the
            // records. The position is taken before the push, while size() is still the new
            // record's place.
            found = index.emplace(key, target.size()).first;
            target.push_back(std::move(fresh));
        }
        auto& kept = target[found->second];
        if (kept.summary.empty()) kept.summary = record.summary;
        merge_children(kept, record);
    }
}

}  // namespace

// "modules" is written even when empty, while an empty document list is left out;
// read_extraction_result takes those lists as optional, so the absence reads back as an empty
// list.
Json to_json(const ExtractionResult& result) {
    Json modules = Json::array();
    for (const auto& module : result.modules) modules.push_back(to_json(module));
    Json out = Json::object();
    out["modules"] = std::move(modules);
    if (!result.omitted_documents.empty()) out["omittedDocuments"] = to_json(result.omitted_documents);
    if (!result.chunk_limit_documents.empty()) out["chunkLimitDocuments"] = to_json(result.chunk_limit_documents);
    if (!result.untold_documents.empty()) out["untoldDocuments"] = to_json(result.untold_documents);
    return out;
}

Json to_json(const std::vector<ChunkFailure>& failures) {
    Json out = Json::array();
    for (const auto& failure : failures) {
        Json entry = Json::object();
        // read_chunk_failures requires these three members under the same names, so a renamed one
        // would make stored failures unreadable.
        entry["index"] = failure.index;
        entry["sourceLabel"] = failure.source_label;
        entry["reason"] = failure.reason;
        out.push_back(std::move(entry));
    }
    return out;
}

std::string extraction_result_text(const ExtractionResult& result) { return to_json_text(to_json(result)); }
std::string chunk_failures_text(const std::vector<ChunkFailure>& failures) { return to_json_text(to_json(failures)); }

ExtractionResult read_extraction_result(const Json& value) {
    ExtractionResult result{outline::deserialize_extraction_result_modules(value), {}, {}};
    // The bare array form has no place for the document lists, so they stay empty for it. In an
    // object each list is optional.
    if (value.is_object()) {
        const RecordReader reader(value, "ExtractionResult");
        const auto read_omitted = [](const Json& member, const std::string& path) {
            return read_omitted_project_documents(member, path);
        };
        if (auto omitted = reader.optional_record("omittedDocuments", read_omitted)) {
            result.omitted_documents = std::move(*omitted);
        }
        if (auto dropped = reader.optional_record("chunkLimitDocuments", read_omitted)) {
            result.chunk_limit_documents = std::move(*dropped);
        }
        if (auto untold = reader.optional_record("untoldDocuments", read_omitted)) {
            result.untold_documents = std::move(*untold);
        }
    }
    return result;
}

ExtractionResult read_extraction_result(std::string_view text) { return read_extraction_result(parse_json_strict(text)); }

std::vector<ChunkFailure> read_chunk_failures(const Json& value) {
    // Anything but an array is refused here, before the loop asks for its size and elements.
    if (!value.is_array()) detail::throw_type("", value, "a sequence");
    std::vector<ChunkFailure> out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // The path "[i]" goes to the reader with each element, so that a fault can be placed in
        // the list.
        const RecordReader reader(value[i], "ChunkFailure", "[" + std::to_string(i) + "]");
        out.push_back({reader.required<std::uint64_t>("index"), reader.required<std::string>("sourceLabel"),
                       reader.required<std::string>("reason")});
    }
    return out;
}

std::vector<ChunkFailure> read_chunk_failures(std::string_view text) { return read_chunk_failures(parse_json_strict(text)); }

// Accepts three shapes: a bare array, {"modules": [...]} and {"result": {"modules": [...]}}. The
// error texts are looked up word for word by chunk_failure_message, so a new wording needs its
// entry there.
std::variant<ExtractionResult, std::string> parse_extraction_result(std::string_view answer) {
    Json value;
    try {
        value = parse_model_json_object(answer);
    } catch (const JsonAnswerError& error) {
        return std::string(error.what());
    }

    Json list = Json::array();
    if (value.is_array()) {
        list = std::move(value);
    } else if (value.is_object()) {
        // A top-level "modules" decides the shape even if it is not an array: the list then stays
        // empty, "result" is not tried, and the answer ends as "model returned no modules".
        if (const auto modules = value.find("modules"); modules != value.end()) {
            if (modules->is_array()) list = *modules;
        } else {
            const auto result = value.find("result");
            if (result == value.end() || !result->is_object()) return std::string("missing modules array");
            const auto nested = result->find("modules");
            if (nested == result->end() || !nested->is_array()) return std::string("missing modules array");
            list = *nested;
        }
    } else {
        return std::string("model result is not an object");
    }

    ExtractionResult result;
    try {
        // The list is put into a new object of its own, so other members of the answer, such as
        // "omittedDocuments", do not reach the result.
        Json record = Json::object();
        record["modules"] = std::move(list);
        result = read_extraction_result(record);
    } catch (const std::runtime_error& error) {
        // The lead before ": " is what chunk_failure_message matches; the text after it becomes
        // the message's detail.
        return "invalid extraction result: " + std::string(error.what());
    }
    result.modules = normalize_extracted_modules(std::move(result.modules));
    // Checked after normalising, though that never drops a module: a list is empty here only if it
    // came in empty.
    if (result.modules.empty()) return std::string("model returned no modules");
    return result;
}

std::string normalize_extracted_name(std::string_view text, std::string_view fallback) {
    return text::squash_whitespace_truncated(text, kNameLimitChars).value_or(std::string(fallback));
}

// Folds the spellings of a kind into one word, ignoring case and outer white space: " Ops " gives
// "operations". An unknown kind gives "", not an error.
std::string normalize_document_kind(std::string_view text) {
    const auto kind = text::ascii_lower(trim_white_space(text));
    if (kind == "user") return "user";
    if (kind == "developer" || kind == "development" || kind == "secondarydevelopment" ||
        kind == "secondary-development") {
        return "developer";
    }
    if (kind == "operations" || kind == "operation" || kind == "ops") return "operations";
    return "";
}

// Folds modules that share a key into the first of them. A module seen once keeps its feature list
// as read; features repeated inside it are folded when merge_extraction_results rebuilds the
// module.
std::vector<ExtractedModule> normalize_extracted_modules(std::vector<ExtractedModule> modules) {
    std::vector<ExtractedModule> out;
    std::unordered_map<std::string, std::size_t> index;
    for (auto& raw : modules) {
        auto module = normalized(std::move(raw));
        // The key is taken after tidying, so names that differ only in white space runs, or are
        // cut to the same 200 characters, meet in one module.
        const auto key = entry_key(module.name);
        const auto found = index.find(key);
        if (found == index.end()) {
            index.emplace(key, out.size());
            out.push_back(std::move(module));
            continue;
        }
        auto& kept = out[found->second];
        if (kept.summary.empty()) kept.summary = module.summary;
        merge_extracted_features(kept.features, module.features);
    }
    return out;
}

void merge_extracted_features(std::vector<ExtractedFeature>& target, const std::vector<ExtractedFeature>& incoming) {
    merge_by_key(target, incoming, [](ExtractedFeature& kept, const ExtractedFeature& feature) {
        merge_scenarios(kept.scenarios, feature.scenarios);
    });
}

// The order of `results` matters: the first chunk to name a record sets its spelling, kind and
// position, and the first non-empty summary stays. Starting from an empty list sends even the
// first chunk through the merge, which removes its inner duplicates.
std::vector<ExtractedModule> merge_extraction_results(const std::vector<ExtractionResult>& results) {
    std::vector<ExtractedModule> out;
    for (const auto& result : results) {
        merge_by_key(out, normalize_extracted_modules(result.modules),
                     [](ExtractedModule& kept, const ExtractedModule& module) {
                         merge_extracted_features(kept.features, module.features);
                     });
    }
    return out;
}

// The texts and the separator are read back by extraction_reason_messages, so they must stay equal
// to its tables. Two failed chunks and five omitted give "2 个分块萃取失败；内容超过最大分块数，已省略 5 个分块".
std::optional<std::string> extraction_problem_summary(std::size_t failed_chunks, std::size_t omitted_items,
                                                      bool truncated) {
    std::string out;
    if (failed_chunks > 0) out = std::to_string(failed_chunks) + " 个分块萃取失败";
    // `truncated` alone decides whether this part is written; omitted_items only supplies the
    // number.
    if (truncated) {
        if (!out.empty()) out += "；";
        out += "内容超过最大分块数，已省略 " + std::to_string(omitted_items) + " 个分块";
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// Counts the records as they stand, so duplicates count separately unless the result was merged
// before.
ExtractionNodeCounts count_extracted_nodes(const ExtractionResult& result) {
    ExtractionNodeCounts counts;
    counts.modules = result.modules.size();
    for (const auto& module : result.modules) {
        counts.features += module.features.size();
        for (const auto& feature : module.features) counts.scenarios += feature.scenarios.size();
    }
    return counts;
}

}  // namespace qorva::extraction
