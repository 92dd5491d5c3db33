// The answer the browser runner prints when it is probed, read for the
// managed-tools check.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qorva::exploration {

struct RuntimeProbe {
    std::string runner_version;
    std::uint64_t protocol_version = 0;
    struct Dependencies {
        std::string playwright_core;
        std::string agent_device;
        std::string docsify_server_renderer;  // empty when absent
    } dependencies;
    struct Node {
        std::string version;
        std::string platform;
        std::string arch;
        std::string modules;
    } node;
};

// Throws JsonSyntaxError or JsonShapeError.
RuntimeProbe read_runtime_probe(std::string_view text);

}  // namespace qorva::exploration
