#include "services/packages/package_storage.hpp"

#include <chrono>
#include <climits>
#include <ctime>
#include <fstream>
#include <system_error>

#include "db/pool.hpp"
#include "db/row.hpp"
#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "db/with_connection.hpp"
#include "formats/install_package.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"

namespace qorva {
namespace fs = std::filesystem;

namespace {

std::string lower_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string() : text::ascii_lower(name.substr(dot + 1));
}

std::string local_stamp() {
    const auto now = std::chrono::system_clock::now();
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, "-%03d", static_cast<int>(millis));
    return local_time_text(now, "%Y%m%d-%H%M%S") + suffix;
}

// Streams the staged file once for its size, digest and first bytes.
StagedFileFacts read_staged_facts(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw internal_error_from("cannot open the staged package");
    StagedFileFacts facts;
    Sha256 hash;
    std::string buffer(64 * 1024, '\0');
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) break;
        const std::string_view chunk(buffer.data(), got);
        if (facts.first_bytes.size() < 4) facts.first_bytes += chunk.substr(0, 4 - facts.first_bytes.size());
        hash.update(chunk);
        facts.size += got;
    }
    if (in.bad()) throw internal_error_from("cannot read the staged package");
    facts.sha256 = hash.finish_hex();
    return facts;
}

void mark_deleted(const AppState& state, std::int64_t package_id) {
    try {
        auto connection = state.db->acquire();
        connection->execute("UPDATE project_package SET deleted = 1, updated_at = ? WHERE id = ?",
                            {utc_now_text(), package_id});
    } catch (const std::exception&) {
        // The store fails either way; the rename's error is the one reported.
    }
}

std::optional<std::string> read_identifier(std::string_view platform, const fs::path& package_file,
                                           const std::optional<fs::path>& app_folder) {
    if (platform == "android") return read_apk_package_name(package_file);
    if (platform == "harmonyos") return read_hap_bundle_name(package_file);
    if (platform == "ios") {
        if (auto identifier = read_ios_archive_bundle_id(package_file)) return identifier;
        if (app_folder) return read_info_plist_bundle_identifier(*app_folder);
    }
    return std::nullopt;
}

}  // namespace

Json PackageView::to_json() const {
    Json out = Json::object();
    out["id"] = id;
    out["projectId"] = project_id;
    out["platform"] = platform;
    out["appId"] = app_id ? Json(*app_id) : Json(nullptr);
    out["fileName"] = file_name;
    out["originalFileName"] = original_file_name;
    out["installPath"] = install_path;
    out["sizeBytes"] = size_bytes;
    out["sha256"] = sha256;
    out["createdAt"] = created_at;
    out["lastSelected"] = last_selected;
    return out;
}

std::optional<std::string> package_platform(ProjectType type) {
    switch (type) {
        case ProjectType::Android: return "android";
        case ProjectType::Ios: return "ios";
        case ProjectType::Harmony: return "harmonyos";
        case ProjectType::Web: break;
    }
    return std::nullopt;
}

db::ProductRow load_package_product(db::Connection& connection, std::int64_t product_id) {
    auto rows = db::select_rows<db::ProductRow>(connection, "WHERE id = ? AND deleted = 0", {product_id});
    if (rows.empty()) throw not_found("product.notFound");
    return std::move(rows.front());
}

db::ProjectPackageRow load_package(db::Connection& connection, std::int64_t product_id, std::int64_t package_id) {
    auto rows = db::select_rows<db::ProjectPackageRow>(connection, "WHERE id = ? AND project_id = ? AND deleted = 0",
                                                       {package_id, product_id});
    if (rows.empty()) throw not_found("package.notFound");
    return std::move(rows.front());
}

std::string clean_package_file_name(std::string_view client_name) {
    const auto parts = text::split_keeping_empty(client_name, "/\\");
    std::string_view last = parts.empty() ? std::string_view() : parts.back();
    if (last.empty() || !is_valid_utf8(last)) throw bad_request("package.invalidFileName");
    std::string cleaned(last);
    for (char& c : cleaned) {
        if (c == '\0' || c == '/' || c == ':' || c == '\\') c = '_';
    }
    if (cleaned.empty() || cleaned == "." || cleaned == "..") throw bad_request("package.invalidFileName");
    // The stored name adds a time to this one and must still be a file name here.
    const auto stored_size = stored_package_file_name(cleaned).size();
    if (stored_size > NAME_MAX) {
        logger("qorva::packages")
            ->warn("package file name refused: {} bytes, which make a stored name of {} bytes (at most {})",
                   cleaned.size(), stored_size, NAME_MAX);
        throw bad_request("package.invalidFileName");
    }
    return cleaned;
}

void check_package_extension(ProjectType type, std::string_view cleaned_name) {
    const std::string extension = lower_extension(cleaned_name);
    bool accepted = false;
    switch (type) {
        case ProjectType::Android: accepted = extension == "apk"; break;
        case ProjectType::Ios: accepted = extension == "ipa" || extension == "zip"; break;
        case ProjectType::Harmony: accepted = extension == "hap"; break;
        case ProjectType::Web: break;
    }
    if (!accepted) throw bad_request("package.invalidType").with_field("file");
}

