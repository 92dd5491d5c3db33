/*
 * Runs the codex agent once over a batch of images and reports how that run ended. The request is
 * rendered into a prompt, the run is registered with the refresh service, and a watch callback is
 * handed to the agent layer. While the agent works, the watch polls the job row for a cancel and
 * the progress file for signs of life, and publishes what it finds. Its flags live in the calling
 * function, which reads them after the agent has returned to tell a cancel, a time-out, an
 * interruption and a plain exit apart. Judging the images themselves is left to the caller.
 */
#include "services/screenshot_refresh/agent.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <set>

#include "config/config.hpp"
#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "services/agent/agent_request.hpp"
#include "services/llm/prompt_template.hpp"
#include "services/models/model_configs.hpp"
#include "services/screenshot_refresh/refresh_job.hpp"
#include "services/screenshot_refresh/service.hpp"
#include "services/agent/codex_launch.hpp"
#include "services/tool_setup/program_lookup.hpp"
#include "project_folder/doc_paths.hpp"

namespace qorva::screenshot_refresh {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
// Counted in bytes of raw output, while kDetailKeep counts characters of decoded text.
constexpr std::size_t kOutputKeep = 32768;
constexpr std::size_t kDetailKeep = 4000;

// The {{NAME}} marks are filled in by render_refresh_prompt, so a new mark here needs a value
// there. The text asks the agent to count only the current batch, and the watch relies on that
// when it adds the images and documents completed earlier. The status and method words must stay
// among those that batch.cpp recognises.
constexpr std::string_view kRefreshPrompt = R"(# 批量换图（试用）任务

你正在 Qorva 中执行“批量换图（试用）”任务。目标是把帮助文档中的截图替换为目标语言版本。并非每张图片都保证成功：无法完成的图片保留旧文件，并写入报告。

## 工作目录与边界

- 产品名称：`{{PRODUCT_NAME}}`
- 访问地址：`{{ACCESS_URL}}`
- 项目根目录：`{{PROJECT_ROOT}}`
- 文档目录（也是当前工作目录）：`{{DOCS_DIRECTORY}}`
- 目标语言：`{{DOCUMENT_LANGUAGE}}`
- 受控浏览器可执行文件：`{{BROWSER_EXECUTABLE}}`
- 任务 ID：`{{JOB_ID}}`
- 本批图片数量：`{{BATCH_IMAGE_TOTAL}}`
- 本批图片涉及的文档数量：`{{DOCUMENT_TOTAL}}`
- 之前已完成的图片：`{{COMPLETED_IMAGES}}`，之前已完成的文档：`{{COMPLETED_DOCUMENTS}}`
- 备份目录：`{{BACKUP_DIRECTORY}}`
- 实时进度文件：`{{PROGRESS_PATH}}`
- 最终报告文件：`{{REPORT_PATH}}`

你只能写入：(1) 文档目录内的图片文件和临时 mock 页面；(2) 备份目录；(3) 进度文件和报告文件。不得修改章节正文、目录结构、网站 JSON、博客、数据库或项目配置；只有当新图片必须使用新文件名时，才可以修改 Markdown 中对应的图片引用。

## 执行顺序（硬性）

1. 收到任务后立即写一次进度文件：`currentItem` 为清单中的第一张图片，`activity` 为 "Analyzing the first image"，`processed` 和 `processedDocuments` 保持之前的值，`items` 保留已有结果；不要等第一张图片完成。
2. 严格按清单顺序逐张处理。禁止全站扫描、批量探测页面、预先生成整站截图或预先分析所有文档；只读取当前图片及其文档需要的内容。
3. 每张图片开始时更新 `currentItem` 和 `activity`；每张图片结束后先更新 `items`、计数和 `activity`，再继续。
4. 同一文档的多张图片可以连续处理，但每张之后都要更新进度文件。
5. 只有当前图片确实需要真实页面时才启动受控浏览器；任务内复用同一会话，不要每张图片重启；不要爬取大量页面建立站点地图。浏览器启动失败时当前图片记为失败，继续处理下一张。

## 浏览器启动

截图使用有界面的浏览器（Playwright `headless: false`），让用户能看到受控浏览器（CFT）的窗口；绝不使用 `headless: true`，也不要添加 "--headless"。使用 Playwright 时显式传入 `executablePath: "{{BROWSER_EXECUTABLE}}"`，或读取环境变量 "QORVA_BROWSER_EXECUTABLE"。不要运行 "npx playwright install"，不要使用 Playwright 下载或缓存的浏览器，也不要使用系统自带浏览器。整个任务复用一个浏览器会话；浏览器无法启动时记录确切错误，继续下一张图片，不要反复重启。

## 必须遵守的限制

- 不得删除页面、下单、修改业务数据或账号、发送消息、付款、审批或进行其他破坏性操作。
- 遇到登录、验证码、权限不足、动态数据、页面已变化、敏感信息或无法确认含义的页面，立即把该图片记为 `failed` 或 `skipped`，保留旧图并继续。
- 不得把失败标记为成功，不得静默删除旧图，不得用占位图冒充截图。
- 截图和 mock 页面使用目标语言；无法可靠翻译时记录阻碍，而不是猜测。
- 不得使用项目目录之外的用户文件。

## 图片清单

清单只包含本次运行仍需处理的图片（恢复的任务会省略已完成的图片），它们来自 Markdown 引用或 "qorva-docs" 内的图片扫描。没有任何 Markdown 引用的章节图片已在任务开始前被系统删除，在进度列表中显示为 `deleted`，不需要报告条目。

{{IMAGE_INVENTORY}}

仍需阅读 Markdown 上下文，以区分帮助截图与图标、标志或装饰图。被引用但不是截图的图片可以记为 `skipped`，并给出英文原因，例如 "Not a UI screenshot"。最终报告的 "items" 必须为本批每张图片恰好给出一条记录；无法判断的图片记为 `failed`，不得遗漏。系统会把本批结果与之前的结果合并为完整报告。

## 每张图片的处理方式

优先依据项目自身的材料重建页面，而不是从头探索每个功能。

- 首选 `mock`：项目有可运行、可渲染或可还原为静态 HTML 或组件的前端代码时，依据文档上下文、需求和设计文档、组件和样式构建 mock 页面并截图，阅读代码确认真实页面结构；mock 使用目标语言，标记为 `mock`，不得冒充真实产品截图。
- 其次 `explore`：只有缺少可靠的 mock 依据或 mock 明显与真实产品不同时，才访问真实站点；不要为每个功能单独开探索会话，不要反复登录；一个探索会话服务整个任务，逐页找到需要新截图的页面并替换；进入页面前先根据文档、需求和设计判断其含义，不要盲目浏览无关功能。
- 两者都不可行：记为 `failed` 并写明具体阻碍，保留旧图。

替换图片前，确认备份目录中已有旧图，如没有先复制过去；新图片尽量保持旧文件名和路径。一个文档有多张截图时，先阅读文档和相关代码，再集中处理这些图片，避免反复打开同一页面；处理完一个文档的最后一张图片后把 "processedDocuments" 加一。

每张图片开始和结束时更新进度文件；"activity" 是一个简短的英文短语，例如 "Analyzing the first image"、"Generating the mock login page" 或 "Starting the controlled browser"；"processed" 和 "processedDocuments" 只统计本批，不含之前完成的图片和文档；"total" 是本批图片数量，"totalDocuments" 始终为 {{DOCUMENT_TOTAL}}。示例：

```json
{
  "currentItem": "chapters/12.assets/login.png",
  "activity": "Generating the mock login page",
  "processed": 1,
  "total": {{BATCH_IMAGE_TOTAL}},
  "processedDocuments": 0,
  "totalDocuments": {{DOCUMENT_TOTAL}},
  "replaced": 1,
  "skipped": 0,
  "failed": 0,
  "items": [
    {"image": "chapters/12.assets/login.png", "chapter": "chapters/12.md", "status": "replaced", "method": "mock", "reason": ""}
  ]
}
```

"items" 列出本批到目前为止处理过的每张图片，而不只是当前图片；每张图片之后重写整个文件，让界面实时显示完整明细。

## 最终报告

无论成功多少张，都要按下面的格式写入报告文件：

```json
{
  "startedAt": "2026-01-01T00:00:00.000Z",
  "finishedAt": "2026-01-01T00:10:00.000Z",
  "targetLanguage": "{{DOCUMENT_LANGUAGE}}",
  "items": [
    {"image": "chapters/12.assets/login.png", "chapter": "chapters/12.md", "status": "replaced", "method": "mock", "reason": "", "backup": ".screenshot-refresh-backup/{{JOB_ID}}/chapters/12.assets/login.png"}
  ],
  "summary": {"total": 1, "replaced": 1, "skipped": 0, "failed": 0}
}
```

规则："image"、"chapter" 和 "backup" 是相对于 "qorva-docs" 的安全路径，不得是绝对路径，不得包含 ".."；"status" 只能是 `replaced`、`skipped` 或 `failed`；"method" 只能是 `explore` 或 `mock`，失败、跳过、待处理或无法分类的条目为空字符串；失败条目在 "reason" 中用英文写明具体阻碍，便于用户手工修复；"activity" 和 "reason" 会被 API 和 WebSocket 读取，不得包含中文或其他非英文自然语言。

确认备份、进度文件和报告文件都已写入后结束。
)";

