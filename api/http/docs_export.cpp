#include "api/http/docs_export.hpp"

#include "api/http/docs_folder_gate.hpp"

#include <algorithm>
#include <atomic>
#include <memory>

#include "config/config.hpp"
#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/client_hangup.hpp"
#include "core/log.hpp"
#include "core/open_file.hpp"
#include "http/json_body.hpp"
#include "http/query_record.hpp"
#include "http/static_files.hpp"
#include "services/docs_export/build.hpp"
#include "services/docs_export/export_folder.hpp"
#include "services/docs_export/jobs.hpp"
#include "services/docs_export/options.hpp"
#include "services/docs_export/preview.hpp"
#include "services/docs_store/layout.hpp"

namespace qorva {
namespace {

using docs_export::DocsExportInput;
using docs_export::DocsExportService;

// An object, or an array of the four values in member order; values left
// off the end of the array are absent, like null ones.
DocsExportInput read_export_start_input(const HttpRequest& request) {
    return decode_json_body(request, [](const Json& body) {
        const RecordReader reader(body, "DocsExportStartInput", {"language", "basePath", "defaultTheme", "includeWebsite"},
                                  {}, ArrayForm::leading);
        return DocsExportInput{reader.optional<std::string>("language"), reader.optional<std::string>("basePath"),
                               reader.optional<std::string>("defaultTheme"), reader.optional<bool>("includeWebsite")};
    });
}

std::shared_ptr<DocsExportService> export_service(const AppState& state) {
    auto service = docs_export::docs_export_service(state);
    if (!service) throw internal_error_from("docs export service missing");
    return service;
}

std::string percent_encode_all(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        }
    }
    return out;
}

HttpResponse start_docs_export_handler(const AppState& state, HttpRequest& request) {
    const std::int64_t product_id = path_param_i64(request, "id");
    const auto input = read_export_start_input(request);
    return json_response(docs_export::start_docs_export(export_service(state), state, product_id, input).to_json(), 202);
}

HttpResponse get_docs_export_handler(const AppState& state, HttpRequest& request) {
    const auto view = export_service(state)->get_job(path_param_i64(request, "id"), path_param(request, "export_id"));
    return json_response(view.to_json());
}

HttpResponse download_docs_export_archive(const AppState& state, HttpRequest& request) {
    auto archive = export_service(state)->archive(path_param_i64(request, "id"), path_param(request, "export_id"));
    return zip_attachment_response(archive.file_name, std::move(archive.file));
}

// How many direct downloads wait for a slot at once. Each holds its
// connection, a descriptor: past this many a download is told at once to
// come back, so that a crowd of them never takes the descriptors that
// accepting the next connection needs.
constexpr std::size_t kMaxWaitingDownloads = 256;

// The downloads waiting now: the feature's slot of the application state.
struct WaitingDownloads {
    std::atomic<std::size_t> count{0};
};

// One download's place among the waiting ones, given back once: when its
// turn comes, when it leaves the line, or with the answer at the latest.
class WaitingSeat {
public:
    explicit WaitingSeat(WaitingDownloads& line) : line_(line) {}
    ~WaitingSeat() { leave(); }
    WaitingSeat(const WaitingSeat&) = delete;
    WaitingSeat& operator=(const WaitingSeat&) = delete;
    void leave() {
        if (!left_.exchange(true)) line_.count.fetch_sub(1);
    }

private:
    WaitingDownloads& line_;
    std::atomic<bool> left_{false};
};

