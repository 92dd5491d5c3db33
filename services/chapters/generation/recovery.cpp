#include "services/chapters/generation/recovery.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <vector>

#include "db/pool.hpp"
#include "db/product.hpp"
#include "db/row.hpp"
#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "project_folder/folder_lane.hpp"
#include "services/chapters/records/chapter_view.hpp"
#include "services/chapters/records/generation_sessions.hpp"
#include "services/docs_store/docs_file.hpp"
#include "services/docs_store/layout.hpp"
#include "services/docs_store/meta_comment.hpp"
#include "services/products/records/find_product.hpp"

namespace qorva::chapters {
namespace {

using docs_store::ChapterRecord;
using docs_store::ProjectDocsPaths;

constexpr const char* kTarget = "qorva::services::chapters";

// "code=… description=…" of the failure being handled; one that is no
// ApiError adds its own text as the cause, so the log says what went wrong.
std::string current_failure_fields() {
    const auto failure = std::current_exception();
    std::string cause;
    try {
        std::rethrow_exception(failure);
    } catch (const ApiError&) {
    } catch (const std::exception& error) {
        cause = error.what();
    } catch (...) {
    }
    const auto error = error_from_exception(failure);
    std::string fields = "code=" + error.code() + " description=" + error.message();
    if (!cause.empty()) fields += " cause=" + cause;
    return fields;
}

// Only a head the server wrote claims a generation: a hand-written file
// without one reads as a chapter too, but no run was ever behind it.
bool has_stored_head(const ProjectDocsPaths& paths, std::int64_t node_id) {
    const auto text = docs_store::read_docs_utf8_file(docs_store::chapter_file_path(paths, node_id));
    return text && docs_store::parse_embedded_meta<docs_store::ChapterMeta>(*text, docs_store::kChapterMetaMarker);
}

std::size_t recover_product_chapters(const AppState& state, const db::ProductRow& product) {
    const auto log = logger(kTarget);
    ProjectDocsPaths paths;
    std::vector<ChapterRecord> chapters;
    try {
        paths = docs_store::resolve_project_docs_paths(state, product);
        chapters = docs_store::list_chapter_files(paths);
    } catch (...) {
        log->warn("failed to scan chapter files product_id={} {}", product.id, current_failure_fields());
        return 0;
    }
    // The sessions these chapters carry are found here again after a restart.
    generation_sessions(state).learn(product.id, chapters);
    std::size_t marked = 0;
    const auto now = utc_now_text();
    for (auto& chapter : chapters) {
        if (!is_active_chapter_status(chapter.status)) continue;
        try {
            // A link swapped in meanwhile throws: that chapter is left as it is.
            if (!has_stored_head(paths, chapter.node_id)) continue;
            mark_chapter_interrupted(chapter, now);
            docs_store::write_chapter_file(paths, chapter);
            ++marked;
        } catch (...) {
            log->warn("failed to mark chapter as interrupted product_id={} node_id={} {}", product.id, chapter.node_id,
                      current_failure_fields());
        }
    }
    return marked;
}

// One product's recovery in its folder's lane; when the start stopped
// waiting for it meanwhile, it says so once done.
std::size_t recover_late(const AppState& state, const db::ProductRow& product) {
    const auto started = std::chrono::steady_clock::now();
    const auto marked = recover_product_chapters(state, product);
    // Read, or found unreadable: either way nothing more is learnt of it.
    generation_sessions(state).read(product.id);
    const auto took = std::chrono::steady_clock::now() - started;
    if (took > std::chrono::seconds(3)) {
        logger(kTarget)->info("chapter recovery of a slow docs folder done product_id={} recovered_chapters={} took_ms={}",
                              product.id, marked, std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
    }
    return marked;
}

// The folder a product's chapters are read in: its lane is that folder's.
std::filesystem::path chapter_folder_of(const AppState& state, const db::ProductRow& product) {
    return product.docs_path ? std::filesystem::path(*product.docs_path)
                             : product.root_path ? std::filesystem::path(*product.root_path) : state.data_root;
}

}  // namespace

void learn_product_sessions(const AppState& state, std::int64_t product_id) noexcept {
    db::ProductRow product;
    try {
        product = find_product(state, product_id);
    } catch (...) {
        logger(kTarget)->warn("sessions of a product's chapters not learnt product_id={} {}", product_id,
                              current_failure_fields());
        return;
    }
    // Until its chapters are read, a session unknown may be one of theirs,
    // as for a product the start has not read yet.
    generation_sessions(state).expect(product.id);
    const auto folder = chapter_folder_of(state, product);
    try {
        read_in_folder_lane(folder, [state, product] {
            try {
                const auto paths = docs_store::resolve_project_docs_paths(state, product);
                generation_sessions(state).learn(product.id, docs_store::list_chapter_files(paths));
            } catch (...) {
                logger(kTarget)->warn("failed to scan chapter files for their sessions product_id={} {}", product.id,
                                      current_failure_fields());
            }
            generation_sessions(state).read(product.id);
            return 0;
        });
    } catch (...) {
        // The lane's thread learns them once the folder answers.
        logger(kTarget)->warn("sessions of a product's chapters not learnt yet: its docs folder did not answer "
                              "product_id={} folder={} {}",
                              product.id, folder.string(), current_failure_fields());
    }
}

bool mark_chapter_interrupted(ChapterRecord& chapter, const std::string& now) {
    if (!is_active_chapter_status(chapter.status)) return false;
    chapter.status = "failed";
    chapter.failure_reason = kRestartFailureReason;
    chapter.updated_at = now;
    return true;
}

std::size_t recover_interrupted_chapters(const AppState& state) noexcept {
    std::vector<db::ProductRow> products;
    try {
        auto connection = state.db->acquire();
        products = db::select_rows<db::ProductRow>(*connection, "WHERE deleted = 0 ORDER BY id");
    } catch (...) {
        // The event carries its own code; the database's text, when there is one, is the cause.
        constexpr std::string_view code = "chapter.recoveryScanFailed";
        std::string cause;
        try {
            throw;
        } catch (const std::exception& error) {
            cause = error.what();
        } catch (...) {
        }
        logger(kTarget)->warn("failed to scan products for chapter recovery code={} description={} cause={}", code,
                              message_from_code(code), cause);
        return 0;
    }
    // A docs folder may lie on a share that does not answer: the looks run
    // in their folders' lanes, one work (and one thread) for all the
    // products of a lane, and the start waits a few seconds in all. A lane
    // that has not answered by then is left to its thread, which marks its
    // products' chapters whenever their folders answer. A lane is told from
    // the path and the mount table (links on a local disk followed), so a
    // product whose folder lies in a share waits in the share's lane, not
    // in front of the products on the local disk.
    // Until a product's chapters are read, a session unknown may be theirs.
    for (const auto& product : products) generation_sessions(state).expect(product.id);
    constexpr auto kStartBudget = std::chrono::seconds(3);
    constexpr auto kLeastWait = std::chrono::milliseconds(50);
    const auto deadline = std::chrono::steady_clock::now() + kStartBudget;
    const auto folder_of = [&state](const db::ProductRow& product) { return chapter_folder_of(state, product); };
    std::size_t marked = 0;
    for (auto& lane : group_by_folder_lane(std::move(products), folder_of)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const std::filesystem::path folder = folder_of(lane.front());
        // Each product left behind is named with its folder, as a start beside
        // one hung share must tell the writer which docs it could not look at.
        std::vector<std::pair<std::int64_t, std::filesystem::path>> named;
        named.reserve(lane.size());
        for (const auto& product : lane) named.emplace_back(product.id, folder_of(product));
        try {
            marked += read_in_folder_lane(
                folder,
                [state, lane = std::move(lane)] {
                    std::size_t lane_marked = 0;
                    for (const auto& product : lane) {
                        try {
                            lane_marked += recover_late(state, product);
                        } catch (...) {
                            // One product's failure leaves the others of its lane to be looked at.
                            logger(kTarget)->warn("chapter recovery of a product failed product_id={} {}", product.id,
                                                  current_failure_fields());
                        }
                    }
                    return lane_marked;
                },
                std::max(left, std::chrono::milliseconds(kLeastWait)));
        } catch (...) {
            const auto why = current_failure_fields();
            for (const auto& [id, product_folder] : named) {
                logger("qorva")->warn("chapter recovery goes on without the product's docs folder, which did not "
                                      "answer product_id={} folder={} {}",
                                      id, product_folder.string(), why);
            }
        }
    }
    if (marked > 0) {
        constexpr std::string_view code = "chapter.recoveryApplied";
        logger("qorva")->warn("marked interrupted chapter files as failed recovered_chapters={} code={} description={}",
                              marked, code, message_from_code(code));
    }
    return marked;
}

}  // namespace qorva::chapters
