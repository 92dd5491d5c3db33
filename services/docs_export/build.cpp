#include "services/docs_export/build.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/internal_failure_capture.hpp"
#include "core/log.hpp"
#include "core/tasks.hpp"
#include "services/docs_export/archive.hpp"
#include "services/docs_export/options.hpp"
#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "services/docs_export/builtin_images.hpp"
#include "services/docs_export/export_folder.hpp"
#include "services/docs_export/render.hpp"
#include "services/jobs/task.hpp"
#include "services/products/folders/folder_devices.hpp"
#include "services/products/records/find_product.hpp"
#include "services/website/assets.hpp"
#include "services/website/page_data.hpp"
#include "services/website/render.hpp"
#include "services/website/storage.hpp"

namespace qorva::docs_export {
namespace fs = std::filesystem;
namespace {

// The built site below the build folder, packed into the archive beside it.
constexpr std::string_view kSiteFolder = "site";
// The copy of the docs folder the site is built from, removed once built.
constexpr std::string_view kSourceFolder = "source";

// Every file system step of the website's pages and images: a failure is the
// build's 500, its text logged.
template <class Step>
void website_file_step(Step&& step) {
    try {
        step();
    } catch (const ApiError&) {
        throw;
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }
}

// The website beside the docs: its home at the site's root, each further page
// at pages/<path>/, the built-in logo and the product's uploaded images below
// website-assets/.
void write_website_pages(const AppState& state, const db::ProductRow& product, const LanguageLink& alternate,
                         const std::string& website_base, const fs::path& site) {
    auto stored = website::parse_stored_website_data(state, product);
    const Json data = stored ? std::move(stored->first) : website::default_website_data(product);
    const website::LanguageAlternateSite sibling{alternate.language, alternate.label, alternate.url, alternate.switch_flag};

    website::WebsitePageRequest home;
    home.base = website_base;
    home.language_link = website::language_switch_link(sibling, std::nullopt, join_site_base_path(website_base, "/"));
    const std::string home_page = website::render_website_page(product, data, home);
    website_file_step([&] { write_file_atomic(site / "index.html", home_page); });

    for (const auto& page : website::website_pages(data)) {
        website::WebsitePageRequest request;
        request.page_data = &page.data;
        request.page_title = page.title;
        request.current_path = page.path;
        request.base = website_base;
        request.language_link = website::language_switch_link(
            sibling, page.path, join_site_base_path(website_base, "/pages/" + page.path + "/"));
        const std::string html = website::render_website_page(product, data, request);
        website_file_step([&] { write_file_atomic(site / "pages" / page.path / "index.html", html); });
    }

    const fs::path assets = site / "website-assets";
    website_file_step([&] { write_file_atomic(assets / "qorva-logo.png", builtin_docs_logo_png()); });
    const fs::path uploaded = website::website_assets_dir(state, product.id);
    std::error_code ec;
    fs::directory_iterator entries(uploaded, ec);
    if (ec == std::errc::no_such_file_or_directory) return;
    if (ec) throw internal_error_from("cannot list the website images: " + ec.message());
    website_file_step([&] {
        for (const auto& entry : entries) {
            // Only regular files: a link could point anywhere outside the folder.
            if (entry.is_symlink() || !entry.is_regular_file()) continue;
            const std::string name = entry.path().filename().string();
            if (!is_valid_utf8(name) || !website::is_website_asset_name(name)) continue;
            fs::copy_file(entry.path(), assets / name, fs::copy_options::overwrite_existing);
        }
    });
}

// The pages an archive was packed from, in its build folder: only the
// archive is kept, as the pages would double what a finished export holds
// on disk. Done once the export has told its end, so that the user never
// waits for it: it walks only the build's own folder (no link followed) and
// only once; what it could not remove goes with the folder when the archive
// goes. Never throws.
void remove_built_site(const DocsExportArchive& archive, std::string_view job_id, std::int64_t product_id) noexcept {
    if (!archive.file) return;
    try {
        const auto started = std::chrono::steady_clock::now();
        std::error_code ec;
        const auto removed = fs::remove_all(archive.file->folder.path() / kSiteFolder, ec);
        const auto elapsed_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
        if (ec) {
            logger(kLogTarget)->warn(
                "docs export could not remove its built site job_id={} product_id={} elapsed_ms={} cause={}", job_id,
                product_id, elapsed_ms, ec.message());
            return;
        }
        logger(kLogTarget)->info("docs export removed its built site job_id={} product_id={} entries={} elapsed_ms={}",
                                 job_id, product_id, removed == static_cast<std::uintmax_t>(-1) ? 0 : removed,
                                 elapsed_ms);
    } catch (const std::exception& failure) {
        logger(kLogTarget)->warn("docs export could not remove its built site job_id={} product_id={} cause={}", job_id,
                                 product_id, failure.what());
    }
}

void fail_export(DocsExportService& service, const std::string& job_id, std::int64_t product_id,
                 const ApiError& error) {
    logger(kLogTarget)->warn("docs export failed job_id={} product_id={} code={}", job_id, product_id, error.code());
    service.fail(job_id, error);
}

// A job that ends with the internal error says in the log where it was and
// why, beside its job id: the stage and progress it had reached and the
// failure's cause (as the internal error logged it, or the exception's own
// text). Other codes are answers the job shows the user itself.
void fail_export_from(DocsExportService& service, const std::string& job_id, std::int64_t product_id,
                      const std::exception_ptr& failure, const InternalFailureCapture& capture) {
    const ApiError error = error_from_exception(failure);
    if (error.code() == "internal.error") {
        std::string stage = "preparing";
        unsigned progress = 0;
        try {
            const DocsExportJobView view = service.get_job(product_id, job_id);
            stage = stage_text(view.stage);
            progress = view.progress;
        } catch (const std::exception&) {
            // A job pruned meanwhile: its step stays unknown.
            stage = "unknown";
        }
        const std::string cause = capture.last_cause().value_or("");
        logger(kLogTarget)->error("docs export failed unexpectedly job_id={} product_id={} stage={} progress={} cause={}",
                                  job_id, product_id, stage, progress, cause.empty() ? "none given" : cause);
    }
    fail_export(service, job_id, product_id, error);
}

// The job's steps once its turn has come: running, built, then succeeded or
// failed. The built site is removed after the job has succeeded, on its own
// slot still, so a later export never runs beside the removal.
void run_docs_export_job(const AppState& state, DocsExportService& service, const std::string& job_id,
                         const DocsExportSettings& settings, const CancellationToken& token) {
    DocsExportArchive archive;
    const InternalFailureCapture capture;
    try {
        // A job stopped while it waited for its turn never starts.
        if (token.is_cancelled()) throw internal_error_from("docs export cancelled before it started");
        service.mark_running(job_id);
        BuildOptions options;
        options.progress = {&service, job_id};
        options.stopped = [token] { return token.is_cancelled(); };
        archive = build_docs_export_site(state, settings, options);
        service.complete(job_id, archive);
    } catch (...) {
        fail_export_from(service, job_id, settings.product_id, std::current_exception(), capture);
        return;
    }
    remove_built_site(archive, job_id, settings.product_id);
}

// Starts the export on the floor, on its slot, which goes on to the next
// export once this one has ended, and at once when the executor refused it
// (the server is stopping: the job has failed then).
void start_export_job(const AppState& state, const std::shared_ptr<DocsExportService>& service,
                      const std::string& job_id, const DocsExportSettings& settings, const CancellationToken& token,
                      DocsExportService::Slot slot) {
    auto held = std::make_shared<DocsExportService::Slot>(std::move(slot));
    jobs::start_registered_job(
        state, kDocsExportJobs, job_id, token,
        {.steps = [state, service, job_id, settings](const CancellationToken& stop) {
             run_docs_export_job(state, *service, job_id, settings, stop);
         },
         // Only a job the steps left unfinished changes (see change_job).
         .settle = [service, job_id, settings](const CancellationToken&) {
             fail_export(*service, job_id, settings.product_id, internal_error_from("docs export ended unfinished"));
         },
         .unstarted = [service, job_id, settings] {
             fail_export(*service, job_id, settings.product_id, internal_error_from("docs export could not be queued"));
         },
         .done = [held] { held->release(); }});
}

// The slots' lane of a product's export: its docs folder's file system, so
// a slow share's exports hold only that share's slots.
struct ExportLane {
    std::string key;
    std::size_t bound = kMaxRunningExports;
};
ExportLane export_lane(const AppState& state, std::int64_t product_id) {
    const auto& devices = folder_devices(state);
    const auto folder = devices.lane(product_id, FolderDevices::Folder::docs);
    if (!folder) return {"export|product:" + std::to_string(product_id), kMaxRunningExports};
    return {"export|" + *folder, devices.answers_locally(*folder) ? kMaxRunningExports : kExportsPerShare};
}

// Its slots follow the docs folders as mounts come and go, as requests and
// commands do: an export whose folder a share was mounted over is counted
// in the share's lane from then on, queued or running, and a lane made by
// such a move has the share's bound.
Lanes::Rekey follow_export_lane(const AppState& state, DocsExportService& service, std::int64_t product_id) {
    auto& slots = service.slots();
    slots.set_epoch([devices = &folder_devices(state)] { return devices->epoch(); });
    const auto answers_locally = [state](std::string_view key) {
        constexpr std::string_view kPrefix = "export|";
        if (!key.starts_with(kPrefix) || key.starts_with("export|product:")) return true;
        return folder_devices(state).answers_locally(key.substr(kPrefix.size()));
    };
    slots.set_bounds([answers_locally](std::string_view key) -> std::size_t {
        return answers_locally(key) ? kMaxRunningExports : kExportsPerShare;
    });
    service.count_in_all(answers_locally);
    return [state, product_id]() -> std::optional<std::string> { return export_lane(state, product_id).key; };
}

}  // namespace

std::string join_site_base_path(std::string_view base, std::string_view route) {
    while (base.ends_with('/')) base.remove_suffix(1);
    if (route == "/") return std::string(base) + "/";
    while (route.starts_with('/')) route.remove_prefix(1);
    return std::string(base) + "/" + std::string(route);
}

std::string normalize_website_base_path(std::string_view base) {
    std::string rest(base);
    while (rest.ends_with('/')) rest.pop_back();
    if (!rest.ends_with("/docs")) throw bad_request("docs.websiteBasePathInvalid");
    rest.resize(rest.size() - std::string_view("docs").size());
    return rest;
}

DocsExportArchive build_docs_export_site(const AppState& state, const DocsExportSettings& settings,
                                         const BuildOptions& options) {
    ExportFolder folder(state.data_root);
    const fs::path site = folder.path() / kSiteFolder;
    RenderRequest render;
    render.product_id = settings.product_id;
    render.language = settings.language;
    render.theme = settings.default_theme;
    render.base_path = settings.base_path;
    render.progress = options.progress;
    render.stopped = options.stopped;
    render.timeout = options.runner_timeout;
    unsigned packaging_start = 35;
    // The docs the runner reads: a copy in the build folder, beside the site.
    render.source_copy = folder.path() / kSourceFolder;
    const auto product = load_export_product(state, settings.product_id);
    if (!settings.include_website) {
        render.out_dir = site;
    } else {
        if (!product.has_website) throw bad_request("docs.websiteDisabled");
        render.home_href = normalize_website_base_path(settings.base_path);
        render.out_dir = site / "docs";
        packaging_start = 45;
    }
    RenderResult rendered = render_docs_with_runner(state, render);
    if (settings.include_website) {
        write_website_pages(state, rendered.product, rendered.alternate, *render.home_href, site);
    }
    options.progress.report(DocsExportStage::packaging, packaging_start);
    std::optional<ZipProgress> zip_progress;
    if (options.progress.service != nullptr) zip_progress = ZipProgress{options.progress, packaging_start, 85};
    const fs::path zip = folder.path() / "archive.zip";
    const std::uint64_t size = write_folder_zip(site, zip, zip_progress);
    // The site stays beside the archive for its caller to remove once the
    // archive has been handed on (remove_built_site).
    return {docs_archive_file_name(rendered.product.name),
            std::make_shared<const ArchiveFile>(ArchiveFile{std::move(folder), zip, size})};
}

void DownloadTurn::when_given(std::function<void()> ready) {
    std::unique_lock lock(mutex_);
    if (state_ != State::waiting) {
        lock.unlock();
        if (ready) ready();
        return;
    }
    ready_ = std::move(ready);
}

bool DownloadTurn::given() const {
    std::lock_guard lock(mutex_);
    return state_ == State::given;
}

std::chrono::steady_clock::time_point DownloadTurn::wait_over() const {
    std::shared_ptr<Lanes::Waiter> waiter;
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::waiting || !waiter_) return std::chrono::steady_clock::now();
        waiter = waiter_;
    }
    // Looked at while it waits: a slot kept by exports that moved to a
    // share mounted since is let go to it.
    service_->slots().follow();
    return service_->slots().deadline(waiter, kDirectExportSlotWait);
}