// The archive built at once on one of the export slots. While its slots are
// busy the request waits for its turn without a worker (AnswerWait), until
// their line has stood still for kDirectExportSlotWait; a client that hangs up meanwhile leaves the line,
// and the slot it would have had goes to the next export. Past
// kMaxWaitingDownloads waiting it is answered 503 "docs.exportQueueFull" at
// once.
HttpResponse download_docs_now(const AppState& state, HttpRequest& request) {
    const std::int64_t product_id = path_param_i64(request, "id");
    const QueryRecord query(request.query, {"lang"});
    DocsExportInput input;
    input.language = query.text("lang");
    const auto download =
        std::make_shared<const docs_export::DocsDownload>(docs_export::queue_docs_download(export_service(state), state, product_id, input));
    std::shared_ptr<WaitingSeat> seat;
    if (!download->turn->given()) {
        auto& line = make_feature_state<WaitingDownloads>(state);
        if (line.count.fetch_add(1) >= kMaxWaitingDownloads) {
            line.count.fetch_sub(1);
            download->turn->abandon();
            logger(docs_export::kLogTarget)
                ->warn("docs export download refused: {} downloads wait already product_id={}", kMaxWaitingDownloads,
                       product_id);
            throw ApiError(503, "docs.exportQueueFull").with_retry_after(5);
        }
        seat = std::make_shared<WaitingSeat>(line);
    }
    auto build = [state, download, seat]() -> HttpResponse {
        if (seat) seat->leave();
        // A client that hangs up ends the runner instead of leaving it to run out its time.
        docs_export::BuildOptions options;
        if (auto hangup = current_request_hangup()) options.stopped = [hangup] { return hangup->load(); };
        auto archive = docs_export::build_docs_download(state, *download, options);
        return zip_attachment_response(archive.file_name, std::move(archive.file));
    };
    if (download->turn->given()) return build();
    HttpResponse waiting;
    waiting.wait = std::make_shared<AnswerWait>(AnswerWait{
        .start = [turn = download->turn](std::function<void()> ready) { turn->when_given(std::move(ready)); },
        .abandon =
            [turn = download->turn, product_id, seat] {
                seat->leave();
                turn->abandon();
                logger(docs_export::kLogTarget)
                    ->info("docs export download left the line: its client hung up product_id={}", product_id);
            },
        .then = std::move(build),
        .limit = docs_export::kDirectExportSlotWait,
        .until = [turn = download->turn] { return turn->wait_over(); }});
    return waiting;
}

HttpResponse from_preview_answer(docs_export::PreviewAnswer answer) {
    HttpResponse response;
    response.status = answer.status;
    response.body = std::move(answer.body);
    response.body_open_file = std::move(answer.file);
    response.body_shared = std::move(answer.text);
    response.set_header("Content-Type", std::move(answer.content_type));
    for (auto& [name, value] : answer.headers) response.set_header(std::move(name), std::move(value));
    return response;
}

std::optional<std::string_view> header_value(const HttpRequest& request, std::string_view name) {
    const auto it = request.headers.find(name);
    if (it == request.headers.end()) return std::nullopt;
    return std::string_view(it->second);
}

docs_export::PreviewRequest preview_request(const HttpRequest& request) {
    return {.forwarded_proto = header_value(request, "x-forwarded-proto"), .host = header_value(request, "host")};
}

std::string_view without_slashes(std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    return path;
}

bool is_blog_path(std::string_view path) { return path == "blog" || path.starts_with("blog/"); }

// The product id segment: an optional sign and decimal digits within the
// signed 64-bit range; anything else is an interface route.
HttpResponse preview(const AppState& state, docs_export::PreviewCaches& caches, HttpRequest& request,
                     std::string_view path) {
    const auto id = docs_store::parse_signed_decimal(path_param(request, "product_id"));
    const auto ui_root = state.config ? state.config->ui_root : std::nullopt;
    if (!id) return serve_ui_file(ui_root, request.target, request.header("host"));
    path = without_slashes(path);
    if (is_blog_path(path)) return serve_ui_file(ui_root, "/preview/", request.header("host"));
    return from_preview_answer(docs_export::serve_docs_preview(state, caches, *id, path, preview_request(request)));
}

