#include "services/clone/pipeline.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "core/app_state.hpp"
#include "core/atomic_file.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/blog_article.hpp"
#include "db/pool.hpp"
#include "db/product.hpp"
#include "services/clone/docs_translation.hpp"
#include "services/clone/clone_job.hpp"
#include "services/clone/output.hpp"
#include "services/clone/record_copy.hpp"
#include "services/clone/translator.hpp"
#include "services/clone/work_folder.hpp"
#include "services/docs_store/layout.hpp"
#include "services/products/folders/real_folders.hpp"
#include "db/with_connection.hpp"
#include "services/products/create_product.hpp"
#include "services/products/folders/product_root.hpp"
#include "services/website/assets.hpp"
#include "services/website/storage.hpp"

namespace qorva {

namespace fs = std::filesystem;

namespace {

struct CloneRun {
    const CloneTranslator& translator;
    const AppState& state;
    std::string job_id;
    std::stop_token stop;
    db::ProjectCloneJobRow job;
    db::ProductRow source;
    std::string source_language;
    std::string target_language;
    fs::path staging;
    fs::path staged_docs;
    fs::path staged_assets;
    fs::path source_docs;
    fs::path target_docs;
    bool resuming = false;
    std::optional<Json> website;
    std::vector<db::BlogArticleRow> articles;
    std::vector<CopiedBlogArticle> translated_articles;

