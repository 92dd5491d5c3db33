/*
 * Streams one uploaded package to disk and hands it to store_package. Control runs from the
 * product check through a fresh staging folder to a read loop that counts, hashes and writes each
 * chunk, so the facts are ready without a second read. Two guards own the resources: one removes
 * the folder, the other closes the descriptor, on every way out.
 */
#include "services/packages/package_upload.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "db/pool.hpp"
#include "core/app_state.hpp"
#include "core/error.hpp"
#include "db/with_connection.hpp"
#include "services/packages/staging_cleanup.hpp"
#include "core/sha256.hpp"

namespace qorva {
namespace fs = std::filesystem;

namespace {

// Shared by all requests of the process; it keeps two names apart when the clock gives both the
// same nanosecond.
std::atomic<std::uint64_t> upload_counter{0};

// Removes the staging folder when the request ends; after a successful
// store it has become the package folder and nothing is left to remove.
struct StagingFolder {
    fs::path path;
    ~StagingFolder() {
        std::error_code ignored;
        // The error_code form reports a failure instead of throwing from a destructor, and a path
        // that no longer exists is no error to it.
        fs::remove_all(path, ignored);
    }
};

fs::path staging_name(const fs::path& packages) {
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    const auto n = upload_counter.fetch_add(1) + 1;
    // The prefix must stay the shared constant, since remove_orphaned_package_staging finds
    // leftovers by it alone.
    return packages / (std::string(kPackageStagingPrefix) + std::to_string(::getpid()) + "-" + std::to_string(nanos) +
                       "-" + std::to_string(n));
}

class StagedFile {
public:
    // O_NOFOLLOW makes the open fail when the name is already a symbolic link, so the bytes cannot
    // land elsewhere.
    explicit StagedFile(const fs::path& path)
        : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644)) {
        if (fd_ < 0) throw internal_error_from(std::error_code(errno, std::generic_category()).message());
    }
    ~StagedFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    // One ::write may take only part of the data, so the loop advances by what was taken; EINTR
    // repeats the same piece.
    void write(const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t written = ::write(fd_, data, size);
            if (written < 0) {
                if (errno == EINTR) continue;
                throw internal_error_from(std::error_code(errno, std::generic_category()).message());
            }
            data += written;
            size -= static_cast<std::size_t>(written);
        }
    }
    void close() {
        const int fd = fd_;
        // Cleared before the call, so that a throw here does not make the destructor close the
        // same number again.
        fd_ = -1;
        if (::close(fd) != 0) throw internal_error_from(std::error_code(errno, std::generic_category()).message());
    }

private:
    int fd_;
};

}  // namespace

PackageView upload_package(const AppState& state, std::int64_t product_id, PackageFileSource& source) {
    const auto product = with_internal_errors([&] {
        auto connection = state.db->acquire();
        return load_package_product(*connection, product_id);
    });
    const auto type = parse_project_type(product.project_type);
    if (!type || !package_platform(*type)) throw bad_request("package.webUnsupported");

    // Declared before the folder is made, so a half-made path is removed too, and before the file,
    // so the descriptor closes first.
    StagingFolder staging{staging_name(product_packages_folder(state, product_id))};
    std::error_code ec;
    fs::create_directories(staging.path, ec);
    if (ec) throw internal_error_from(ec.message());

    const auto file_name = source.find_file();
    if (!file_name) throw bad_request("package.fileMissing");

    const std::string client_name = file_name->value_or("package.bin");
    const std::string cleaned = clean_package_file_name(client_name);
    StagedFile file(staging.path / cleaned);
    StagedFileFacts facts;
    Sha256 hash;
    std::string buffer(256 * 1024, '\0');
    while (true) {
        const std::size_t got = source.read(buffer.data(), buffer.size());
        if (got == 0) break;
        facts.size = got > UINT64_MAX - facts.size ? UINT64_MAX : facts.size + got;
        // Tested before the write: exactly 2 GiB passes, and the chunk that crosses the limit
        // never reaches the disk.
        if (facts.size > kPackageMaxBytes) throw bad_request("package.tooLarge");
        const std::string_view chunk(buffer.data(), got);
        // A read may give fewer than 4 bytes: after reads of 1 and 10 bytes, this takes 1 and then
        // 3.
        if (facts.first_bytes.size() < 4) facts.first_bytes += chunk.substr(0, 4 - facts.first_bytes.size());
        hash.update(chunk);
        file.write(chunk.data(), chunk.size());
    }
    // Closed explicitly so that a late write error stops the upload before a package is recorded.
    file.close();
    facts.sha256 = hash.finish_hex();
    return store_package(state, product_id, client_name, staging.path, std::move(facts));
}

}  // namespace qorva
