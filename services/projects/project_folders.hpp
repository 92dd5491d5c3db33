// A product's project folder: inspecting a folder, opening it as the
// default product, synchronising a product with its folder, and serving
// the folder's images.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "services/products/records/product_view.hpp"
#include "project_folder/evidence_files.hpp"
#include "project_folder/project_inspection.hpp"
#include "project_folder/project_walk.hpp"

namespace qorva {

struct AppState;
class ApiError;

// 400 with the kind's "project.path…" code; the first four kinds name the
// field "rootPath". The detail text is never part of the answer.
ApiError project_path_api_error(const ProjectPathError& error);

// inspect_project_folder with its failures as ApiError.
ProjectInspection inspect_project(std::string_view path);

// {"project": view, "inspection": record}.
struct ProjectOpenAnswer {
    ProductView project;
    ProjectInspection inspection;
    Json to_json() const;
};

// Finds the live product of the inspected root or creates it, and makes it
// the only default product, in one transaction. A new product must find a
// free language slot in its docs folder (409 "project.documentLanguageLimit").
ProductView set_default_project(const AppState& state, const ProjectInspection& inspection);

// inspect_project, then set_default_project.
ProjectOpenAnswer open_project(const AppState& state, std::string_view path);

// Inspects the product's stored folder again and records its kind. Throws
// ApiError: 404 "product.notFound", 400 "project.rootRequired", 400 with the
// path kind's code (no field).
ProjectOpenAnswer sync_project(const AppState& state, std::int64_t product_id);

// An image of the product's folder. Throws ApiError: 404 "product.notFound",
// "project.rootMissing", "project.assetUnavailable".
ProjectImage serve_project_asset(const AppState& state, std::int64_t product_id, std::string_view document_path,
                                 std::string_view asset_path);

}  // namespace qorva
