/*
 * Gives tests a download server over a folder, and the helpers to fill that folder with archives
 * and hash them. The server shares the folder with the test: it reads files from there and appends
 * request targets to requests.log, which requests() reads straight from disk. The archive and hash
 * helpers need no running server.
 */
#include "fakes/fake_tools_cdn_client.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <openssl/evp.h>
#include <zip.h>

#include "support/test_support.hpp"

namespace qorva::testing {

// Uses root_ and not root, which has been moved from; this relies on root_ being declared before
// fake_.
FakeToolsCdn::FakeToolsCdn(std::filesystem::path root)
    : root_(std::move(root)), fake_({built_program("tests/fakes/fake_tools_cdn").string(), root_.string()}, "fake tools CDN") {}

FakeToolsCdn::~FakeToolsCdn() = default;

std::string FakeToolsCdn::url(const std::string& path) const { return fake_.url(path); }

std::vector<std::string> FakeToolsCdn::requests() const {
    std::vector<std::string> lines;
    // Before the first request there is no log, the stream fails to open and the list stays empty.
    std::ifstream in(root_ / "requests.log");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void write_tool_archive(const std::filesystem::path& path, const std::vector<ToolArchiveEntry>& entries) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) throw std::runtime_error("cannot create zip");
    for (const auto& entry : entries) {
        zip_int64_t index = -1;
        if (!entry.name.empty() && entry.name.back() == '/') {
            index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_RAW);
        } else {
            // libzip does not copy this buffer and reads it only in zip_close, so the entries must
            // stay alive and unchanged until then.
            zip_source_t* source = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
            index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
            // Stored, so a test can find and damage an entry's bytes.
            if (index >= 0) zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        }
        if (index < 0) throw std::runtime_error(std::string("cannot add ") + entry.name + ": " + zip_strerror(archive));
        if (entry.mode != 0) {
            // The Unix mode sits in the upper 16 bits of the attributes: 0100644 is 0x81A4 and
            // becomes 0x81A40000.
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(entry.mode) << 16);
        }
    }
    if (zip_close(archive) != 0) throw std::runtime_error("cannot write zip");
}

std::string sha256_hex_of_file(const std::filesystem::path& path) {
    const std::string bytes = read_text_file(path);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string text;
    // Two hex digits and the terminating NUL; the byte 10 becomes "0a".
    char byte[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(byte, sizeof byte, "%02x", digest[i]);
        text += byte;
    }
    return text;
}

}  // namespace qorva::testing
