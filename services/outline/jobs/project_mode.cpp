/*
 * Decides how the agent may read a project and renders that decision as prompt text. Unless the
 * user chose the code supplement, it looks for known spec folders, collects their non-empty
 * Markdown files within depth and count limits, and derives the mode from what it found. The mode,
 * its reason, the file list and the reading strategy travel together in one ProjectModeDecision.
 * Folders that cannot be read do not fail the job; they just contribute no files.
 */
#include "services/outline/jobs/project_mode.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "core/directory_listing.hpp"
#include "core/text.hpp"

namespace qorva::outline {
namespace fs = std::filesystem;

namespace {

// This order is also the scan order, so earlier folders use up the file limit first, and it is the
// order in which the reason text names them.
constexpr std::array<std::string_view, 4> kCandidates{"openspec", "specs", ".specify", "docs/superpowers/specs"};
// Compared with a folder's bare name, case-sensitively and at any depth below a candidate.
constexpr std::array<std::string_view, 8> kNeverEntered{".git",   "dist",       "build",     ".cache",
                                                        "target", "node_modules", "qorva-docs", "qorva-docs-dist"};
constexpr std::string_view kArchive = "openspec/changes/archive";
constexpr std::size_t kProbeBytes = 4096;

// Shared by the modes sdd, non_sdd and mixed; the text itself branches on the mode. It refers to
// PROJECT_MODE and SDD_SPEC_FILES by name, so renaming those prompt values means editing it as
// well.
constexpr std::string_view kDefaultStrategy =
    "### 默认读取策略\n"
    "\n"
    "按上方给出的 `PROJECT_MODE` 执行，不要重新判断项目模式。\n"
    "\n"
    "- 当项目模式是 `sdd`：\n"
    "  - 以需求规格为主，UI 入口代码为辅：优先读取需求文档、README、说明资料和 `SDD_SPEC_FILES` 中列出的规格文件。\n"
    "  - 允许额外只读前端路由定义、导航栏/菜单配置及其引用的 i18n 标题文案，用来核对用户可见入口。只提取路径、标题、菜单名称和层级；禁止读取组件、页面业务逻辑、状态管理、服务、API 或测试代码。\n"
    "  - 当项目资料明确表明是开源项目时，允许额外只读 LICENSE、CONTRIBUTING、README 和 docs 中的开发/部署说明，以及构建、容器、CI、部署配置、环境变量示例和数据库迁移说明，用来核对开发环境准备与部署运维；仍禁止读取业务实现代码。\n"
    "  - 可以用 `rg --files` 仅定位路由和导航/菜单配置文件，再只读这些文件；不得用 `rg`、`find`、`sed` 等命令搜索或全量扫描实现代码，不要调用 CodeGraph 查看代码。\n"
    "- 当项目模式是 `non_sdd`：先读取需求文档、README 和说明资料，再围绕用户可见入口做定向代码核对，例如路由、菜单、页面、配置和 i18n 文案。不要全量阅读代码库。\n"
    "- 当项目模式是 `mixed`：SDD 目录存在但没有有效规格内容。按 `non_sdd` 处理，只做定向核对，不得全量读代码。\n"
    "- 即使项目模式是 `sdd`，如果规格文件只是模板、占位内容，或缺少用户可见能力、用户流程、验收标准，不要据此臆造大纲；改为按 `non_sdd` 做定向核对。\n"
    "- 前端路由和导航/菜单只用于发现用户可见入口与信息架构，不等于大纲。过滤 404、重定向、调试页、纯技术路由和不可见菜单；不要根据路由参数、守卫或组件名推断业务逻辑。路由或菜单有、但规格未覆盖的用户可见页面，只有能从页面标题、菜单文案、i18n 或相关规格确认用途时，才作为候选能力纳入大纲。\n"
    "- 需求规格与实际 UI 入口冲突时，以当前 UI 为准。规格里出现、但核对结果明确显示没有前端路由、导航入口或页面承载的 `user` 能力，不要生成普通 UI 场景；只有无法核对 UI 入口时才按规格判断。`developer` / `operations` 内容不属于这个限制。\n"
    "- 大纲中的用户可见能力必须能从需求文档、规格文件或核对结果中得到支持；无法确认的能力不要臆造。\n";

constexpr std::string_view kSupplementStrategy =
    "### 补充代码扫描策略\n"
    "\n"
    "用户已经选择“我的开发文档可能不全，扫描项目代码以作为补充”。本次生成不要判断项目是否为 SDD，也不要套用 SDD 的读取限制。\n"
    "\n"
    "- 可以按需读取项目中的需求文档、规格、路由、导航栏/菜单、页面文案、源代码、设计文档、测试案例、配置和其他项目资产；所有读取必须保持只读，不得修改、创建、删除、重命名或执行项目代码。\n"
    "- 先读取文档和规格，再针对缺口读取代码；不要为了覆盖而全量阅读无关代码，也不要读取依赖、构建产物、缓存、密钥或凭据。\n"
    "- 前端路由和导航/菜单只用于发现用户可见入口与信息架构，不等于大纲。过滤 404、重定向、调试页、纯技术路由和不可见菜单。\n"
    "- 代码和测试用于补充文档没有写清楚的真实用户能力、术语和行为，不能直接改写成实现清单、测试用例或控件操作步骤。\n"
    "- 大纲中的用户可见能力必须能从文档、规格、路由/菜单或代码行为中得到支持；无法确认的能力不要臆造。\n";

// Shared by all levels of one recursive scan. Both references point at the caller's objects, which
// must outlive it. Once truncated is set, each level stops.
struct ScanState {
    const fs::path& root;
    std::vector<std::string>& files;
    bool truncated = false;
};

// Compares whole path components, so "/p/app2" is not within "/p/app" although the string starts
// with it. A path is within itself. Nothing is resolved here, so links and ".." must be dealt with
// by the caller.
bool is_within(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

std::string relative_text(const fs::path& path, const fs::path& root) {
    if (!is_within(path, root)) return text::backslashes_to_slashes(path.generic_string());
    return text::backslashes_to_slashes(path.lexically_relative(root).generic_string());
}

bool is_markdown_name(const fs::path& name) {
    const auto extension = name.extension().string();
    // Covers no extension and a lone dot, as in "notes.". A file named just ".md" has no extension
    // by the filesystem rules and is not Markdown here.
    if (extension.size() < 2) return false;
    const auto lower = text::ascii_lower(std::string_view(extension).substr(1));
    return lower == "md" || lower == "markdown";
}

// The first read of a regular file holds a character that is not white space
// (byte-order marks aside). Opened without following a link and without
// blocking, so a FIFO named like a spec cannot stall the job.
bool has_text_content(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    std::string bytes(kProbeBytes, '\0');
    ssize_t got = -1;
    // The type is checked on the open descriptor, so it describes the very file that is read. For
    // anything but a regular file got stays -1 and the answer is false.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) got = ::read(fd, bytes.data(), bytes.size());
    ::close(fd);
    if (got <= 0) return false;
    bytes.resize(static_cast<std::size_t>(got));
    // The read can cut a multi-byte character at its end, so the decoding has to accept broken
    // UTF-8.
    const std::string decoded = text::lossy(bytes);
    std::string_view rest = decoded;
    while (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
    return !trim_white_space(rest).empty();
}

// Collects spec files depth first, as paths relative to the project root. The starting folder is
// level 0, and kMaxSpecScanLevel itself is still scanned.
void scan_spec_files(const fs::path& folder, int level, ScanState& state) {
    if (level > kMaxSpecScanLevel || state.truncated) return;
    std::error_code unreadable;  // what could be read is scanned
    for (const auto& entry : sorted_directory_entries(folder, unreadable)) {
        if (state.truncated) return;
        std::error_code status_error;
        const auto status = entry.symlink_status(status_error);
        // Skipping links keeps the walk from looping and from leaving the project through a link
        // below the candidate.
        if (status_error || fs::is_symlink(status)) continue;
        const auto relative = relative_text(entry.path(), state.root);
        if (fs::is_directory(status)) {
            const auto name = entry.path().filename().string();
            if (std::find(kNeverEntered.begin(), kNeverEntered.end(), name) != kNeverEntered.end()) continue;
            // The added slash limits the match to the archive and what lies below it;
            // "openspec/changes/archive-notes" is still scanned.
            if (relative == kArchive || relative.starts_with(std::string(kArchive) + "/")) continue;
            scan_spec_files(entry.path(), level + 1, state);
            continue;
        }
        if (!fs::is_regular_file(status) || !is_markdown_name(entry.path().filename())) continue;
        if (!has_text_content(entry.path())) continue;
        // Checked before adding, so the flag means that at least one more file exists. A project
        // with exactly kMaxSpecFiles files is not truncated.
        if (state.files.size() >= kMaxSpecFiles) {
            state.truncated = true;
            return;
        }
        state.files.push_back(relative);
    }
}

// The candidate as a folder inside the project, or none.
bool usable_candidate(const fs::path& path, const fs::path& canonical_root) {
    std::error_code ec;
    // Follows links, so a candidate may be a link to a folder; the resolved path then decides
    // whether it lies inside the project.
    if (!fs::is_directory(path, ec)) return false;
    const auto resolved = fs::canonical(path, ec);
    return !ec && is_within(resolved, canonical_root);
}

std::string joined_directories(const SddDetection& detection) {
    std::string out;
    for (const auto& name : detection.directories) {
        if (!out.empty()) out += "、";
        out += text::escape_control_characters(text::lossy(name));
    }
    return out;
}

}  // namespace

// Gives sdd when at least one non-empty spec file is found and mixed when there are candidate
// folders but no such file. With a root that cannot be resolved, or no candidate, it returns
// before any scan and the kind keeps its initial value.
SddDetection detect_sdd_project(const fs::path& root) {
    SddDetection detection;
    std::error_code ec;
    const auto canonical_root = fs::canonical(root, ec);
    if (ec) return detection;
    for (const auto candidate : kCandidates) {
        if (usable_candidate(root / candidate, canonical_root)) detection.directories.emplace_back(candidate);
    }
    if (detection.directories.empty()) return detection;

    // The scan writes straight into detection.spec_files through this reference; only the
    // truncated flag has to be copied back.
    ScanState state{root, detection.spec_files};
    for (const auto& name : detection.directories) {
        if (state.truncated) break;
        if (name == ".specify") {
            // Of .specify just these two subfolders are scanned, each checked on its own since it
            // may be a link. The folder counts as detected even if neither exists, which can lead
            // to mixed.
            for (const auto sub : {"specs", "memory"}) {
                const auto folder = root / name / sub;
                if (state.truncated || !usable_candidate(folder, canonical_root)) continue;
                scan_spec_files(folder, 0, state);
            }
        } else {
            scan_spec_files(root / name, 0, state);
        }
    }
    detection.truncated = state.truncated;
    auto& files = detection.spec_files;
    // The scan follows candidate order, so "openspec/a.md" is found before
    // "docs/superpowers/specs/b.md"; sorting reverses the two. unique needs the sorted order, as
    // it drops only neighbouring duplicates.
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    detection.kind = files.empty() ? SddKind::mixed : SddKind::sdd;
    return detection;
}

std::string render_sdd_spec_files(const SddDetection& detection) {
    if (detection.kind != SddKind::sdd) return "无";
    std::string out = detection.truncated
                          ? "SDD 规格文件（仅列出前 " + std::to_string(kMaxSpecFiles) + " 个，按路径排序）："
                          : "SDD 规格文件（" + std::to_string(detection.spec_files.size()) + " 个，按路径排序）：";
    // Escaping keeps a line break in a file name from starting a new line in the prompt.
    for (const auto& path : detection.spec_files) out += "\n- " + text::escape_control_characters(text::lossy(path));
    return out;
}

std::string render_project_mode_reason(const SddDetection& detection) {
    switch (detection.kind) {
        case SddKind::sdd:
            return "检测到 SDD 目录：" + joined_directories(detection) + "；找到 " +
                   std::to_string(detection.spec_files.size()) + " 个非空 Markdown 规格文件" +
                   (detection.truncated ? "（文件列表已截断）" : "") + "。";
        case SddKind::mixed:
            return "检测到 SDD 目录：" + joined_directories(detection) + "；但没有找到非空的 Markdown 规格文件。";
        case SddKind::non_sdd:
            break;
    }
    return "未检测到 openspec、specs、.specify 或 docs/superpowers/specs 等 SDD 目录。";
}

// Chooses the mode, its texts and the strategy, and reports the choice as one progress step.
ProjectModeDecision decide_outline_project_mode(const fs::path& root, bool supplement_code,
                                                const ProgressSink& progress) {
    ProjectModeDecision decision;
    // Returns before the project folder is looked at, so the fixed texts stand in for a detection
    // result and no spec files are counted.
    if (supplement_code) {
        decision.project_mode_reason = "用户选择“我的开发文档可能不全，扫描项目代码以作为补充”，未执行项目模式判定。";
        decision.sdd_spec_files = "不适用（未执行 SDD 判定；可按需读取项目文档和代码）";
        decision.project_mode = "not_applicable";
        decision.outline_scan_strategy = std::string(kSupplementStrategy);
        send_progress(progress, status_event("outline.scanSupplementCode",
                                             "Code supplement scanning selected; skipped SDD detection and will read "
                                             "documents and code as needed"));
        return decision;
    }
    const auto detection = detect_sdd_project(root);
    decision.project_mode_reason = render_project_mode_reason(detection);
    decision.sdd_spec_files = render_sdd_spec_files(detection);
    decision.outline_scan_strategy = std::string(kDefaultStrategy);
    decision.spec_file_count = detection.spec_files.size();
    switch (detection.kind) {
        case SddKind::sdd: {
            decision.project_mode = "sdd";
            // Reaches the agent run as its codegraph switch, so a project with real spec files
            // runs without it. The other two modes leave the field at its initial value.
            decision.implementation_scan_allowed = false;
            const auto count = std::to_string(decision.spec_file_count);
            // The count is sent as a message parameter and repeated in the fallback, so 12 files
            // read "with 12 valid spec files" there.
            auto message = localized_message_count_param(localized_message_new("outline.scanSdd"), "count",
                                                         decision.spec_file_count);
            message = localized_message_fallback(
                std::move(message), "Project uses SDD with " + count +
                                        " valid spec files; requirements take priority and UI entry code is supplementary");
            send_progress(progress, outline_progress_event("status", std::move(message)));
            break;
        }
        case SddKind::non_sdd:
            decision.project_mode = "non_sdd";
            send_progress(progress, status_event("outline.scanDocumentsOnly",
                                                 "No SDD specs found; using documents plus targeted code verification"));
            break;
        case SddKind::mixed:
            decision.project_mode = "mixed";
            send_progress(progress,
                          status_event("outline.scanMixedFallback",
                                       "SDD directory found without valid spec content; falling back to targeted verification"));
            break;
    }
    return decision;
}

}  // namespace qorva::outline