// A file of a product's docs root answered on the I/O thread; the
// interface's pages, and whatever needs more, go to a worker.
std::optional<HttpResponse> preview_at_once(const AppState& state, docs_export::PreviewCaches& caches,
                                            HttpRequest& request, std::string_view path) {
    const auto id = docs_store::parse_signed_decimal(path_param(request, "product_id"));
    path = without_slashes(path);
    if (!id || is_blog_path(path)) return std::nullopt;
    auto answer = docs_export::serve_docs_preview_at_once(state, caches, *id, path, preview_request(request));
    if (!answer) return std::nullopt;
    return from_preview_answer(std::move(*answer));
}

}  // namespace

HttpResponse zip_attachment_response(const std::string& file_name,
                                     std::shared_ptr<const docs_export::ArchiveFile> file) {
    if (!file) throw not_found("docs.exportNotFound");
    // Opened here, so a file that cannot be read is a 500 before anything is sent.
    auto opened = OpenFile::open(file->path);
    if (!opened) throw internal_error_from("cannot open the archive " + file->path.string());
    HttpResponse response;
    response.status = 200;
    response.set_header("Content-Type", "application/zip");
    std::string disposition = "attachment; filename=\"qorva-docs.zip\"; filename*=UTF-8''" + percent_encode_all(file_name);
    // Every byte outside letters and digits is encoded, so the value always
    // stays a valid header; the plain form covers the impossible case anyway.
    if (std::any_of(disposition.begin(), disposition.end(),
                    [](char c) { return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F; })) {
        disposition = "attachment; filename=\"qorva-docs.zip\"";
    }
    response.set_header("Content-Disposition", disposition);
    response.set_header("Cache-Control", "no-store");
    // Sent as a file answer, so it carries its Content-Length and the browser
    // shows how far a large download has come. The answer's hold on the file
    // keeps the archive as well: it stays until the answer is done.
    struct Held {
        std::shared_ptr<const docs_export::ArchiveFile> archive;
        std::shared_ptr<const OpenFile> opened;
    };
    auto held = std::make_shared<const Held>(Held{std::move(file), opened});
    response.body_open_file = std::shared_ptr<const OpenFile>(held, held->opened.get());
    return response;
}

void register_docs_export_routes(RouteTable& routes) {
    // The export reads the docs folder in its job, on a slot of its own,
    // never inside these requests: a lane held across a build would stop
    // every other folder of its file system for as long.
    routes.post("/products/{id}/docs/exports", start_docs_export_handler);
    routes.get("/products/{id}/docs/exports/{export_id}", get_docs_export_handler);
    routes.get("/products/{id}/docs/exports/{export_id}/archive", download_docs_export_archive);
    routes.get("/products/{id}/docs/export", download_docs_now);
}

void register_docs_preview_routes(RouteTable& site_routes) {
    const Handler root = [](const AppState& state, HttpRequest& request) {
        return preview(state, docs_export::preview_caches(state), request, "");
    };
    // What needs a worker waits for its turn in the product's docs folder.
    // A file's lane is the file system it lies on, so a share mounted inside
    // a local docs folder holds up its own files only.
    const auto docs_folder = docs_folder_gate("product_id");
    const auto docs_file = docs_folder_gate("product_id", "path");
    site_routes.get("/preview/{product_id}", root, {.gate = docs_folder});
    site_routes.get("/preview/{product_id}/", root, {.gate = docs_folder});
    // A file is mostly answered at once, on the I/O thread, as a static file
    // server answers it: the hand-over to a worker and back cost more than
    // the answer.
    site_routes.get(
        "/preview/{product_id}/{*path}",
        [](const AppState& state, HttpRequest& request) {
            return preview(state, docs_export::preview_caches(state), request, path_param(request, "path"));
        },
        {.at_once = [](const AppState& state, HttpRequest& request) {
             return preview_at_once(state, docs_export::preview_caches(state), request, path_param(request, "path"));
         },
         .gate = docs_file});
}

}  // namespace qorva
