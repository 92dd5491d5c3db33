#include "shared/install_package.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <plist/plist.h>
#include <zip.h>

#include "server/error.hpp"
#include "config/config.hpp"
#include "shared/text.hpp"

namespace qorva {
namespace fs = std::filesystem;

namespace {

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
    void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

struct PlistFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};

struct FdCloser {
    int fd = -1;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

[[noreturn]] void fail_system(std::string_view what, int error) {
    throw internal_error_from(std::string(what) + ": " + std::error_code(error, std::generic_category()).message());
}

// Why an archive could not be opened: the file itself, or its ZIP structure.
enum class OpenFailure { None, File, Archive };

Archive open_archive(const fs::path& path, OpenFailure& failure, std::string& detail) {
    failure = OpenFailure::None;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        failure = OpenFailure::File;
        detail = std::error_code(errno, std::generic_category()).message();
        return nullptr;
    }
    int error = 0;
    zip_t* archive = zip_fdopen(fd, ZIP_RDONLY, &error);
    if (archive == nullptr) {
        ::close(fd);  // zip_fdopen keeps the descriptor only on success
        zip_error_t zip_error;
        zip_error_init_with_code(&zip_error, error);
        detail = zip_error_strerror(&zip_error);
        zip_error_fini(&zip_error);
        failure = OpenFailure::Archive;
        return nullptr;
    }
    return Archive(archive);
}

std::uint64_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// libzip hands out entry names with any NUL turned into a space, so the
// central directory is read once more to learn which stored names hold one.
// Gives one flag per entry in directory order, or nothing when the
// directory cannot be read this simply (libzip then has the last word).
std::vector<bool> names_with_nul(const fs::path& path, zip_uint64_t expected_entries) {
    constexpr std::uint64_t kEndRecord = 22;
    constexpr std::uint64_t kMaxDirectory = 512ull * 1024 * 1024;
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    const auto end = in.tellg();
    if (end < 0) return {};
    const std::uint64_t size = static_cast<std::uint64_t>(end);
    const auto read_at = [&](std::uint64_t offset, std::uint64_t length) -> std::optional<std::string> {
        if (offset > size || length > size - offset) return std::nullopt;
        std::string bytes(static_cast<std::size_t>(length), '\0');
        in.seekg(static_cast<std::streamoff>(offset));
        if (!in.read(bytes.data(), static_cast<std::streamsize>(length))) return std::nullopt;
        return bytes;
    };
    const std::uint64_t tail_size = std::min<std::uint64_t>(size, 0xFFFF + kEndRecord);
    const auto tail = read_at(size - tail_size, tail_size);
    if (!tail || tail->size() < kEndRecord) return {};
    const std::size_t record = tail->rfind(std::string_view("PK\x05\x06", 4), tail->size() - kEndRecord);
    if (record == std::string::npos) return {};
    std::uint64_t entries = little_endian(*tail, record + 10, 2);
    std::uint64_t directory_size = little_endian(*tail, record + 12, 4);
    std::uint64_t directory_offset = little_endian(*tail, record + 16, 4);
    if (entries == 0xFFFF || directory_size == 0xFFFFFFFF || directory_offset == 0xFFFFFFFF) {
        if (record < 20 || tail->compare(record - 20, 4, std::string_view("PK\x06\x07", 4)) != 0) return {};
        const auto zip64 = read_at(little_endian(*tail, record - 20 + 8, 8), 56);
        if (!zip64 || zip64->compare(0, 4, std::string_view("PK\x06\x06", 4)) != 0) return {};
        entries = little_endian(*zip64, 32, 8);
        directory_size = little_endian(*zip64, 40, 8);
        directory_offset = little_endian(*zip64, 48, 8);
    }
    if (entries != expected_entries || directory_size > kMaxDirectory) return {};
    const auto directory = read_at(directory_offset, directory_size);
    if (!directory) return {};
    std::vector<bool> flags;
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < entries; ++i) {
        if (directory->size() - at < 46 || directory->compare(at, 4, std::string_view("PK\x01\x02", 4)) != 0) return {};
        const std::size_t name_length = little_endian(*directory, at + 28, 2);
        const std::size_t rest = name_length + little_endian(*directory, at + 30, 2) + little_endian(*directory, at + 32, 2);
        if (directory->size() - at - 46 < rest) return {};
        flags.push_back(std::string_view(*directory).substr(at + 46, name_length).find('\0') != std::string_view::npos);
        at += 46 + rest;
    }
    return flags;
}

std::string raw_entry_name(zip_t* archive, zip_uint64_t index) {
    const char* name = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    return name == nullptr ? std::string() : std::string(name);
}

bool is_folder_entry(std::string_view raw_name) {
    return !raw_name.empty() && (raw_name.back() == '/' || raw_name.back() == '\\');
}

