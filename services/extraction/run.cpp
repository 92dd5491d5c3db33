#include "services/extraction/run.hpp"

#include <algorithm>
#include <set>
#include <variant>

#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "services/extraction/chunks.hpp"
#include "services/extraction/prompts.hpp"
#include "services/extraction/reasons.hpp"
#include "services/extraction/result.hpp"
#include "services/extraction/rules.hpp"
#include "services/extraction/extraction_job.hpp"
#include "services/llm/cancellable_chat.hpp"
#include "services/llm/chat.hpp"
#include "services/llm/llm_client.hpp"
#include "services/products/records/find_product.hpp"
#include "services/requirements/requirement_items.hpp"

namespace qorva::extraction {
namespace {


LlmChatRequest chunk_request(const std::string& system_prompt, std::string user_prompt) {
    LlmChatRequest request;
    request.messages.push_back(llm_system_message(system_prompt));
    request.messages.push_back(llm_user_message({LlmTextPart{std::move(user_prompt)}}));
    request.temperature = 0.2;
    request.response_format = nlohmann::json{{"type", "json_object"}};
    return request;
}

// The documents some of whose bytes could not be told, each once.
OmittedProjectDocuments untold_documents(const std::vector<RequirementItem>& requirements) {
    std::vector<OmittedProjectDocument> untold;
    std::set<std::string> seen;
    for (const auto& item : requirements) {
        if (item.replaced > 0 && seen.insert(item.source_path).second) untold.push_back({item.source_path, kEncodingUnknownInPart});
    }
    return omitted_project_documents(std::move(untold));
}

std::vector<ExtractionSourceItem> source_items(std::vector<RequirementItem> requirements) {
    std::stable_sort(requirements.begin(), requirements.end(), [](const RequirementItem& a, const RequirementItem& b) {
        if (a.source_path != b.source_path) return a.source_path < b.source_path;
        return a.section_index < b.section_index;
    });
    std::vector<ExtractionSourceItem> items;
    items.reserve(requirements.size());
    for (auto& item : requirements) {
        items.push_back({item.id, std::move(item.product_name), std::move(item.title), std::move(item.body),
                         std::move(item.source_path)});
    }
    return items;
}

// The rest of a run once its material is chunked; false from a step means
// the run stopped quietly (cancelled, or the row took no write).
class RunSteps {
public:
    RunSteps(const AppState& state, const CancellationToken& token, std::int64_t run_id, const db::ProductRow& product,
             std::vector<ExtractionSourceItem> items, OmittedProjectDocuments omitted, OmittedProjectDocuments untold)
        : state_(state), token_(token), run_id_(run_id), product_(product), items_(std::move(items)),
          omitted_(std::move(omitted)), untold_(std::move(untold)), plan_(build_extraction_chunks(items_)),
          total_(static_cast<std::int64_t>(plan_.chunks.size())) {}

    void run(const std::optional<ModelConfig>& model, const std::optional<std::string>& rule_reason) {
        jobs::JobPatch running;
        running.status = "running";
        running.stage = "prepare";
        running.set("total_chunks", total_).set("started_at", utc_now_text());
        if (update_extraction_run(state_, run_id_, running) == 0) return;
        if (token_.is_cancelled()) return;
        if (update_extraction_progress(state_, "extract", run_id_, 0, 0, total_) == 0) return;
        if (model) {
            if (!model_path(*model)) return;
            if (finished_) return;
        }
        rule_path(model ? std::optional<std::string>(kRuleFallbackReason) : rule_reason);
    }

private:
    std::int64_t failed() const { return static_cast<std::int64_t>(failures_.size()); }

    OmittedProjectDocuments chunk_limit_documents() const {
        std::vector<OmittedProjectDocument> dropped;
        for (const auto& path : plan_.omitted_paths) dropped.push_back({path, kOmittedForChunkLimit});
        return omitted_project_documents(std::move(dropped));
    }