std::string stored_package_file_name(std::string_view cleaned_name) {
    const fs::path name{std::string(cleaned_name)};
    std::string stem = name.stem().native();
    if (stem.empty() || !is_valid_utf8(stem)) stem = "package";
    std::string extension = name.extension().native();
    if (!extension.empty()) extension.erase(0, 1);
    std::string stored = stem + "-" + local_stamp();
    if (!extension.empty()) stored += "." + extension;
    return stored;
}

bool is_zip_archive(std::string_view first_bytes) {
    return first_bytes.size() >= 4 &&
           (first_bytes.starts_with(std::string_view("PK\x03\x04", 4)) || first_bytes.starts_with(std::string_view("PK\x05\x06", 4)));
}

fs::path product_packages_folder(const AppState& state, std::int64_t product_id) {
    return state.data_root / std::to_string(product_id) / "packages";
}

PackageView package_view_from_row(const fs::path& data_root, const db::ProjectPackageRow& row,
                                  std::optional<std::int64_t> last_selected) {
    return {row.id,
            row.project_id,
            row.platform,
            row.app_id,
            row.stored_file_name,
            row.original_file_name,
            text::lossy((data_root / row.install_path).native()),
            row.size_bytes,
            row.sha256,
            row.created_at,
            last_selected && *last_selected == row.id};
}

std::optional<std::string> read_package_app_id(const fs::path& data_root, const db::ProjectPackageRow& row) {
    return read_identifier(row.platform, data_root / row.storage_path, data_root / row.install_path);
}

PackageView store_package(const AppState& state, std::int64_t product_id, std::string_view client_file_name,
                          const fs::path& staging_folder, std::optional<StagedFileFacts> facts) {
    const auto product = with_internal_errors([&] {
        auto connection = state.db->acquire();
        return load_package_product(*connection, product_id);
    });
    const auto type = parse_project_type(product.project_type);
    const auto platform = type ? package_platform(*type) : std::nullopt;
    if (!platform) throw bad_request("package.webUnsupported");
    const std::string cleaned = clean_package_file_name(client_file_name);
    check_package_extension(*type, cleaned);

    const fs::path staged = staging_folder / cleaned;
    std::error_code ec;
    const auto status = fs::symlink_status(staged, ec);
    if (ec || !fs::is_regular_file(status)) throw bad_request("package.fileMissing");
    if (!facts) facts = read_staged_facts(staged);
    if (facts->size == 0) throw bad_request("package.empty");
    if (facts->size > kPackageMaxBytes) throw bad_request("package.tooLarge");
    if (!is_zip_archive(facts->first_bytes)) throw bad_request("package.invalidArchive");

    std::optional<fs::path> app_path;
    if (*platform == "ios") app_path = extract_ios_package(staged, staging_folder / "extracted");
    const std::optional<fs::path> app_folder =
        app_path ? std::optional<fs::path>(staging_folder / "extracted" / *app_path) : std::nullopt;
    const auto app_id = read_identifier(*platform, staged, app_folder);
    const std::string stored_name = stored_package_file_name(cleaned);

    const std::string now = utc_now_text();
    using R = db::ProjectPackageRow;
    db::RowChange<R> row;
    row.set(&R::project_id, product_id)
        .set(&R::platform, *platform)
        .set(&R::app_id, app_id)
        .set(&R::original_file_name, cleaned)
        .set(&R::stored_file_name, stored_name)
        .set(&R::storage_path, std::string())
        .set(&R::install_path, std::string())
        .set(&R::size_bytes, static_cast<std::int64_t>(facts->size))
        .set(&R::sha256, facts->sha256)
        .set(&R::created_at, now)
        .set(&R::updated_at, now);
    const std::int64_t package_id = with_internal_errors([&] {
        auto connection = state.db->acquire();
        return std::get<std::int64_t>(db::insert_row(*connection, row));
    });

    const fs::path packages = product_packages_folder(state, product_id);
    const fs::path package_folder = packages / std::to_string(package_id);
    fs::create_directories(packages, ec);
    if (ec) throw internal_error_from(ec.message());
    fs::rename(staging_folder, package_folder, ec);
    if (ec) {
        mark_deleted(state, package_id);
        throw internal_error_from(ec.message());
    }
    fs::rename(package_folder / cleaned, package_folder / stored_name, ec);
    if (ec) {
        mark_deleted(state, package_id);
        std::error_code ignored;
        fs::remove_all(package_folder, ignored);
        throw internal_error_from(ec.message());
    }

    const std::string prefix = std::to_string(product_id) + "/packages/" + std::to_string(package_id) + "/";
    const std::string storage_path = prefix + stored_name;
    const std::string install_path =
        app_path ? prefix + "extracted/" + text::backslashes_to_slashes(text::lossy(app_path->native())) : storage_path;
    return with_internal_errors([&] {
        auto connection = state.db->acquire();
        connection->execute("UPDATE project_package SET storage_path = ?, install_path = ? WHERE id = ?",
                            {storage_path, install_path, package_id});
        connection->execute("UPDATE project SET last_package_id = ?, updated_at = ? WHERE id = ?",
                            {package_id, utc_now_text(), product_id});
        auto stored = db::find_row<R>(*connection, package_id);
        if (!stored) throw internal_error_from("stored package row vanished");
        return package_view_from_row(state.data_root, *stored, package_id);
    });
}

}  // namespace qorva