std::string_view top_level_name(std::string_view normalised) {
    std::size_t start = 0;
    while (start < normalised.size()) {
        const std::size_t slash = normalised.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? normalised.size() : slash;
        if (end > start) return normalised.substr(start, end - start);
        start = end + 1;
    }
    return {};
}

bool is_app_folder_name(std::string_view name) { return name.size() > 3 && name.ends_with(".app"); }

std::uint64_t declared_size(zip_t* archive, zip_uint64_t index) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) return 0;
    return stat.size;
}

// Copies the entry to a new regular file (never through a symbolic link)
// and returns the bytes written. The entry may not yield more than it declares.
std::uint64_t copy_entry_to_file(zip_file_t* entry, const fs::path& destination, std::uint64_t declared) {
    FdCloser out{::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644)};
    if (out.fd < 0) fail_system("cannot create extracted file", errno);
    std::array<char, 64 * 1024> buffer;
    std::uint64_t total = 0;
    while (true) {
        const zip_int64_t got = zip_fread(entry, buffer.data(), buffer.size());
        if (got < 0) throw internal_error_from(zip_error_strerror(zip_file_get_error(entry)));
        if (got == 0) break;
        total += static_cast<std::uint64_t>(got);
        if (total > declared) throw package_archive_error("entry is larger than it declares");
        const char* data = buffer.data();
        std::size_t left = static_cast<std::size_t>(got);
        while (left > 0) {
            const ssize_t written = ::write(out.fd, data, left);
            if (written < 0) {
                if (errno == EINTR) continue;
                fail_system("cannot write extracted file", errno);
            }
            data += written;
            left -= static_cast<std::size_t>(written);
        }
    }
    const int fd = out.fd;
    out.fd = -1;
    if (::close(fd) != 0) fail_system("cannot close extracted file", errno);
    return total;
}

void create_folders(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw internal_error_from(ec.message());
}

fs::path find_app_folder(const fs::path& target, const std::vector<std::string>& top_level_names) {
    const fs::path payload = target / "Payload";
    std::error_code ec;
    if (fs::is_directory(payload, ec)) {
        std::vector<std::string> apps;
        fs::directory_iterator it(payload, ec);
        if (ec) throw internal_error_from(ec.message());
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) throw internal_error_from(ec.message());
            std::error_code kind_error;
            const std::string name = it->path().filename().string();
            if (it->is_directory(kind_error) && is_app_folder_name(name)) apps.push_back(name);
        }
        if (apps.size() != 1) throw bad_request("package.invalidIosArchive");
        return fs::path("Payload") / apps.front();
    }
    if (top_level_names.size() == 1 && is_app_folder_name(top_level_names.front())) {
        return fs::path(top_level_names.front());
    }
    throw bad_request("package.invalidIosArchive");
}

bool is_bundle_folder(std::string_view name) { return name.size() >= 5 && name.ends_with(".app"); }

}  // namespace

std::optional<std::string> accepted_entry_name(std::string_view raw_name) {
    if (raw_name.find('\0') != std::string_view::npos) return std::nullopt;
    std::string name = text::backslashes_to_slashes(raw_name);
    if (name.empty() || name.front() == '/') return std::nullopt;
    if (text::starts_with_drive(name)) return std::nullopt;
    long depth = 0;
    for (const auto component : text::split_keeping_empty(name, "/")) {
        if (component.empty() || component == ".") continue;
        if (component == "..") {
            if (depth == 0) return std::nullopt;
            --depth;
        } else {
            ++depth;
        }
    }
    return name;
}

std::vector<bool> archive_names_with_nul(const fs::path& archive, std::uint64_t entries) {
    return names_with_nul(archive, entries);
}

std::uint64_t copy_package_entry(zip_file* entry, const fs::path& destination, std::uint64_t declared) {
    return copy_entry_to_file(entry, destination, declared);
}

ApiError package_archive_error(std::string_view detail) {
    return bad_request_with_detail("package.invalidArchive", detail);
}

