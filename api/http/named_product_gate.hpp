// The folder lanes of routes whose path names no product: the product is
// named in the request's JSON body ("productId", or the first member of
// the record written as an array), or by a record the server holds in
// memory (a context session). The lane is the product's folder's, as for
// the routes of api/http/docs_folder_gate.hpp; a request whose product
// cannot be told waits in one lane of its own kind, and is answered its
// error there without entering a folder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "http/json_body.hpp"
#include "http/route_table.hpp"
#include "services/products/folders/folder_devices.hpp"

namespace qorva {

// Tells the product a request names, from memory only (no file, no
// database, no lock held across a wait).
using ProductOfRequest =
    std::function<std::optional<std::int64_t>(const AppState& state, const PathParams& params, std::string_view body)>;

// The id a JSON body names as "productId" (or as the first member of the
// record written as an array); nothing for a body that names none.
inline std::optional<std::int64_t> body_product_id(std::string_view body) {
    if (body.empty()) return std::nullopt;
    try {
        const Json value = parse_json_strict(body);
        if (value.is_array() && !value.empty()) return json_value_as<std::int64_t>(value[0], "[0]");
        if (!value.is_object()) return std::nullopt;
        const auto member = value.find("productId");
        if (member == value.end()) return std::nullopt;
        return json_value_as<std::int64_t>(*member, "productId");
    } catch (const std::exception&) {
        return std::nullopt;  // the handler answers the body's fault
    }
}

// The id the query names as "productId" (decoded as the handler decodes
// it); nothing when it names none (the handler answers that), or names it
// twice.
inline std::optional<std::int64_t> query_product_id(std::string_view query) {
    std::optional<std::int64_t> found;
    for (std::size_t at = 0; at <= query.size();) {
        const auto amp = query.find('&', at);
        const auto pair = query.substr(at, amp == std::string_view::npos ? std::string_view::npos : amp - at);
        if (pair.starts_with("productId=")) {
            if (found) return std::nullopt;
            const auto text = percent_decode(pair.substr(10), true);
            if (!text) return std::nullopt;
            const auto id = id_param(PathParams{{"id", *text}}, "id");
            if (!id) return std::nullopt;
            found = id;
        }
        if (amp == std::string_view::npos) break;
        at = amp + 1;
    }
    return found;
}

// The lane of `folder` of product `id`; one lane of the folder's kind for
// a request whose product cannot be told.
inline std::string named_product_lane(const AppState& state, FolderDevices::Folder folder,
                                      std::optional<std::int64_t> id) {
    const bool docs = folder == FolderDevices::Folder::docs;
    if (!id) return docs ? "product:unplaced-docs" : "product:unplaced-project";
    if (auto known = folder_devices(state).lane(*id, folder)) return *known;
    return "product:" + std::to_string(*id);
}

inline const char* folder_busy_code(FolderDevices::Folder folder) {
    return folder == FolderDevices::Folder::docs ? "docs.folderBusy" : "project.folderBusy";
}

// The lane of `folder` of the product `product` tells, from the path and
// the body.
inline std::shared_ptr<const WorkGate> named_product_folder_gate(FolderDevices::Folder folder,
                                                                 ProductOfRequest product) {
    auto lane = [folder, product = std::move(product)](const AppState& state, const PathParams& params,
                                                      std::string_view,
                                                      std::string_view body) -> std::optional<std::string> {
        return named_product_lane(state, folder, product(state, params, body));
    };
    return std::make_shared<const WorkGate>(WorkGate{
        .key = [lane](const AppState& state, const PathParams& params,
                      std::string_view query) -> std::optional<std::string> { return lane(state, params, query, {}); },
        .body_key = lane,
        .busy_code = folder_busy_code(folder)});
}

// The docs folder of the product the query names.
inline std::shared_ptr<const WorkGate> query_docs_folder_gate() {
    return std::make_shared<const WorkGate>(WorkGate{
        .key = [](const AppState& state, const PathParams&, std::string_view query) -> std::optional<std::string> {
            return named_product_lane(state, FolderDevices::Folder::docs, query_product_id(query));
        },
        .busy_code = folder_busy_code(FolderDevices::Folder::docs)});
}

// The docs folder of the product the body names.
inline std::shared_ptr<const WorkGate> body_docs_folder_gate() {
    return named_product_folder_gate(FolderDevices::Folder::docs,
                                     [](const AppState&, const PathParams&, std::string_view body) {
                                         return body_product_id(body);
                                     });
}

// The docs folder of the product a record in memory names (a chapter
// generation's session, ProductOfRequest). A request it names none for
// reads no folder (it is answered from memory), and all such share one lane
// of their own, so that one let in as its record appears holds no other
// product's lane.
inline std::shared_ptr<const WorkGate> recorded_docs_folder_gate(ProductOfRequest product) {
    return std::make_shared<const WorkGate>(WorkGate{
        .key = [product = std::move(product)](const AppState& state, const PathParams& params,
                                              std::string_view) -> std::optional<std::string> {
            const auto id = product(state, params, {});
            if (!id) return std::string("docs:unrecorded");
            return named_product_lane(state, FolderDevices::Folder::docs, id);
        },
        .busy_code = folder_busy_code(FolderDevices::Folder::docs)});
}

}  // namespace qorva
