/*
 * Prepares the folder a clone job works in and picks apart lines of docs text. Two copy routines
 * share one rule about folders to leave behind: one walks paths with the standard library, the
 * other reads through an open folder descriptor inside a lane. The text readers leave their input
 * untouched and answer nullopt when a marker is missing. The parts of a split entry line are
 * views, so the line they came from has to outlive them.
 */
#include "services/clone/work_folder.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/error.hpp"

#include "core/app_state.hpp"
#include "core/text.hpp"
#include "services/products/folders/real_folders.hpp"

namespace qorva {

namespace fs = std::filesystem;

fs::path clone_work_dir(const AppState& state, std::string_view job_id) {
    return state.data_root / ".qorva-projects" / (".clone-" + std::string(job_id));
}

bool is_existing_directory(const fs::path& path) {
    // With an error_code passed in, the check answers false for a missing or unreadable path
    // instead of throwing.
    std::error_code error;
    return fs::is_directory(path, error);
}

namespace {

// Searching from position 0 backwards can only match at the start, so this is a prefix test:
// ".screenshot-refresh-7" is left out, "my.screenshot-refresh-7" is not.
bool left_out_of_copies(const std::string& name) {
    return name == ".cache" || name.rfind(".screenshot-refresh-", 0) == 0;
}

}  // namespace

std::uint64_t copy_dir_recursive(const fs::path& src, const fs::path& dst) {
    fs::create_directories(dst);
    std::uint64_t count = 0;
    for (const auto& entry : fs::directory_iterator(src)) {
        const fs::path target = dst / entry.path().filename();
        // symlink_status describes the entry itself, not its target. Following links here would
        // let a link to a parent folder send the recursion round in circles.
        const auto status = entry.symlink_status();
        if (fs::is_symlink(status)) continue;
        if (fs::is_directory(status)) {
            // The rule is asked for folders only, so a plain file named ".cache" is still copied.
            if (left_out_of_copies(entry.path().filename().string())) continue;
            count += copy_dir_recursive(entry.path(), target);
            continue;
        }
        fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
        ++count;
    }
    return count;
}

std::uint64_t copy_source_folder(const RealFolder& source, const fs::path& dst, const FolderWait& wait) {
    // The lane's thread may outlive this call (a share that stopped
    // answering): it holds its own descriptor and its own copies.
    auto held = std::make_shared<RealFolder>(::fcntl(source.descriptor(), F_DUPFD_CLOEXEC, 0));
    if (!*held) throw internal_error_from("cannot hold the source folder open: " + std::string(std::strerror(errno)));
    const auto copied = std::make_shared<std::uint64_t>(0);
    // Everything is captured by value. If the wait ends early with an exception, a lane thread
    // that is still running writes its count into memory it shares, not into this finished call's
    // stack.
    run_in_folder_lane(*held, wait, [held, dst, copied](const std::shared_ptr<FolderWatch>& watch) {
        FolderCopyRules rules;
        rules.leave_out = [](std::string_view name, bool folder) {
            return folder && left_out_of_copies(std::string(name));
        };
        rules.watch = watch;
        *copied = copy_real_folder(*held, dst, rules).files;
    });
    return *copied;
}

std::optional<EntryLineParts> split_entry_line(std::string_view line) {
    const auto open = line.find('[');
    if (open == std::string_view::npos) return std::nullopt;
    const auto close = line.find("](", open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    // For "- [Intro](a.md)" open is 2 and close is 8, which gives "- [", "Intro" and "](a.md)".
    // The three parts joined give the whole line again, so a title can be swapped without touching
    // the rest.
    return EntryLineParts{line.substr(0, open + 1), line.substr(open + 1, close - open - 1), line.substr(close)};
}

std::optional<std::size_t> chapter_body_offset(std::string_view text) {
    const auto marker = text.find("<!-- qorva-chapter:");
    if (marker == std::string_view::npos) return std::nullopt;
    const auto close = text.find("-->", marker);
    if (close == std::string_view::npos) return std::nullopt;
    // The search starts behind the three characters of "-->". In "<!-- qorva-chapter:x -->\nBody"
    // close is 21, the line feed is at 24 and the body starts at 25.
    const auto line_end = text.find('\n', close + 3);
    return line_end == std::string_view::npos ? text.size() : line_end + 1;
}

std::optional<std::pair<std::size_t, Json>> parse_node_meta_line(std::string_view line) {
    constexpr std::string_view kOpen = "<!-- qorva-node:";
    const std::string_view s = trim_white_space(line);
    // The length is tested first because s.size() - 3 would wrap around on shorter text and substr
    // would then throw.
    if (s.size() < kOpen.size() + 3 || s.substr(0, kOpen.size()) != kOpen || s.substr(s.size() - 3) != "-->") {
        return std::nullopt;
    }
    const std::string_view payload = trim_white_space(s.substr(kOpen.size(), s.size() - kOpen.size() - 3));
    if (payload.empty()) return std::nullopt;
    // Text between the markers that does not parse is treated like a line that is no node comment.
    try {
        Json value = parse_json_strict(payload);
        // Measured on the untrimmed line, since trimming has already removed the indentation from
        // s; two leading spaces give 2.
        const auto indent = line.find("<!--");
        return std::make_pair(indent == std::string_view::npos ? std::size_t{0} : indent, std::move(value));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace qorva