fs::path extract_ios_package(const fs::path& archive_path, const fs::path& target, const PackageLimits& limits) {
    OpenFailure failure;
    std::string detail;
    Archive archive = open_archive(archive_path, failure, detail);
    if (failure == OpenFailure::File) throw internal_error_from(detail);
    if (failure == OpenFailure::Archive) throw package_archive_error(detail);

    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0) throw package_archive_error("no entry count");
    if (static_cast<std::uint64_t>(count) > limits.max_entries) throw bad_request("package.tooManyEntries");

    create_folders(target);
    const std::vector<bool> nul_names = names_with_nul(archive_path, static_cast<zip_uint64_t>(count));
    std::vector<std::string> top_level_names;
    std::uint64_t total = 0;
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        Entry entry(zip_fopen_index(archive.get(), index, 0));
        if (!entry) throw package_archive_error(zip_strerror(archive.get()));

        const std::string raw_name = raw_entry_name(archive.get(), index);
        const bool has_nul = index < nul_names.size() && nul_names[index];
        const auto name = accepted_entry_name(raw_name);
        if (!name || has_nul) throw bad_request("package.unsafePath");

        const std::string top(top_level_name(*name));
        if (top != "__MACOSX" && top != ".DS_Store" &&
            std::find(top_level_names.begin(), top_level_names.end(), top) == top_level_names.end()) {
            top_level_names.push_back(top);
        }

        // '\' separates components here too, as it did in the name check.
        const fs::path destination = target / *name;
        if (is_folder_entry(raw_name)) {
            create_folders(destination);
            continue;
        }
        const std::uint64_t declared = declared_size(archive.get(), index);
        total = declared > UINT64_MAX - total ? UINT64_MAX : total + declared;
        if (total > limits.max_unpacked_bytes) throw bad_request("package.tooLarge");
        create_folders(destination.parent_path());
        copy_entry_to_file(entry.get(), destination, declared);
    }

    const fs::path app = find_app_folder(target, top_level_names);
    std::error_code ec;
    if (!fs::is_regular_file(target / app / "Info.plist", ec)) throw bad_request("package.invalidIosApp");
    return app;
}

std::optional<std::string> read_package_entry(zip_file* entry, std::uint64_t declared) {
    if (entry == nullptr || declared > kPackageEntryMaxBytes) return std::nullopt;
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(declared));
    std::array<char, 64 * 1024> buffer;
    while (bytes.size() <= kPackageEntryMaxBytes) {
        const std::uint64_t room = kPackageEntryMaxBytes + 1 - bytes.size();
        const zip_int64_t got = zip_fread(entry, buffer.data(), std::min<std::uint64_t>(buffer.size(), room));
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        bytes.append(buffer.data(), static_cast<std::size_t>(got));
    }
    if (bytes.size() > kPackageEntryMaxBytes) return std::nullopt;
    return bytes;
}

std::optional<std::string> read_ios_archive_bundle_id(const fs::path& archive_path) {
    OpenFailure failure;
    std::string detail;
    Archive archive = open_archive(archive_path, failure, detail);
    if (failure != OpenFailure::None) return std::nullopt;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0) return std::nullopt;

    struct Candidate {
        zip_uint64_t index;
        bool under_payload;
    };
    std::vector<Candidate> candidates;
    const std::vector<bool> nul_names = names_with_nul(archive_path, static_cast<zip_uint64_t>(count));
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        if (index < nul_names.size() && nul_names[index]) continue;
        if (!Entry(zip_fopen_index(archive.get(), index, 0))) continue;
        const auto name = accepted_entry_name(raw_entry_name(archive.get(), index));
        if (!name) continue;
        const auto parts = text::split_keeping_empty(*name, "/");
        const bool payload_shape = parts.size() == 3 && parts[0] == "Payload" && is_bundle_folder(parts[1]) &&
                                   parts[2] == "Info.plist";
        const bool plain_shape = parts.size() == 2 && is_bundle_folder(parts[0]) && parts[1] == "Info.plist";
        if (payload_shape || plain_shape) candidates.push_back({index, name->starts_with("Payload/")});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.under_payload && !b.under_payload; });

    for (const auto& candidate : candidates) {
        Entry entry(zip_fopen_index(archive.get(), candidate.index, 0));
        if (!entry) continue;
        const auto bytes = read_package_entry(entry.get(), declared_size(archive.get(), candidate.index));
        if (!bytes) continue;
        if (auto identifier = bundle_identifier_from_plist(*bytes)) return identifier;
    }
    return std::nullopt;
}

std::optional<std::string> bundle_identifier_from_plist(std::string_view bytes) {
    if (bytes.size() > UINT32_MAX) return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    if (root == nullptr) return std::nullopt;
    const std::unique_ptr<void, PlistFree> owner(root);
    if (plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
    plist_t value = plist_dict_get_item(root, "CFBundleIdentifier");
    if (value == nullptr || plist_get_node_type(value) != PLIST_STRING) return std::nullopt;
    char* text = nullptr;
    plist_get_string_val(value, &text);
    if (text == nullptr) return std::nullopt;
    const std::string identifier(text);
    free(text);
    return normalize_package_identifier(identifier);
}

std::optional<std::string> normalize_package_identifier(std::string_view text) {
    const std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty() || trimmed.size() > 512) return std::nullopt;
    text::Utf8Reader reader(trimmed);
    while (!reader.done()) {
        bool valid = false;
        const char32_t cp = reader.next(&valid);
        if (!valid || is_white_space(cp) || cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return std::nullopt;
    }
    return std::string(trimmed);
}

}  // namespace qorva
