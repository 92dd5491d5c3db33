/*
 * Turns the way an item's session ended into the item's result. A completed session has its
 * chapter drafts applied before the item may count as succeeded; a failure, in the session or
 * while applying, goes through fail_batch_item; a pause leaves the item as it is; a cancel is
 * recorded on the item. The returned flag is true when the batch is over and false when its worker
 * should carry on.
 */
#include "services/exploration/batch/item_finish.hpp"

#include <set>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "services/chapters/drafts.hpp"
#include "services/docs_store/layout.hpp"
#include "services/exploration/batch/item_failure.hpp"
#include "services/exploration/batch/registry.hpp"
#include "services/exploration/start/experience.hpp"
#include "core/text.hpp"

namespace qorva::exploration {
namespace {

// The null test has to come first because the blank test reads the text. Without overwriting, a
// chapter with text is replaceable only if it was written directly and not edited by hand since.
bool may_replace(const docs_store::ChapterRecord& chapter, bool overwrite_existing) {
    return !chapter.markdown || overwrite_existing || trim_white_space(*chapter.markdown).empty() ||
           (chapter.direct_written && !chapter.manual_edited);
}

// Joins the lambdas into one object with one call operator per outcome type, so std::visit selects
// the handler by type. An outcome type that no handler accepts fails to compile.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

}  // namespace

// Takes the chapters by value so that the draft ids can be moved out of them. The ids keep the
// order of the chapters.
std::vector<std::string> select_session_draft_ids(std::vector<docs_store::ChapterRecord> chapters,
                                                  std::int64_t document_id, std::int64_t session_id,
                                                  bool overwrite_existing) {
    std::vector<std::string> ids;
    for (auto& chapter : chapters) {
        if (chapter.document_id != document_id || chapter.exploration_session_id != session_id) continue;
        // A chapter must pass all three tests: a succeeded one with a draft id is still left out
        // when its hand-edited text may not be replaced.
        if (chapter.status != "succeeded" || !may_replace(chapter, overwrite_existing) || !chapter.draft_id) continue;
        ids.push_back(std::move(*chapter.draft_id));
    }
    return ids;
}

// Sessions are collected in a set, so each is recorded once: three drafts of session 5 give one
// record and a return value of 3. A draft that throws ends the loop before any session is
// recorded.
std::size_t apply_chapter_drafts(const AppState& state, std::int64_t product_id, const std::vector<std::string>& draft_ids) {
    std::set<std::int64_t> sessions;
    std::size_t applied = 0;
    for (const auto& id : draft_ids) {
        const auto result = chapters::apply_chapter_draft(state, product_id, id, std::nullopt);
        if (result.exploration_session_id) sessions.insert(*result.exploration_session_id);
        ++applied;
    }
    for (const auto session : sessions) record_exploration_experience(state, session);
    return applied;
}

std::size_t apply_item_session_drafts(const AppState& state, ExplorationBatchRegistry& registry,
                                      const std::string& batch_id, std::int64_t session_id) {
    const auto batch = lookup_exploration_batch(registry, batch_id);
    if (!batch) throw not_found("exploration.batchNotFound");
    // Missing run settings count as no permission to overwrite.
    const bool overwrite = registry.runs.with([&](const auto& runs) {
        const auto found = runs.find(batch_id);
        return found != runs.end() && found->second.start.overwrite_existing;
    });
    const auto docs = docs_store::load_project_docs_store(state, batch->product_id);
    const auto ids = select_session_draft_ids(docs_store::list_chapter_files(docs), batch->document_id, session_id, overwrite);
    // Having nothing to apply is not an error, so the item can still succeed.
    if (ids.empty()) return 0;
    return apply_chapter_drafts(state, batch->product_id, ids);
}

bool finish_batch_item(const BatchItemSessionOutcome& outcome, ExplorationBatchRegistry& registry,
                       const AppState& state, const std::string& batch_id, const std::string& item_id,
                       std::int64_t session_id) {
    auto& hub = *state.hub;
    const auto fail = [&](std::optional<std::string> code, std::string message,
                          std::optional<LocalizedMessage> detail = std::nullopt) {
        // A billing stop leaves the batch paused with its worker polling on.
        return fail_batch_item(registry, state, batch_id, item_id, session_id, std::move(code), std::move(message),
                               std::move(detail)) == BatchItemFailure::Aborted;
    };
    return std::visit(
        Overloaded{
            [&](const BatchSessionCompleted&) {
                // Applying comes before the result is recorded, so a draft that cannot be applied
                // makes the item fail instead of leaving it marked as succeeded.
                try {
                    apply_item_session_drafts(state, registry, batch_id, session_id);
                } catch (const ApiError& error) {
                    return fail(error.code(), "探索完成，但自动应用草稿失败：" + error.message());
                } catch (const std::exception& error) {
                    const auto internal = internal_error_from(error);
                    return fail(internal.code(), "探索完成，但自动应用草稿失败：" + internal.message());
                }
                record_batch_item_result(registry, hub, batch_id, item_id, "succeeded", std::nullopt, std::nullopt,
                                         session_id);
                // Ends the finished session before the worker goes on to the next item.
                settle_batch_item_session(state, session_id);
                return false;
            },
            [&](const BatchSessionFailed& failed) { return fail(failed.code, failed.message, failed.detail); },
            [&](const BatchSessionPaused&) {
                // Neither a result is recorded nor the session settled, so the item keeps its
                // state for a later resume.
                mark_batch_paused_by_user(registry, hub, batch_id);
                return false;
            },
            [&](const BatchSessionCancelled&) {
                // Recorded with the session id, then the session is ended; true tells the caller
                // that no further item follows.
                record_batch_item_result(registry, hub, batch_id, item_id, "cancelled", std::string("cancelled"),
                                         std::string("批量探索已取消"), session_id);
                settle_batch_item_session(state, session_id);
                return true;
            },
        },
        outcome);
}

}  // namespace qorva::exploration
