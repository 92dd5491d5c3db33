// Install packages of a mobile product: the record the interface sees, the
// file-name rules, and storing a staged upload as a package with its own
// folder under the data root.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "db/product.hpp"
#include "db/project_package.hpp"
#include "core/json.hpp"
#include "services/products/records/product_view.hpp"

namespace qorva {

struct AppState;
namespace db {
class Connection;
}

inline constexpr std::uint64_t kPackageMaxBytes = 2ull * 1024 * 1024 * 1024;

struct PackageView {
    std::int64_t id = 0;
    std::int64_t project_id = 0;
    std::string platform;
    std::optional<std::string> app_id;
    std::string file_name;
    std::string original_file_name;
    std::string install_path;
    std::int64_t size_bytes = 0;
    std::string sha256;
    std::string created_at;
    bool last_selected = false;

    Json to_json() const;
};

// "android", "ios" or "harmonyos" for the mobile project types.
std::optional<std::string> package_platform(ProjectType type);

// Throws ApiError: 404 "product.notFound" / "package.notFound", 500.
db::ProductRow load_package_product(db::Connection& connection, std::int64_t product_id);
db::ProjectPackageRow load_package(db::Connection& connection, std::int64_t product_id, std::int64_t package_id);

// The last path component with NUL, "/", ":" and "\" made "_"; 400
// "package.invalidFileName" when nothing usable is left.
std::string clean_package_file_name(std::string_view client_name);
// 400 "package.invalidType" (field "file") unless the extension fits the type.
void check_package_extension(ProjectType type, std::string_view cleaned_name);
// "<stem>-<local time %Y%m%d-%H%M%S-millis>.<extension as written>".
std::string stored_package_file_name(std::string_view cleaned_name);
// Begins with a ZIP local header or an empty archive's end record.
bool is_zip_archive(std::string_view first_bytes);

PackageView package_view_from_row(const std::filesystem::path& data_root, const db::ProjectPackageRow& row,
                                  std::optional<std::int64_t> last_selected);

// What the upload learnt while it wrote the staged file.
struct StagedFileFacts {
    std::uint64_t size = 0;
    std::string sha256;
    std::string first_bytes;  // up to 4
};

// Checks the staged file, extracts an iOS package, reads the identifier,
// records the package and renames the staging folder into the package's
// folder. Without `facts` the staged file is read (streamed) once for them.
// Throws ApiError.
PackageView store_package(const AppState& state, std::int64_t product_id, std::string_view client_file_name,
                          const std::filesystem::path& staging_folder, std::optional<StagedFileFacts> facts = {});

// The identifier read from the stored files, by the row's platform.
std::optional<std::string> read_package_app_id(const std::filesystem::path& data_root, const db::ProjectPackageRow& row);

// <data root>/<product id>/packages
std::filesystem::path product_packages_folder(const AppState& state, std::int64_t product_id);

}  // namespace qorva
