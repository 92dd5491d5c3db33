// Small helpers shared by the tests: real temporary folders, environment
// guards, free loopback ports and paths of built programs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qorva::testing {

// A fresh folder under the system temp folder, removed with its content on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Sets (or unsets, with nullopt) an environment variable and restores the
// previous value on destruction.
class EnvGuard {
public:
    EnvGuard(std::string name, std::optional<std::string> value);
    ~EnvGuard();
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
unsigned short free_loopback_port();

void write_text_file(const std::filesystem::path& path, const std::string& content);
std::string read_text_file(const std::filesystem::path& path);

// Path of a program built in this tree (for example "qorva" or a fake).
std::filesystem::path built_program(const std::string& relative);

}  // namespace qorva::testing
