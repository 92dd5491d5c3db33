// Folders, configurations and fake programs shared by the tool tests.
#pragma once

#include <filesystem>
#include <string>

#include "config/config.hpp"
#include "support/test_support.hpp"

namespace qorva::testing {

inline AppConfig tools_test_config(const TempDir& dir, const std::string& cdn = "http://127.0.0.1:9") {
    AppConfig config;
    config.workdir = dir / "work";
    config.data_root = dir / "work" / "data";
    config.cdn_base_url = cdn;
    std::filesystem::create_directories(config.data_root);
    return config;
}

// An executable shell script.
inline std::filesystem::path write_script(const std::filesystem::path& path, const std::string& body) {
    std::filesystem::create_directories(path.parent_path());
    write_text_file(path, "#!/bin/sh\n" + body);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
    return path;
}

// The probe record a runner prints, with the given Node version and protocol.
inline std::string probe_record(const std::string& node_version = "v22.12.0", int protocol = 1,
                                const std::string& arch = "x64") {
    return R"({"runnerVersion":"1.4.0","protocolVersion":)" + std::to_string(protocol) +
           R"(,"dependencies":{"playwrightCore":"1.66.0","agentDevice":"0.9.1"},"node":{"version":")" + node_version +
           R"(","platform":"linux","arch":")" + arch + R"(","modules":"127"}})";
}

// A fake Node: "--version" prints the version; anything else prints `before`
// and then `record` (single-quoted shell text, so no single quotes inside).
inline std::filesystem::path write_fake_node(const std::filesystem::path& path, const std::string& record,
                                             const std::string& before = "") {
    return write_script(path, "if [ \"$1\" = --version ]; then echo v22.12.0; exit 0; fi\n"
                              "echo \"$@\" >> \"$0.args\"\n" +
                                  before + "printf '%s\\n' '" + record + "'\n");
}

// A runner folder with an entry script and a package.json version.
inline std::filesystem::path write_runner(const std::filesystem::path& root, const std::string& entry = "runner.js",
                                          const std::string& version = "1.4.0") {
    std::filesystem::create_directories((root / entry).parent_path());
    write_text_file(root / entry, "// runner\n");
    write_text_file(root / "package.json", R"({"name":"agent-qorva","version":")" + version + R"("})");
    return root;
}

}  // namespace qorva::testing