// The loop also runs with start equal to the size, so a last line without a newline is seen, and
// then ends because start moves past the size. "a\nb\n\n" gives "b"; blank text gives an empty
// string.
std::string last_non_blank_line(std::string_view text) {
    std::string last;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        auto line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!trim_white_space(line).empty()) last = std::string(trim_white_space(line));
        start = end + 1;
    }
    return last;
}

// Counts code points, so a cut never falls inside a UTF-8 sequence.
std::string first_characters(std::string_view text, std::size_t count) {
    text::Utf8Reader reader(text);
    std::string out;
    for (std::size_t i = 0; i < count && !reader.done(); ++i) text::append_utf8(out, reader.next());
    return out;
}

// Nanoseconds in one integer, so that two writes within the same second can still differ. lstat
// reads the entry itself and does not follow a link. A missing file gives nothing.
std::optional<std::int64_t> modification_time(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

}  // namespace

void report_refresh_agent_progress(const AppState& state, const std::string& job_id,
                                   const std::optional<std::string>& message, std::int64_t percent,
                                   std::int64_t processed_documents, std::int64_t total_documents) {
    jobs::JobPatch patch;
    patch.status = "running";
    patch.stage = "replacing";
    patch.progress = std::clamp<std::int64_t>(percent, 10, 90);
    // Without a message current_item stays out of the patch, as in the first report of a run, when
    // the agent has not named an image yet.
    if (message) patch.set("current_item", *message);
    update_and_publish_refresh_job(state, job_id, patch);
    store_refresh_document_counts(state, job_id, processed_documents, total_documents);
}

