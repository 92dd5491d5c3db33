// The local server: everything comes from the configuration. One argument,
// "--print-tools-dir", prints the managed tools folder this configuration
// gives (read as start-up reads it, .env included) and exits, so that
// `make run` installs the tools where the server will look for them.
#include <cstdio>
#include <cstring>
#include <exception>

#include "config/config.hpp"
#include "app/startup.hpp"
#include "services/tool_setup/manifest.hpp"

namespace {

int print_tools_dir() {
    try {
        const auto config = qorva::load_server_config();
        std::printf("%s\n", qorva::tools_dir(config).c_str());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "qorva: the configuration cannot be read: %s\n", error.what());
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--print-tools-dir") == 0) return print_tools_dir();
    return qorva::run_server();
}
