#include "services/extraction/extraction_job.hpp"

#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/view_json.hpp"
#include "db/with_connection.hpp"
#include "services/extraction/run.hpp"
#include "services/extraction/starts.hpp"
#include "services/jobs/ends.hpp"
#include "services/jobs/task.hpp"
#include "services/models/model_configs.hpp"
#include "services/products/records/find_product.hpp"
#include "services/requirements/requirement_items.hpp"

namespace qorva::extraction {
namespace {

constexpr std::uint64_t kDefaultListLimit = 50;
constexpr std::uint64_t kMaxListLimit = 200;

std::optional<db::ExtractionRunRow> active_run(db::Connection& connection, std::int64_t product_id) {
    auto rows = db::select_rows<db::ExtractionRunRow>(
        connection, "WHERE product_id = ? AND deleted = 0 AND status IN ('queued', 'running') ORDER BY id DESC LIMIT 1",
        {product_id});
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

// The default model, or the rule mode: without a default, or when the
// default has no key for a provider elsewhere (the requirement material is
// not sent there), which the run's reason then says.
struct ExtractionMode {
    std::optional<ModelConfig> model;
    std::optional<std::string> rule_reason;
};

ExtractionMode default_model_or_rule_mode(const AppState& state, std::int64_t product_id) {
    try {
        return {load_default_model(state, "multimodal"), std::nullopt};
    } catch (const ApiError& error) {
        if (error.code() == "model.notConfigured") return {};
        if (error.code() != "model.apiKeyRequired") throw;
        logger(kExtractionJobs.log_target)
            ->info("extraction uses the rule mode: the default model has no API key product_id={} code={}",
                   product_id, error.code());
        return {std::nullopt, std::string(kNoModelKeyReason)};
    }
}

std::int64_t landed(bool changed) { return changed ? 1 : 0; }

// The reason a run that failed gives: a full disk is no fault of the run.
std::string_view failure_reason_of(std::string_view code) {
    return code == disk_full_error().code() ? kDiskFullReason : kTaskFailedReason;
}

// The run's task on the floor. A run that fails is marked failed unless it
// was cancelled: its cancel writes the end.
jobs::JobTask run_task(const AppState& state, std::optional<ModelConfig> model, std::int64_t product_id,
                       std::int64_t run_id, std::optional<std::string> rule_reason) {
    return {.steps = [state, model = std::move(model), product_id, run_id,
                      rule_reason = std::move(rule_reason)](const CancellationToken& token) {
                run_extraction(state, model, token, product_id, run_id, rule_reason);
            },
            .fail = [state, run_id](const CancellationToken& token, const ApiError& error) {
                if (token.is_cancelled()) return;
                jobs::JobPatch failed;
                failed.status = "failed";
                failed.stage = "done";
                failed.error_reason.emplace(std::string(failure_reason_of(error.code())));
                failed.set("finished_at", utc_now_text());
                update_extraction_run(state, run_id, failed);
            }};
}

// The view of a row as this server holds it: a run whose end is not
// written yet is ending, and says why.
ExtractionRunView held_run_view(const AppState& state, const db::ExtractionRunRow& row) {
    auto view = extraction_run_view(row);
    if (!jobs::is_active_status(row.status)) return view;
    if (const auto code = jobs::ending_code(state, kExtractionJobs, std::to_string(row.id))) {
        view.status = "ending";
        view.failure_reason = std::string(failure_reason_of(*code));
        view.failure_reason_i18n = extraction_reason_messages(*view.failure_reason);
    }
    return view;
}

}  // namespace

ExtractionStarts& extraction_starts(const AppState& state) {
    return feature_state<ExtractionStarts>(state, "extraction start lock");
}

Json to_json(const ExtractionRunView& view) {
    Json out = Json::object();
    out["id"] = view.id;
    out["version"] = view.version;
    out["status"] = view.status;
    out["stage"] = view.stage;
    out["mode"] = nullable(view.mode);
    out["totalChunks"] = view.total_chunks;
    out["processedChunks"] = view.processed_chunks;
    out["failedChunks"] = view.failed_chunks;
    out["createdAt"] = view.created_at;
    out["startedAt"] = nullable(view.started_at);
    out["finishedAt"] = nullable(view.finished_at);
    out["failureReason"] = nullable(view.failure_reason);
    if (!view.failure_reason_i18n.empty()) {
        Json parts = Json::array();
        for (const auto& part : view.failure_reason_i18n) parts.push_back(to_json(part));
        out["failureReasonI18n"] = std::move(parts);
    }
    Json failures = to_json(view.chunk_failures);
    for (std::size_t i = 0; i < view.chunk_failures.size(); ++i) {
        if (auto message = chunk_failure_message(view.chunk_failures[i].reason)) failures[i]["reasonI18n"] = to_json(*message);
    }
    out["chunkFailures"] = std::move(failures);
    if (view.node_counts) {
        Json counts = Json::object();
        counts["modules"] = view.node_counts->modules;
        counts["features"] = view.node_counts->features;
        counts["scenarios"] = view.node_counts->scenarios;
        out["nodeCounts"] = std::move(counts);
    } else {
        out["nodeCounts"] = nullptr;
    }
    out["omittedDocuments"] = view.omitted_documents ? to_json(*view.omitted_documents) : Json(nullptr);
    out["chunkLimitDocuments"] = view.chunk_limit_documents ? to_json(*view.chunk_limit_documents) : Json(nullptr);
    out["untoldDocuments"] = view.untold_documents ? to_json(*view.untold_documents) : Json(nullptr);
    return out;
}

Json to_json(const std::vector<ExtractionRunView>& views) { return to_json_array(views); }

ExtractionRunView extraction_run_view(const db::ExtractionRunRow& row) {
    ExtractionRunView view;
    view.id = row.id;
    view.version = row.version;
    view.status = row.status;
    const bool active = row.status == "queued" || row.status == "running";
    view.stage = row.stage ? *row.stage : active ? "prepare" : "done";
    if (!row.mode.empty()) view.mode = row.mode;
    view.total_chunks = row.total_chunks;
    view.processed_chunks = row.processed_chunks;
    view.failed_chunks = row.failed_chunks;
    view.created_at = row.created_at;
    view.started_at = row.started_at;
    view.finished_at = row.finished_at;
    view.failure_reason = row.failure_reason;
    if (row.failure_reason) view.failure_reason_i18n = extraction_reason_messages(*row.failure_reason);
    if (row.chunk_failures_json) {
        try {
            view.chunk_failures = read_chunk_failures(std::string_view(*row.chunk_failures_json));
        } catch (const std::exception&) {
            view.chunk_failures.clear();
        }
    }
    if (row.result_json) {
        try {
            const auto result = read_extraction_result(std::string_view(*row.result_json));
            view.node_counts = count_extracted_nodes(result);
            if (!result.omitted_documents.empty()) view.omitted_documents = result.omitted_documents;
            if (!result.chunk_limit_documents.empty()) view.chunk_limit_documents = result.chunk_limit_documents;
            if (!result.untold_documents.empty()) view.untold_documents = result.untold_documents;
        } catch (const std::exception&) {
            view.node_counts.reset();
            view.omitted_documents.reset();
            view.chunk_limit_documents.reset();
            view.untold_documents.reset();
        }
    }
    return view;
}

db::ProductRow load_extraction_product(const AppState& state, std::int64_t product_id) {
    return find_product(state, product_id);
}

db::ExtractionRunRow find_extraction_run(const AppState& state, std::int64_t product_id, std::int64_t run_id) {
    auto rows = with_connection(state, [&](db::Connection& connection) {
        return db::select_rows<db::ExtractionRunRow>(connection, "WHERE id = ? AND product_id = ? AND deleted = 0",
                                                     {run_id, product_id});
    });
    if (rows.empty()) throw not_found("extraction.runNotFound");
    return std::move(rows.front());
}

ExtractionRunView start_extraction_run(const AppState& state, std::int64_t product_id) {
    load_extraction_product(state, product_id);
    const auto find_active = [&] {
        return with_connection(state, [&](db::Connection& c) { return active_run(c, product_id); });
    };
    // A run whose end is not written yet cannot go on: its end is tried at
    // once (and its failure answered), then the start goes on.
    const auto go_on_unless_active = [&]() -> std::optional<ExtractionRunView> {
        auto active = find_active();
        if (!active) return std::nullopt;
        if (!jobs::end_now_if_ending(state, kExtractionJobs, std::to_string(active->id))) {
            return extraction_run_view(*active);
        }
        if (auto still = find_active()) return held_run_view(state, *still);
        return std::nullopt;
    };
    if (auto active = go_on_unless_active()) return *active;
    // The material folder is read outside the start lock: it may lie on a
    // share that takes seconds (or never answers), and no other product's
    // start may wait for it.
    // What is readable decides, once the reading has told it: a reading
    // still under way (unlisted, or listing documents) may have material,
    // so the run takes it up without the start waiting for the whole of it,
    // and ends failed, saying so, if none of it is readable.
    const auto reading = read_product_requirement_material(state, product_id, std::chrono::milliseconds(300));
    const bool has_context = reading.material ? !reading.material->items.empty()
                                              : !reading.progress.listed || reading.progress.documents > 0;
    if (!has_context) throw bad_request("extraction.noContext");
    auto mode = default_model_or_rule_mode(state, product_id);

    // Only the look for an active run and the insert are under the lock, so
    // two starts of one product never both insert.
    const auto lock = extraction_starts(state).lock();
    if (auto active = go_on_unless_active()) return *active;
    const auto row = with_connection(state, [&](db::Connection& connection) {
        // Deleted runs count: a version is never given twice within a product.
        auto statement = connection.cached("SELECT COALESCE(MAX(version), 0) FROM extraction_run WHERE product_id = ?");
        statement.bind(1, product_id);
        statement.step();
        const auto version = statement.column_int64(0) + 1;
        statement.reset();

        const auto now = utc_now_text();
        db::RowChange<db::ExtractionRunRow> fresh;
        fresh.set(&db::ExtractionRunRow::product_id, product_id)
            .set(&db::ExtractionRunRow::version, version)
            .set(&db::ExtractionRunRow::status, std::string("queued"))
            .set(&db::ExtractionRunRow::mode, std::string(mode.model ? "model" : "rule"))
            .set(&db::ExtractionRunRow::stage, std::optional<std::string>("prepare"))
            .set(&db::ExtractionRunRow::total_chunks, std::int64_t{0})
            .set(&db::ExtractionRunRow::processed_chunks, std::int64_t{0})
            .set(&db::ExtractionRunRow::failed_chunks, std::int64_t{0})
            .set(&db::ExtractionRunRow::created_at, now)
            .set(&db::ExtractionRunRow::updated_at, now);
        return db::insert_and_fetch(connection, fresh);
    });
    const auto view = extraction_run_view(row);
    if (!jobs::start_job(state, kExtractionJobs, std::to_string(row.id),
                         run_task(state, std::move(mode.model), product_id, row.id, std::move(mode.rule_reason)))) {
        // The answer says what became of the run, not the queued row it was.
        return extraction_run_view(find_extraction_run(state, product_id, row.id));
    }
    return view;
}

std::vector<ExtractionRunView> list_extraction_runs(const AppState& state, std::int64_t product_id,
                                                    std::optional<std::uint64_t> limit) {
    load_extraction_product(state, product_id);
    const auto count = std::clamp<std::uint64_t>(limit.value_or(kDefaultListLimit), 1, kMaxListLimit);
    const auto rows = with_connection(state, [&](db::Connection& connection) {
        return db::select_rows<db::ExtractionRunRow>(
            connection, "WHERE product_id = ? AND deleted = 0 ORDER BY created_at DESC, id DESC LIMIT ?",
            {product_id, static_cast<std::int64_t>(count)});
    });
    std::vector<ExtractionRunView> views;
    views.reserve(rows.size());
    for (const auto& row : rows) views.push_back(held_run_view(state, row));
    return views;
}

ExtractionRunView get_extraction_run(const AppState& state, std::int64_t product_id, std::int64_t run_id) {
    return held_run_view(state, find_extraction_run(state, product_id, run_id));
}

ExtractionResult get_extraction_result(const AppState& state, std::int64_t product_id, std::int64_t run_id) {
    const auto row = find_extraction_run(state, product_id, run_id);
    if (!row.result_json) throw conflict("extraction.resultUnavailable");
    try {
        return read_extraction_result(std::string_view(*row.result_json));
    } catch (const std::exception& error) {
        throw conflict_with_detail("extraction.resultUnavailable", error.what());
    }
}

ExtractionRunView cancel_extraction_run(const AppState& state, std::int64_t product_id, std::int64_t run_id) {
    const auto row = find_extraction_run(state, product_id, run_id);
    if (!jobs::is_active_status(row.status)) return extraction_run_view(row);
    jobs::JobPatch cancelled;
    cancelled.status = "cancelled";
    cancelled.stage = "done";
    cancelled.error_reason.emplace(std::string(kCancelledReason));
    cancelled.set("finished_at", utc_now_text());
    jobs::cancel_job(state, kExtractionJobs, std::to_string(run_id), cancelled);
    return extraction_run_view(find_extraction_run(state, product_id, run_id));
}

std::int64_t update_extraction_run(const AppState& state, std::int64_t run_id, const jobs::JobPatch& patch) {
    return landed(jobs::patch_job(state, kExtractionJobs, std::to_string(run_id), patch));
}

std::int64_t update_extraction_progress(const AppState& state, const std::string& stage, std::int64_t run_id,
                                        std::int64_t processed, std::int64_t failed, std::int64_t total) {
    jobs::JobPatch patch;
    patch.stage = stage;
    patch.set("total_chunks", total).set("processed_chunks", processed).set("failed_chunks", failed);
    return update_extraction_run(state, run_id, patch);
}

std::int64_t finish_extraction_run(const AppState& state, std::int64_t run_id, const std::string& status,
                                   const std::string& mode, const ExtractionResult& result,
                                   const std::vector<ChunkFailure>& chunk_failures, std::int64_t total,
                                   std::int64_t failed, const std::optional<std::string>& failure_reason) {
    jobs::JobPatch patch;
    try {
        patch.set("result_json", extraction_result_text(result))
            .set("chunk_failures_json", chunk_failures_text(chunk_failures));
    } catch (const std::exception& error) {
        throw internal_error_from(error);
    }
    patch.status = status;
    patch.stage = "done";
    patch.error_reason.emplace(failure_reason);
    patch.set("total_chunks", total)
        .set("processed_chunks", total)
        .set("failed_chunks", failed)
        .set("mode", mode)
        .set("finished_at", utc_now_text());
    return update_extraction_run(state, run_id, patch);
}

void extraction_task(const AppState& state, std::optional<ModelConfig> model, CancellationToken token,
                     std::int64_t product_id, std::int64_t run_id, std::optional<std::string> rule_reason) {
    jobs::run_job(state, kExtractionJobs, std::to_string(run_id), token,
                  run_task(state, std::move(model), product_id, run_id, std::move(rule_reason)));
}

}  // namespace qorva::extraction