// The inventory has one line per image, in request order, and names the chapter only where it is
// known. Documents are counted as distinct non-empty chapters: three images in two chapters make
// two documents.
std::string render_refresh_prompt(const RefreshAgentRequest& request, const std::string& browser_executable) {
    std::string inventory;
    std::set<std::string> chapters;
    for (const auto& image : request.images) {
        if (!inventory.empty()) inventory += "\n";
        inventory += "- `" + image.image + "`";
        if (!image.chapter.empty()) {
            inventory += " (chapter: `" + image.chapter + "`)";
            chapters.insert(image.chapter);
        }
    }
    const auto batch_documents = static_cast<std::int64_t>(chapters.size());
    // The job total is never below the batch's own count, and the completed count is kept within
    // it. With a total of 5, two chapters in the batch and 7 reported as completed, the values are
    // 5 and 5.
    const auto job_documents = std::max(request.total_documents, batch_documents);
    const auto done_before = std::clamp<std::int64_t>(request.completed_documents, 0, job_documents);
    return render_prompt_template(kRefreshPrompt, {{"PRODUCT_NAME", request.product_name},
                                                   {"ACCESS_URL", request.access_url},
                                                   {"PROJECT_ROOT", request.project_root.string()},
                                                   {"DOCS_DIRECTORY", request.docs_root.string()},
                                                   {"DOCUMENT_LANGUAGE", request.target_language},
                                                   {"BROWSER_EXECUTABLE", browser_executable},
                                                   {"JOB_ID", request.job_id},
                                                   {"BACKUP_DIRECTORY", request.backup_folder.string()},
                                                   {"PROGRESS_PATH", request.progress_file.string()},
                                                   {"REPORT_PATH", request.report_file.string()},
                                                   {"IMAGE_INVENTORY", inventory},
                                                   {"DOCUMENT_TOTAL", std::to_string(batch_documents)},
                                                   {"BATCH_IMAGE_TOTAL", std::to_string(request.images.size())},
                                                   {"COMPLETED_IMAGES", std::to_string(request.completed_images)},
                                                   {"COMPLETED_DOCUMENTS", std::to_string(done_before)}});
}

