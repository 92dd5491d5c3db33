// The lanes of the requests that read or write a product's folders
// (WorkGate). A folder may sit on a network share that stops answering, and
// a thread inside such a read cannot be ended: the requests into one file
// system hold only a few workers at once, so one hung share stalls nothing
// else, however many products lie on it. The lane is the folder's file
// system as FolderDevices tells it from memory; a product it does not know
// (yet) has a lane of its own.
//
// Every route that reaches a product's folders names one of these (the
// route table test walks the routes and checks it).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "http/json_body.hpp"
#include "http/route_table.hpp"
#include "services/products/folders/folder_devices.hpp"

namespace qorva {

inline constexpr const char* kDocsFolderBusyCode = "docs.folderBusy";
inline constexpr const char* kProjectFolderBusyCode = "project.folderBusy";

// The lane of `folder` of the product whose id is the path parameter
// `param`; `tail`, when set, names the parameter that holds the file's path
// below the folder (the preview's), so a share mounted inside a local
// folder is a lane of its own.
inline std::shared_ptr<const WorkGate> product_folder_gate(FolderDevices::Folder folder, std::string param = "id",
                                                           std::string tail = {}) {
    auto key = [folder, param = std::move(param), tail = std::move(tail)](
                   const AppState& state, const PathParams& params,
                   std::string_view) -> std::optional<std::string> {
        const auto id = id_param(params, param);
        if (!id) return std::nullopt;
        std::string_view below;
        if (!tail.empty()) {
            if (const auto found = params.find(tail); found != params.end()) below = found->second;
        }
        if (auto lane = folder_devices(state).lane(*id, folder, below)) return lane;
        return "product:" + std::to_string(*id);
    };
    return std::make_shared<const WorkGate>(WorkGate{
        .key = std::move(key),
        .busy_code = folder == FolderDevices::Folder::docs ? kDocsFolderBusyCode : kProjectFolderBusyCode});
}

// The product's docs folder.
inline std::shared_ptr<const WorkGate> docs_folder_gate(std::string param = "id", std::string tail = {}) {
    return product_folder_gate(FolderDevices::Folder::docs, std::move(param), std::move(tail));
}

// The product's project folder (its root, which holds its material).
inline std::shared_ptr<const WorkGate> project_folder_gate(std::string param = "id") {
    return product_folder_gate(FolderDevices::Folder::project, std::move(param));
}

// A folder the request names in its query parameter "path" (not a
// product's): the lane of the file system the path lies on by the mount
// table, one lane for the paths it cannot place.
// Requests that name their folder in the body share the lane of the paths
// it cannot place.
inline std::shared_ptr<const WorkGate> named_folder_gate() {
    auto key = [](const AppState& state, const PathParams&,
                  std::string_view query) -> std::optional<std::string> {
        // The first "path" of the query, as the handler reads it; a repeat
        // the handler refuses costs nothing here.
        for (std::size_t at = 0; at <= query.size();) {
            const auto amp = query.find('&', at);
            const auto pair = query.substr(at, amp == std::string_view::npos ? std::string_view::npos : amp - at);
            if (pair.starts_with("path=")) {
                if (const auto path = percent_decode(pair.substr(5), true)) {
                    if (auto lane = folder_devices(state).lane_of_path(*path)) return lane;
                }
                break;
            }
            if (amp == std::string_view::npos) break;
            at = amp + 1;
        }
        return std::string("fs:named");
    };
    return std::make_shared<const WorkGate>(WorkGate{.key = std::move(key), .busy_code = kProjectFolderBusyCode});
}

}  // namespace qorva
