// Starts the stand-in tools download server over a test's folder.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fakes/listening_fake.hpp"

namespace qorva::testing {

class FakeToolsCdn {
public:
    // Serves `root`; waits until the server listens.
    explicit FakeToolsCdn(std::filesystem::path root);
    ~FakeToolsCdn();

    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path = "") const;
    // Request targets seen so far, query included.
    std::vector<std::string> requests() const;

private:
    std::filesystem::path root_;
    ListeningFake fake_;
};

// One entry of a test archive; `mode` is a Unix mode (0 leaves the entry without one).
// Named apart from shared/zip_fixture.hpp's ZipEntry: both reach one test
// program, where two types of one name would silently share one write function.
struct ToolArchiveEntry {
    std::string name;
    std::string content;
    unsigned mode = 0100644;
};
void write_tool_archive(const std::filesystem::path& path, const std::vector<ToolArchiveEntry>& entries);
std::string sha256_hex_of_file(const std::filesystem::path& path);

}  // namespace qorva::testing