void DownloadTurn::abandon() {
    DocsExportService::Slot slot;
    std::shared_ptr<Lanes::Waiter> waiter;
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::taken) return;
        state_ = State::abandoned;
        ready_ = nullptr;
        slot = std::move(slot_);
        waiter = std::move(waiter_);
    }
    // Given but never taken, the slot goes on as `slot` goes; one given
    // after this is handed on by give().
    if (waiter) service_->slots().stop_waiting(waiter);
}

// What the service's slots and the build do with a turn.
struct DownloadTurnAccess {
    // The slot is the download's now, unless it was given up: then it goes
    // on at once.
    static void give(DownloadTurn& turn, DocsExportService::Slot slot) {
        std::function<void()> ready;
        {
            std::lock_guard lock(turn.mutex_);
            if (turn.state_ != DownloadTurn::State::waiting) return;
            turn.state_ = DownloadTurn::State::given;
            turn.slot_ = std::move(slot);
            turn.waiter_.reset();
            ready = std::move(turn.ready_);
        }
        if (ready) ready();
    }
    static void waits(DownloadTurn& turn, std::shared_ptr<Lanes::Waiter> waiter) {
        std::lock_guard lock(turn.mutex_);
        if (turn.state_ == DownloadTurn::State::waiting) turn.waiter_ = std::move(waiter);
    }
    // The build takes the slot it was given; without one it gives up its
    // turn, so a slot that frees later is never given to it.
    static std::optional<DocsExportService::Slot> take(DownloadTurn& turn) {
        {
            std::lock_guard lock(turn.mutex_);
            if (turn.state_ == DownloadTurn::State::given) {
                turn.state_ = DownloadTurn::State::taken;
                return std::move(turn.slot_);
            }
        }
        turn.abandon();
        return std::nullopt;
    }
};