// Returns an outcome for a cancel, a time-out or an exit, failed exits included. Everything that
// keeps the run from being carried through is thrown as ApiError, beginning with the checks here,
// which come before the job is registered.
RefreshAgentOutcome CodexRefreshAgentRunner::run(const AppState& state, const RefreshAgentRequest& request) {
    if (!state.codex_enabled) throw bad_request("screenshotRefresh.codexDisabled");
    std::error_code ec;
    // The error_code form does not throw: a folder that cannot be examined counts as missing.
    if (!fs::is_directory(request.docs_root, ec)) throw bad_request("screenshotRefresh.docsMissing");
    auto model = load_default_model(state, "multimodal");
    // A missing browser does not stop the run. The prompt then carries an empty path and the
    // environment variable is not set, while images that need no real page can still be tried.
    const auto browser = resolve_browser(state.config.get());
    const std::string browser_text = browser ? browser->string() : std::string();

    std::set<std::string> chapters;
    for (const auto& image : request.images) {
        if (!image.chapter.empty()) chapters.insert(image.chapter);
    }
    // Counted in the same way as in render_refresh_prompt. The two must stay in step, or the
    // published counts and those given to the agent drift apart.
    const auto batch_documents = static_cast<std::int64_t>(chapters.size());
    const auto batch_images = static_cast<std::int64_t>(request.images.size());
    const auto job_documents = std::max(request.total_documents, batch_documents);
    const auto done_before = std::clamp<std::int64_t>(request.completed_documents, 0, job_documents);

    agent::AgentRequest run;
    agent::CodexJob& job = run.job;
    job.launch = agent::prepare_codex_launch(*state.config, request.docs_root, model);
    job.prompt = render_refresh_prompt(request, browser_text);
    job.sandbox = "workspace-write";
    job.network_access = true;
    job.codegraph = false;
    job.scrub_server_env = true;
    job.graceful_cancel = true;
    // An agent left writing the docs tree after a crash of the server would
    // race the next run of its job.
    job.parent_death_signal = SIGKILL;
    job.output_head_keep = kOutputKeep;
    if (!browser_text.empty()) job.env.emplace_back("QORVA_BROWSER_EXECUTABLE", browser_text);
    job.time_limit = limits_.longest_run;

    auto& service = refresh_service(state);
    // Registers the run and yields the handle through which it can be cancelled from outside the
    // watch.
    job.cancel = service.enter_agent(state, request.job_id);
    // Pairs with enter_agent on every way out, exceptions included. It is declared right after the
    // registration, so a throw from the preparation above leaves nothing to undo. It holds
    // references, and all three objects outlive this call.
    struct Leave {
        RefreshService& service;
        const AppState& state;
        const std::string& id;
        ~Leave() { service.leave_agent(state, id); }
    } leave{service, state, request.job_id};

    // The watch: started on the first call, once the agent runs.
    bool started = false;
    // Set by the watch and read after the agent request returns, to tell which of the possible
    // ends took place.
    bool cancelled = false;
    bool timed_out = false;
    std::optional<ApiError> failure;
    auto start = Clock::now();
    auto last_activity = start;
    auto next_poll = start;
    // Empty until the progress file is first seen, so its first appearance already counts as
    // activity.
    std::optional<std::int64_t> seen_mtime;
    std::int64_t published_percent = 10;
    std::optional<std::string> published_message;
    // Returning true ends the agent run, false lets it go on. The lambda captures this function's
    // locals by reference, so it must not be called after the function has returned.
    job.cancel_when = [&]() -> bool {
        try {
            const auto now = Clock::now();
            if (!started) {
                started = true;
                // At least 1, since it is a divisor.
                const auto total = std::max<std::int64_t>(request.total_images, 1);
                // A resumed job starts where it left off: with 2 of 8 images completed the first
                // report says 10 + 80 * 2 / 8 = 30 percent.
                report_refresh_agent_progress(
                    state, request.job_id, std::nullopt,
                    10 + 80 * std::min(request.completed_images, request.total_images) / total, done_before,
                    job_documents);
                // The clock is read again after the report, so neither the preparation nor the
                // first publishing eats into the time limits.
                start = last_activity = Clock::now();
                next_poll = start + limits_.poll;
                return false;
            }
            // The callback may be called more often than the poll interval; the job row and the
            // progress file are read at most once per interval.
            if (now < next_poll) return false;
            next_poll = now + limits_.poll;
            // Read afresh on each poll, because the cancel flag is set in the stored row and not
            // in this object. A row that has gone ends the run with an error.
            const auto row = load_refresh_job_row(state, request.job_id);
            if (!row) throw not_found("screenshotRefresh.notFound");
            // Looked at before the time limits, so a cancel wins when both apply on the same poll.
            if (row->cancel_requested) {
                cancelled = true;
                return true;
            }
            // Any change of the time counts, even to an earlier one, as when the file is swapped
            // for another. The content does not matter here: a file that cannot be parsed still
            // shows that the agent is alive.
            if (const auto mtime = modification_time(request.progress_file); mtime && mtime != seen_mtime) {
                seen_mtime = mtime;
                last_activity = now;
            }
            // Two limits: the whole run, and the time since the progress file last changed. With
            // the defaults, a run whose file stands still for 30 minutes ends although 8 hours are
            // far off.
            if (now - start >= limits_.longest_run || now - last_activity >= limits_.longest_silence) {
                timed_out = true;
                return true;
            }
            const auto progress = read_small_json_file(request.progress_file);
            // A progress file that gives no result is no failure; the next poll tries again.
            if (!progress) return false;
            const auto t = std::max<std::int64_t>(request.total_images, 1);
            // The agent writes these numbers, so they are bounded before use. The cap is the
            // larger of its own total and the batch size, and at least 1, which keeps the clamp
            // range valid.
            const auto cap = std::max({progress->total, batch_images, std::int64_t{1}});
            const auto p = std::clamp<std::int64_t>(progress->processed, 0, cap);
            // The agent counts the batch, the percent covers the job. With 10 images in the job, 4
            // completed earlier and 3 processed now, it is 10 + 80 * 7 / 10 = 66. The inner min
            // holds the result at 90 or below.
            const auto percent = 10 + 80 * std::min(p + request.completed_images, t) / t;
            // Zero is among the candidates so that the upper bound of the clamp below cannot be
            // negative.
            const auto total_documents =
                std::max({progress->total_documents, request.total_documents, std::int64_t{0}});
            const auto processed_documents =
                std::clamp<std::int64_t>(progress->processed_documents + request.completed_documents, 0,
                                         total_documents);
            // A path that cannot be normalised gives nothing, and the message then falls back to
            // the activity alone.
            const auto item = normalize_relative_image_path(progress->current_item);
            const std::string activity(trim_white_space(progress->activity));
            std::optional<std::string> message;
            if (item && !item->empty() && !activity.empty()) {
                // The escaped bytes are the UTF-8 middle dot, giving for example
                // "chapters/12.assets/login.png · Starting the controlled browser".
                message = *item + " \xC2\xB7 " + activity;
            } else if (item && !item->empty()) {
                message = *item;
            } else if (!activity.empty()) {
                message = first_characters(activity, 200);
            }
            // A poll that finds the same percent and message writes and publishes nothing.
            if (percent == published_percent && message == published_message) return false;
            report_refresh_agent_progress(state, request.job_id, message, percent, processed_documents,
                                          total_documents);
            published_percent = percent;
            published_message = message;
            return false;
        } catch (const ApiError& error) {
            // Kept here and thrown again once the agent request has returned, so the agent is
            // ended first and the caller still gets the original error.
            failure = error;
            return true;
        }
    };

    // The watch decides a cancel or a time-out itself; the agent floor
    // hands those ends back, and a failed exit with them, for the job to
    // settle with its report.
    run.codes = {"screenshotRefresh.codexUnavailable", "screenshotRefresh.timeout", "screenshotRefresh.codexFailed",
                 ""};
    run.records.operation = "screenshotRefresh.agent";
    run.records.request = Json{{"jobId", request.job_id}, {"imageCount", request.images.size()}};
    run.returns_cancel = true;
    run.returns_timeout = true;
    run.returns_failed_exit = true;
    // Prefers the error output; only when that is blank does the last non-blank line of the
    // standard output serve. The bytes are cut before decoding, and the lossy decoding copes with
    // a sequence split by the cut.
    run.failure_detail = [](const agent::CodexJobResult& result) {
        std::string detail(trim_white_space(text::lossy(result.stderr_head.substr(0, kOutputKeep))));
        if (detail.empty()) detail = last_non_blank_line(text::lossy(result.stdout_tail.substr(0, kOutputKeep)));
        return first_characters(detail, kDetailKeep);
    };

    const auto done = agent::run_agent_request(std::move(run));
    // Comes first: the watch also ended this run by returning true, so it could otherwise pass for
    // a cancel.
    if (failure) throw *failure;
    // A cancel that the watch did not ask for came from outside through the registered handle. It
    // is thrown rather than returned, so the caller does not settle the job as cancelled by the
    // user.
    if (done.cancelled && !cancelled && !timed_out) throw ApiError(503, kRefreshInterrupted);
    RefreshAgentOutcome outcome;
    if (cancelled) {
        outcome.kind = RefreshAgentOutcome::Kind::cancelled;
        return outcome;
    }
    // The limit may be noticed by the watch or by the agent layer, which has longest_run as its
    // own time limit; both count the same.
    if (timed_out || done.timed_out) {
        outcome.kind = RefreshAgentOutcome::Kind::timed_out;
        return outcome;
    }
    outcome.stdout_text = text::lossy(done.run.stdout_tail.substr(0, kOutputKeep));
    outcome.stderr_text = text::lossy(done.run.stderr_head.substr(0, kOutputKeep));
    // A failed exit is still an outcome of kind exited, with its output kept, so the caller can
    // look for a report the agent wrote before failing.
    outcome.success = !done.failed;
    return outcome;
}

}  // namespace qorva::screenshot_refresh