    void step(std::string_view id, std::string_view status, std::optional<std::string> detail = std::nullopt) const {
        update_clone_step(state, job_id, id, status, std::move(detail));
    }
    void progress(std::string_view stage, std::int64_t value) const {
        update_clone_job_progress(state, job_id, "running", stage, value);
    }
    // The row's cancel request, or the task's token (a cancel, or shut-down).
    void checkpoint() const {
        ensure_clone_not_cancelled(state, job_id);
        if (stop.stop_requested()) throw conflict("clone.cancelled");
    }
};

void make_directories(const fs::path& path) {
    try {
        fs::create_directories(path);
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }
}

bool exists_at(const fs::path& path) {
    std::error_code ignored;
    return fs::symlink_status(path, ignored).type() != fs::file_type::not_found &&
           fs::symlink_status(path, ignored).type() != fs::file_type::none;
}

// An empty folder is no one's: creating a product on a folder leaves the
// empty docs folder of its language behind, and a copy into that language
// takes it. A link, a file, or a folder that holds anything is in the way.
bool taken_at(const fs::path& path) {
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    if (status.type() == fs::file_type::not_found || status.type() == fs::file_type::none) return false;
    if (status.type() != fs::file_type::directory) return true;
    const bool empty = fs::is_empty(path, error);
    return error || !empty;
}

bool docs_already_translated(const CloneRun& run) {
    if (!run.resuming || !is_existing_directory(run.staged_docs)) return false;
    try {
        for (const auto& step : parse_clone_steps(run.job.steps_json)) {
            if (step.id == "translatingDocs" && step.status == "succeeded") return true;
        }
    } catch (const ApiError&) {
    }
    return false;
}

// Up to kCloneFileTranslations files at once; completions are reported here,
// one at a time, in the order they finish. The first failure stops the rest
// (their model requests are abandoned) and is the stage's error.
void translate_docs_files(CloneRun& run, const std::vector<fs::path>& files) {
    const std::size_t total = files.size();
    std::stop_source stop_files;
    std::stop_callback forward(run.stop, [&stop_files] { stop_files.request_stop(); });
    std::mutex mutex;
    std::condition_variable finished_cv;
    std::deque<std::exception_ptr> finished;  // null for a success
    std::atomic<std::size_t> next{0};

    auto work = [&] {
        while (!stop_files.stop_requested()) {
            const std::size_t index = next.fetch_add(1);
            if (index >= total) return;
            std::exception_ptr outcome;
            try {
                run.checkpoint();
                translate_docs_file(run.translator, run.state, run.job_id, run.source_language, run.target_language,
                                    files[index], stop_files.get_token());
            } catch (...) {
                outcome = std::current_exception();
            }
            std::lock_guard lock(mutex);
            finished.push_back(outcome);
            finished_cv.notify_one();
            if (outcome) return;
        }
    };

    std::exception_ptr failure;
    {
        std::vector<std::jthread> workers;
        for (std::size_t i = 0; i < std::min(kCloneFileTranslations, total); ++i) workers.emplace_back(work);
        std::size_t done = 0;
        while (done < total && !failure) {
            std::exception_ptr outcome;
            {
                std::unique_lock lock(mutex);
                finished_cv.wait(lock, [&] { return !finished.empty(); });
                outcome = finished.front();
                finished.pop_front();
            }
            if (outcome) {
                failure = outcome;
                break;
            }
            ++done;
            try {
                run.step("translatingDocs", "running", std::to_string(done) + "/" + std::to_string(total));
                run.progress("translatingDocs",
                             20 + static_cast<std::int64_t>(30 * done / std::max<std::size_t>(total, 1)));
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (failure) stop_files.request_stop();
        // The workers are joined here: none outlives the stage.
    }
    if (failure) std::rethrow_exception(failure);
}

// A copy from the source's folders waits as long as they answer, and no
// longer than the job runs.
FolderWait folder_wait(const CloneRun& run) {
    FolderWait wait;
    wait.quiet_limit = folder_quiet_limit();
    wait.stopped = [stop = run.stop] { return stop.stop_requested(); };
    return wait;
}

void run_docs_stages(CloneRun& run) {
    if (docs_already_translated(run)) return;
    std::error_code ignored;
    fs::remove_all(run.staged_docs, ignored);
    make_directories(run.staged_docs);
    // The source is read once, through the walk, into the work folder: the
    // translation, the model and the new product see only that copy. A
    // source folder that became a link is refused (400
    // "product.docsPathLinked") before any model request.
    const RealFolder source = open_docs_folder(run.source_docs);
    if (!source) {
        run.step("copyingDocs", "skipped", "no docs directory");
        run.step("translatingDocs", "skipped", "no docs directory");
        return;
    }
    run.step("copyingDocs", "running");
    run.progress("copyingDocs", 5);
    copy_source_folder(source, run.staged_docs, folder_wait(run));
    const auto count = count_markdown_files(run.staged_docs);
    run.step("copyingDocs", "succeeded", std::to_string(count) + " markdown files");
    run.progress("copyingDocs", 15);

    run.checkpoint();
    run.step("translatingDocs", "running");
    std::vector<fs::path> files;
    collect_markdown_files(run.staged_docs, files);
    const std::string total = std::to_string(files.size());
    run.step("translatingDocs", "running", "0/" + total);
    translate_docs_files(run, files);
    run.step("translatingDocs", "running", total + "/" + total);
    run.step("translatingDocs", "succeeded");
    run.progress("translatingDocs", 50);
}

void write_owner_marker(const CloneRun& run) {
    try {
        write_file_atomic(run.staged_docs / kCloneOwnerMarker, run.job_id);
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }
}

// The page data as the website stores it (normalised), or nothing when the
// product has no website or has never saved one.
std::optional<Json> load_website_data(const CloneRun& run) {
    if (!run.source.has_website) return std::nullopt;
    auto stored = website::parse_stored_website_data(run.state, run.source);
    if (!stored) return std::nullopt;
    return std::move(stored->first);
}

void run_site_stages(CloneRun& run) {
    run.step("copyingSite", "running");
    run.progress("copyingSite", 52);
    run.website = load_website_data(run);
    run.articles = with_connection(run.state, [&](db::Connection& connection) {
        return db::select_rows<db::BlogArticleRow>(connection, "WHERE product_id = ? AND deleted = 0", {run.source.id});
    });
    run.step("copyingSite", "succeeded",
             std::to_string(run.website ? 1 : 0) + " website, " + std::to_string(run.articles.size()) +
                 " blog articles");
    run.progress("copyingSite", 58);

    if (run.website) {
        run.step("translatingSite", "running");
        run.progress("translatingSite", 60);
        // Code and addresses are the source's own whatever the translator answers.
        run.website = merge_website_translation(
            *run.website, run.translator.translate_website(run.state, run.source_language, run.target_language,
                                                           *run.website, run.stop));
        run.progress("translatingSite", 68);
    }
    const std::size_t divisor = std::max<std::size_t>(run.articles.size(), 1);
    run.translated_articles.clear();
    for (std::size_t i = 0; i < run.articles.size(); ++i) {
        const auto& article = run.articles[i];
        run.checkpoint();
        if (!run.website) run.step("translatingSite", "running");
        BlogTranslation translation =
            run.translator.translate_blog(run.state, run.source_language, run.target_language, article.title,
                                          article.summary, article.content_markdown, run.stop);
        run.translated_articles.push_back({article, std::move(translation)});
        run.progress("translatingSite", 68 + static_cast<std::int64_t>((12 * i + 12) / divisor));
    }
    if (run.website || !run.translated_articles.empty()) {
        run.step("translatingSite", "succeeded");
    } else {
        run.step("translatingSite", "skipped", "no website or blog content");
    }
    run.checkpoint();

    run.step("copyingAssets", "running");
    run.progress("copyingAssets", 82);
    const fs::path source_assets = website::website_assets_dir(run.state, run.source.id);
    const RealFolder assets = open_docs_folder(source_assets);
    const std::uint64_t count = assets ? copy_source_folder(assets, run.staged_assets, folder_wait(run)) : 0;
    run.step("copyingAssets", "succeeded", std::to_string(count) + " website assets");
    run.progress("copyingAssets", 90);
    run.checkpoint();
}

bool clone_name_taken(db::Connection& connection, const std::string& name) {
    const auto live = db::select_rows<db::ProductRow>(connection, "WHERE deleted = 0");
    const auto folded = text::ascii_lower(name);
    for (const auto& row : live) {
        if (text::ascii_lower(trim_white_space(row.name)) == folded) return true;
    }
    return false;
}

// What stands in the way of the new product: its name taken by a live
// product, or its docs folder already there (a copy deleted earlier leaves
// its folder behind). Both are told at once, with what the writer can do;
// the code is the name's when both apply.
void ensure_clone_target_free(const CloneRun& run) {
    const std::string name = clone_project_name(run.source.name, run.target_language);
    const bool name_taken =
        with_connection(run.state, [&](db::Connection& connection) { return clone_name_taken(connection, name); });
    const bool folder_exists = taken_at(run.target_docs);
    if (!name_taken && !folder_exists) return;
    const std::string reason = clone_target_taken_reason(
        name_taken ? std::optional<std::string>(name) : std::nullopt,
        folder_exists ? std::optional<std::string>(text::lossy(run.target_docs.native())) : std::nullopt);
    if (name_taken) throw conflict("product.name.taken").with_field("name").with_reason(reason);
    throw conflict("clone.targetDirectoryExists").with_reason(reason);
}

// The folder's language slot: another product may already keep its docs in
// that folder and language, or the folder may hold two products already.
// Told with what the writer can do.
void ensure_clone_language_slot_free(const CloneRun& run) {
    const std::string docs_text = text::lossy(run.target_docs.native());
    const auto taken = taken_document_language_slot(run.state, 0, run.target_language, std::nullopt, docs_text);
    if (!taken) return;
    if (*taken == LanguageSlotTaken::SameLanguage) {
        throw conflict("project.documentLanguageLimit")
            .with_reason("another product keeps its docs in " + docs_text +
                         " in this language: move that product's docs elsewhere, then start a new copy");
    }
    // The target's parent is the folder whose slots are counted.
    throw conflict("project.documentLanguageLimit")
        .with_reason("two products keep their docs in " + text::lossy(run.target_docs.parent_path().native()) +
                     " already: move one of them elsewhere, then start a new copy");
}

std::int64_t create_target_project(CloneRun& run) {
    run.step("creatingProject", "running");
    run.progress("creatingProject", 92);
    std::int64_t project_id = 0;
    {
        // The same lock as a user's product creation: the two cannot take one
        // name or one language slot, and the project turns visible under it.
        std::lock_guard creation(product_creation_lock());
        // Checked at the start, and again here under the creation lock: a
        // product may have taken the name, or a folder the place, meanwhile.
        ensure_clone_target_free(run);
        ensure_clone_language_slot_free(run);
        const std::string now = utc_now_text();
        const db::ProductRow created = with_connection(run.state, [&](db::Connection& connection) {
            db::Transaction transaction(connection);
            auto row = copy_project_records(connection, run.source, run.target_language, run.target_docs, now,
                                            run.job_id, run.website, run.translated_articles);
            transaction.commit();
            return row;
        });
        project_id = created.id;

        const fs::path new_assets = website::website_assets_dir(run.state, project_id);
        // Into the folder the walk opens now: a "qorva-docs" (or a root)
        // swapped for a link while the copy was translated gets nothing.
        const RealFolder target_parent = open_docs_folder(run.target_docs.parent_path(), FolderMaking::make_missing);
        // The folder was empty or missing when checked; it may have been
        // filled since.
        if (!move_directory_into(run.staged_docs, target_parent, run.target_docs.filename().string())) {
            throw conflict("clone.targetDirectoryExists")
                .with_reason(clone_target_taken_reason(std::nullopt, text::lossy(run.target_docs.native())));
        }
        if (is_existing_directory(run.staged_assets)) {
            try {
                if (exists_at(new_assets)) fs::remove_all(new_assets);
            } catch (const std::exception& failure) {
                throw internal_error_from(failure);
            }
            if (new_assets.has_parent_path()) make_directories(new_assets.parent_path());
            move_directory(run.staged_assets, new_assets);
        }
        with_connection(run.state, [&](db::Connection& connection) {
            connection.execute("UPDATE project SET deleted = 0, updated_at = ? WHERE id = ?",
                               {utc_now_text(), project_id});
        });
    }
    run.step("creatingProject", "succeeded");
    run.progress("creatingProject", 99);
    std::error_code ignored;
    fs::remove_all(run.staging, ignored);
    return project_id;
}

}  // namespace

std::int64_t run_project_clone_pipeline(const CloneTranslator& translator, std::string_view job_id,
                                        const AppState& state, std::stop_token stop) {
    CloneRun run{.translator = translator,
                 .state = state,
                 .job_id = std::string(job_id),
                 .stop = stop,
                 .job = load_clone_job(state, job_id)};
    auto sources = with_connection(state, [&](db::Connection& connection) {
        return db::select_rows<db::ProductRow>(connection, "WHERE id = ? AND deleted = 0", {run.job.source_product_id});
    });
    if (sources.empty()) throw not_found("product.notFound");
    run.source = std::move(sources.front());
    run.source_language = resolve_clone_languages(run.source.document_language, run.job.target_language).source;
    run.target_language = run.job.target_language;

    run.staging = clone_work_dir(state, job_id);
    run.staged_docs = run.staging / "qorva-docs";
    run.staged_assets = run.staging / "website-assets";
    run.resuming = is_existing_directory(run.staging);
    run.source_docs = docs_store::project_docs_root(state, run.source);
    run.target_docs = language_docs_dir(run.source_docs, run.target_language);

    // Before any work, and before any model request: a copy that cannot be
    // created fails in its first step, leaving no work folder behind.
    run.step("preparing", "running");
    open_docs_folder(run.target_docs);
    ensure_clone_target_free(run);
    if (!run.resuming) make_directories(run.staging);
    if (!run.resuming) run.progress("preparing", 2);
    run.step("preparing", "succeeded");

    run_docs_stages(run);
    write_owner_marker(run);
    run.checkpoint();
    run_site_stages(run);
    return create_target_project(run);
}

}  // namespace qorva