    // False when the run stopped; `finished_` tells whether the model result was stored.
    bool model_path(const ModelConfig& model) {
        const auto system_prompt = extraction_system_prompt(product_.document_language, model.query_instruction);
        std::vector<ExtractionResult> results;
        for (std::size_t position = 0; position < plan_.chunks.size(); ++position) {
            if (token_.is_cancelled()) return false;
            const auto& chunk = plan_.chunks[position];
            const auto request = chunk_request(system_prompt, render_extraction_chunk_prompt(product_.name, chunk));
            auto outcome = chat_until_cancelled(*state_.http, model, request, token_);
            if (std::holds_alternative<LlmChatCancelled>(outcome)) return false;
            if (const auto* error = std::get_if<LlmError>(&outcome)) {
                failures_.push_back({chunk.index, chunk.source_label, error->what()});
            } else {
                auto parsed = parse_extraction_result(std::get<std::string>(outcome));
                if (auto* reason = std::get_if<std::string>(&parsed)) {
                    failures_.push_back({chunk.index, chunk.source_label, std::move(*reason)});
                } else {
                    results.push_back(std::move(std::get<ExtractionResult>(parsed)));
                }
            }
            // A write that lands nowhere means the run was cancelled or ended
            // elsewhere: stop instead of calling the model for the rest.
            if (update_extraction_progress(state_, "extract", run_id_, static_cast<std::int64_t>(position + 1), failed(),
                                           total_) == 0) {
                return false;
            }
            if (token_.is_cancelled()) return false;
        }
        if (results.empty()) return true;
        ExtractionResult merged{merge_extraction_results(results), omitted_, chunk_limit_documents(), untold_};
        if (count_extracted_nodes(merged).modules == 0) return true;

        if (!stage("merge", "model")) return false;
        if (!stage("outline")) return false;
        const auto reason = extraction_problem_summary(failures_.size(), plan_.omitted_items, plan_.truncated);
        const std::string status = !failures_.empty() || plan_.truncated ? "partial" : "succeeded";
        finish_extraction_run(state_, run_id_, status, "model", merged, failures_, total_, failed(), reason);
        finished_ = true;
        return true;
    }

    // `lead`: why the rules are used, when the user should know (the model
    // failed, or it could not be asked).
    void rule_path(const std::optional<std::string>& lead) {
        if (token_.is_cancelled()) return;
        jobs::JobPatch merge;
        merge.stage = "merge";
        merge.set("mode", std::string("rule")).set("processed_chunks", total_).set("failed_chunks", failed());
        update_extraction_run(state_, run_id_, merge);
        if (token_.is_cancelled()) return;
        ExtractionResult result{extract_modules_by_rules(items_, product_.name, product_.document_language), omitted_, {},
                                untold_};
        if (!stage("outline")) return;
        // The rules read every item, not the chunks: the chunk limit left
        // nothing out of this result, so it is neither noted nor partial.
        const auto summary = extraction_problem_summary(failures_.size(), 0, false);
        const std::string status = "succeeded";
        std::optional<std::string> reason = summary;
        if (lead) {
            reason = *lead;
            if (summary) *reason += std::string(kReasonSeparator) + *summary;
        }
        finish_extraction_run(state_, run_id_, status, "rule", result, failures_, total_, failed(), reason);
    }

    // False when cancelled after the write.
    bool stage(const std::string& name, std::optional<std::string> mode = std::nullopt) {
        jobs::JobPatch patch;
        patch.stage = name;
        if (mode) patch.set("mode", std::move(*mode));
        update_extraction_run(state_, run_id_, patch);
        return !token_.is_cancelled();
    }

    const AppState& state_;
    const CancellationToken& token_;
    std::int64_t run_id_;
    const db::ProductRow& product_;
    std::vector<ExtractionSourceItem> items_;
    OmittedProjectDocuments omitted_;  // what the material left out, told in the result
    OmittedProjectDocuments untold_;   // what it read with passages of an untold encoding
    ExtractionChunkPlan plan_;
    std::int64_t total_;
    std::vector<ChunkFailure> failures_;
    bool finished_ = false;
};

}  // namespace

void run_extraction(const AppState& state, const std::optional<ModelConfig>& model, const CancellationToken& token,
                    std::int64_t product_id, std::int64_t run_id, const std::optional<std::string>& rule_reason) {
    const auto product = find_product(state, product_id);
    auto material = load_product_requirement_material(state, product_id);
    if (material.items.empty()) {
        // The start went ahead while the reading was under way; now that it
        // has told that nothing there is readable, the run did nothing and
        // says so, with what was left out, as a start refused at once would.
        ExtractionResult nothing{{}, std::move(material.omitted), {}};
        finish_extraction_run(state, run_id, "failed", model ? "model" : "rule", nothing, {}, 0, 0,
                              std::string(kNoContextReason));
        return;
    }
    auto untold = untold_documents(material.items);
    auto items = source_items(std::move(material.items));
    RunSteps(state, token, run_id, product, std::move(items), std::move(material.omitted), std::move(untold))
        .run(model, rule_reason);
}

}  // namespace qorva::extraction
