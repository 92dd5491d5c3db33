#include "services/docs_export/build.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/task_executor.hpp"
#include "core/tasks.hpp"
#include "services/docs_export/archive.hpp"
#include "services/docs_export/options.hpp"
#include "services/docs_export/render.hpp"

namespace qorva::docs_export {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTaskKind = "docs-export";

// The build's own folder, removed with everything below it however the build ends.
class BuildFolder {
public:
    BuildFolder() {
        std::error_code ec;
        const fs::path base = fs::temp_directory_path(ec);
        if (ec) throw internal_error_from("no temporary folder: " + ec.message());
        std::string pattern = (base / "qorva-docs-export-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw internal_error_from("cannot create the build folder");
        path_ = pattern;
    }
    ~BuildFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    BuildFolder(const BuildFolder&) = delete;
    BuildFolder& operator=(const BuildFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

}  // namespace

std::string normalize_website_base_path(std::string_view base) {
    std::string rest(base);
    while (rest.ends_with('/')) rest.pop_back();
    if (!rest.ends_with("/docs")) throw bad_request("docs.websiteBasePathInvalid");
    rest.resize(rest.size() - std::string_view("docs").size());
    return rest;
}

DocsExportArchive build_docs_export_site(const AppState& state, const DocsExportSettings& settings,
                                         const BuildOptions& options) {
    BuildFolder folder;
    const fs::path site = folder.path() / "site";
    RenderRequest render;
    render.product_id = settings.product_id;
    render.language = settings.language;
    render.theme = settings.default_theme;
    render.base_path = settings.base_path;
    render.progress = options.progress;
    render.stopped = options.stopped;
    render.timeout = options.runner_timeout;
    unsigned packaging_start = 35;
    if (!settings.include_website) {
        render.out_dir = site;
    } else {
        const auto product = load_export_product(state, settings.product_id);
        if (!product.has_website) throw bad_request("docs.websiteDisabled");
        render.home_href = normalize_website_base_path(settings.base_path);
        render.out_dir = site / "docs";
        packaging_start = 45;
    }
    RenderResult rendered = render_docs_with_runner(state, render);
    if (settings.include_website) {
        logger(kLogTarget)->info("website pages are not exported yet; the archive holds the docs product_id={}",
                                 settings.product_id);
    }
    options.progress.report(DocsExportStage::packaging, packaging_start);
    std::optional<ZipProgress> zip_progress;
    if (options.progress.service != nullptr) zip_progress = ZipProgress{options.progress, packaging_start, 85};
    auto bytes = write_folder_zip(site, zip_progress);
    return {docs_archive_file_name(rendered.product.name), std::move(bytes)};
}

void run_docs_export_job(const AppState& state, DocsExportService& service, const std::string& job_id,
                         const DocsExportSettings& settings, std::chrono::milliseconds runner_timeout) {
    std::optional<CancellationToken> token;
    if (state.tasks) token = state.tasks->register_task(kTaskKind, job_id);
    service.mark_running(job_id);
    try {
        BuildOptions options;
        options.progress = {&service, job_id};
        if (token) options.stopped = [token] { return token->is_cancelled(); };
        options.runner_timeout = runner_timeout;
        service.complete(job_id, build_docs_export_site(state, settings, options));
    } catch (...) {
        service.fail(job_id, error_from_exception(std::current_exception()));
    }
    if (token) state.tasks->finish(kTaskKind, job_id, *token);
}

DocsExportJobView start_docs_export(const std::shared_ptr<DocsExportService>& service, const AppState& state,
                                    const DocsExportSettings& settings) {
    const DocsExportJobView view = service->create_job(settings);
    const auto executor = service->executor();
    const bool queued = executor && executor->post([state, service, job_id = view.id, settings] {
        run_docs_export_job(state, *service, job_id, settings);
    });
    if (!queued) service->fail(view.id, internal_error_from("docs export could not be queued"));
    return view;
}

}  // namespace qorva::docs_export
