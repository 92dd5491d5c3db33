/*
 * Creates the demo product, or returns the one already registered for the demo folder. Under one
 * lock, create_demo_project looks the folder up in the database, and only when no row exists
 * downloads the archive into memory, unpacks it in a staging folder, moves the result into
 * "projects" and registers it. Two clean-up records cover failures: StagingFolder removes the
 * staging tree on every exit by return or exception, and PlacedEntries undoes just the moves this
 * request made.
 */
#include "services/demo/demo_project.hpp"

#include <atomic>
#include <charconv>
#include <chrono>
#include <mutex>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "config/config.hpp"
#include "db/pool.hpp"
#include "db/row.hpp"
#include "core/app_state.hpp"
#include "core/error.hpp"
#include "services/demo/demo_archive.hpp"
#include "services/llm/outbound_http.hpp"
#include "db/with_connection.hpp"
#include "services/products/create_product.hpp"
#include "core/text.hpp"

namespace qorva {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kArchiveName = "local-practice-software-testing.zip";
constexpr std::string_view kDemoAccessUrl = "https://demo.qorva.app/local-practice-software-testing/";
constexpr std::chrono::seconds kDownloadTimeout{300};
constexpr std::uint64_t kMaxArchiveBytes = 256ull * 1024 * 1024;

// Demo requests share one folder; one at a time keeps a failing request
// from removing what another one is placing.
std::mutex& demo_lock() {
    static std::mutex lock;
    return lock;
}

// Surrounding white space is ignored and the match is exact: " zh " and an empty text both give
// "zh-CN", while "EN" is refused.
std::string demo_language(std::string_view raw) {
    const std::string_view locale = trim_white_space(raw);
    if (locale.empty() || locale == "zh-CN" || locale == "zh") return "zh-CN";
    if (locale == "en") return "en";
    throw bad_request("demo.invalidLocale");
}

// Finds the row by the exact text of its root path, so target must be built the same way as the
// path stored at creation. Deleted rows do not count, and a demo that was deleted can be created
// again.
std::optional<db::ProductRow> existing_demo(const AppState& state, const std::string& target) {
    return with_internal_errors([&]() -> std::optional<db::ProductRow> {
        auto connection = state.db->acquire();
        auto rows = db::select_rows<db::ProductRow>(*connection, "WHERE root_path = ? AND deleted = 0 LIMIT 1", {target});
        if (rows.empty()) return std::nullopt;
        return std::move(rows.front());
    });
}

std::optional<std::uint64_t> declared_length(const OutboundResponse& head) {
    for (const auto& [name, value] : head.headers) {
        if (text::ascii_lower(name) != "content-length") continue;
        std::uint64_t length = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
        // The whole value must be a number: "1024" is used, "1024 bytes" is not. An unusable
        // header counts as no declared length, and the cap is then enforced chunk by chunk.
        if (error == std::errc() && end == value.data() + value.size()) return length;
    }
    return std::nullopt;
}

std::string download_archive(const AppState& state) {
    const std::string url = state.config->cdn_base_url + "/demo/" + std::string(kArchiveName);
    std::unique_ptr<OutboundHttpClient> client;
    try {
        // Built outside the send below so that a failure to set up the client is an internal error
        // and not a failed download.
        client = std::make_unique<OutboundHttpClient>(kDownloadTimeout);
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }
    std::string body;
    // Set by the callbacks and read after send; it tells a stop for size from other failures.
    bool too_large = false;
    std::uint16_t status = 0;
    OutboundRequest request;
    request.url = url;
    request.on_head = [&](const OutboundResponse& head) {
        status = head.status;
        // An error reply's body is of no use, so the transfer stops at the head.
        if (head.status >= 400) return false;
        // A declared size over the cap is refused before any of the body is read.
        const auto length = declared_length(head);
        too_large = length && *length > kMaxArchiveBytes;
        return !too_large;
    };
    request.on_body_chunk = [&](std::string_view chunk) {
        // body never exceeds the cap, so the subtraction cannot wrap, and the check runs before
        // the append. With 10 bytes of room left, a chunk of 10 is kept and one of 11 stops the
        // download.
        if (chunk.size() > kMaxArchiveBytes - body.size()) {
            too_large = true;
            return false;
        }
        body.append(chunk);
        return true;
    };
    try {
        const auto response = client->send(request);
        status = response.status;
    } catch (const OutboundFailure& failure) {
        // A callback that stops the transfer may surface as a failure, so the size flag is tested
        // first; otherwise an oversized archive would be reported as a failed download.
        if (too_large) throw bad_request("demo.tooLarge");
        throw bad_gateway_with_detail("demo.downloadFailed", failure.what());
    }
    if (too_large) throw bad_request("demo.tooLarge");
    // Status 0 means no head was seen.
    if (status >= 400 || status == 0) throw bad_gateway("demo.downloadFailed");
    return body;
}

// What this request put into "projects"; only that is ever removed.
struct PlacedEntries {
    std::vector<fs::path> paths;
    // Removal errors are ignored because this runs while another exception is being handled, and
    // that one should reach the caller.
    void remove() {
        for (const auto& path : paths) {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
        paths.clear();
    }
};

struct StagingFolder {
    fs::path path;
    // Uses the error_code form since a destructor must not throw.
    ~StagingFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

fs::path fresh_staging(const fs::path& projects) {
    static std::atomic<std::uint64_t> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The staging folder lies inside "projects", so moving entries out of it is a rename
        // between neighbouring folders and not a copy.
        const fs::path candidate =
            projects / (".demo-staging-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
        std::error_code ec;
        // create_directory returns false without an error when the folder already exists, for
        // instance one left by an earlier process with the same id; the next counter value is then
        // tried.
        if (fs::create_directory(candidate, ec)) return candidate;
        if (ec) throw internal_error_from(ec.message());
    }
    throw internal_error_from("no fresh staging folder");
}

// Moves the unpacked tree into "projects" without replacing anything there:
// one top-level folder becomes <projects>/<name> (an existing real folder of
// that name is used as it is); otherwise each absent entry is moved and the
// root is "projects" itself.
fs::path place_demo(const fs::path& staging, const fs::path& projects, const std::vector<std::string>& names,
                    PlacedEntries& placed) {
    std::error_code ec;
    const fs::path staged_root = demo_project_root(staging, names);
    if (staged_root != staging) {
        const fs::path target = projects / staged_root.filename();
        const auto status = fs::symlink_status(target, ec);
        if (!fs::exists(status)) {
            fs::rename(staged_root, target, ec);
            if (ec) throw internal_error_from(ec.message());
            placed.paths.push_back(target);
            return target;
        }
        // The folder was there before this request, so it is not recorded in placed and a later
        // failure leaves it alone.
        if (fs::is_directory(status)) return target;
        throw internal_error_from("the demo folder's name is taken by something that is not a folder");
    }
    for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path target = projects / it->path().filename();
        if (fs::exists(fs::symlink_status(target))) continue;
        // Kept apart from ec, which belongs to the iteration.
        std::error_code move_error;
        fs::rename(it->path(), target, move_error);
        if (move_error) throw internal_error_from(move_error.message());
        // Recorded right after each move, so a failure on the third entry still lets the caller
        // undo the first two.
        placed.paths.push_back(target);
    }
    // A failed increment also ends the loop, so only this check tells an error from a finished
    // listing.
    if (ec) throw internal_error_from(ec.message());
    return projects;
}

}  // namespace

ProductView create_demo_project(const AppState& state, std::string_view locale) {
    // Checked before the lock, so a bad locale fails at once even while another request is
    // downloading.
    const std::string language = demo_language(locale);
    std::lock_guard lock(demo_lock());

    // The lookup and the creation both use the canonical text of the folder.
    fs::path projects;
    try {
        // canonical needs an existing path, so the folder is created first.
        fs::create_directories(state.config->workdir / "projects");
        projects = fs::canonical(state.config->workdir / "projects");
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }
    const std::string target = text::lossy((projects / std::string(kDemoProjectName)).native());
    if (auto row = existing_demo(state, target)) return product_view_from_model(std::move(*row));

    std::string archive = download_archive(state);
    // From here on the staging tree is removed by the destructor, also after success, when it may
    // still hold entries that were skipped.
    StagingFolder staging{fresh_staging(projects)};
    std::vector<std::string> names = extract_demo_archive(archive, staging.path);
    // Swapping with an empty string releases the archive's memory, up to 256 MiB, before the
    // product is created.
    std::string().swap(archive);

    PlacedEntries placed;
    fs::path root;
    try {
        root = place_demo(staging.path, projects, names, placed);
    } catch (...) {
        // place_demo may throw after some moves, and placed already lists them.
        placed.remove();
        throw;
    }

    ProductInput input;
    input.name = std::string(kDemoProjectName);
    input.access_url = std::string(kDemoAccessUrl);
    input.environment = "staging";
    input.document_language = language;
    input.root_path = text::lossy(root.native());
    input.project_type = ProjectType::Web;
    input.has_website = true;
    try {
        return create_product(state, std::move(input), NameRule::BuiltIn);
    } catch (...) {
        // Without a product the moved files would stay behind with nothing pointing to them. A
        // folder that existed earlier is not in the list and stays.
        placed.remove();
        throw;
    }
}

}  // namespace qorva
