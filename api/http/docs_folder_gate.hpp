// The gate of the requests that read a product's docs folder (WorkGate).
// The folder may sit on a network share that stops answering, and a thread
// inside such a read cannot be ended: one product's requests hold only a
// few workers at once, so its hung folder stalls nothing else.
#pragma once

#include <memory>
#include <string>

#include "http/route_table.hpp"

namespace qorva {

// `param` is the path parameter that holds the product's id; every route of
// one product shares the gate, whatever its parameter is called.
inline std::shared_ptr<const WorkGate> docs_folder_gate(std::string param = "id") {
    return gate_by_id("docs", std::move(param), "docs.folderBusy");
}

}  // namespace qorva