DocsDownload queue_docs_download(const std::shared_ptr<DocsExportService>& service, const AppState& state,
                                 std::int64_t product_id, const DocsExportInput& input) {
    DocsDownload download{settings_for(state, product_id, input), std::make_shared<DownloadTurn>(service)};
    // Queued like a job: its start only makes the slot the download's.
    const ExportLane lane = export_lane(state, product_id);
    auto waiter = service->queue_export(
        lane.key, lane.bound,
        [turn = download.turn](DocsExportService::Slot slot) { DownloadTurnAccess::give(*turn, std::move(slot)); },
        follow_export_lane(state, *service, product_id));
    if (waiter) {
        DownloadTurnAccess::waits(*download.turn, std::move(waiter));
        logger(kLogTarget)->info("docs export download waits for a slot product_id={}", product_id);
    }
    return download;
}

DocsExportArchive build_docs_download(const AppState& state, const DocsDownload& download,
                                      const BuildOptions& options) {
    // The slot is this download's from here on, whichever way the build
    // ends; it goes on as `slot` goes.
    const auto slot = DownloadTurnAccess::take(*download.turn);
    if (!slot) {
        logger(kLogTarget)->warn("docs export refused: the export slots' line stood still for its whole wait "
                                 "product_id={}",
                                 download.settings.product_id);
        throw ApiError(503, "docs.exportBusy");
    }
    DocsExportArchive archive = build_docs_export_site(state, download.settings, options);
    remove_built_site(archive, "direct", download.settings.product_id);
    return archive;
}

DocsExportJobView start_docs_export(const std::shared_ptr<DocsExportService>& service, const AppState& state,
                                    std::int64_t product_id, const DocsExportInput& input) {
    const auto settings = settings_for(state, product_id, input);
    const DocsExportJobView view = service->create_job(settings);
    // Registered from the start, so stopping the server also reaches a job
    // that is still waiting for its turn.
    const CancellationToken token = jobs::register_job(state, kDocsExportJobs, view.id);
    const ExportLane lane = export_lane(state, product_id);
    service->queue_export(
        lane.key, lane.bound,
        [state, service, job_id = view.id, settings, token](DocsExportService::Slot slot) {
            start_export_job(state, service, job_id, settings, token, std::move(slot));
        },
        follow_export_lane(state, *service, product_id));
    return view;
}

}  // namespace qorva::docs_export
