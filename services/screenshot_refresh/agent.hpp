// One agent run of a refresh job: the codex agent redoes the pending images
// in the docs tree while the run follows its progress file, the job row's
// cancel flag and two time limits. The job reaches it through the runner
// the server installs, so the job logic runs against any other runner too.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qorva {
struct AppState;
}

namespace qorva::screenshot_refresh {

struct RefreshBatchImage {
    std::string image;
    std::string chapter;
};

struct RefreshAgentRequest {
    std::string job_id;
    std::string product_name;
    std::string access_url;
    std::string target_language;
    std::filesystem::path project_root;
    std::filesystem::path docs_root;
    std::filesystem::path backup_folder;
    std::filesystem::path work_folder;
    std::filesystem::path progress_file;
    std::filesystem::path report_file;
    std::vector<RefreshBatchImage> images;
    std::int64_t total_images = 0;
    std::int64_t completed_images = 0;
    std::int64_t total_documents = 0;
    std::int64_t completed_documents = 0;
};

struct RefreshAgentOutcome {
    enum class Kind { exited, cancelled, timed_out };
    Kind kind = Kind::exited;
    std::string stdout_text;
    std::string stderr_text;
    bool success = false;
};

// The agent run ended by shut-down (or by a later start that found it still
// registered): the job is left to the start-up recovery's transition.
inline constexpr std::string_view kRefreshInterrupted = "screenshotRefresh.interrupted";

// Throws ApiError when the agent could not be run.
class RefreshAgentRunner {
public:
    virtual ~RefreshAgentRunner() = default;
    virtual RefreshAgentOutcome run(const AppState& state, const RefreshAgentRequest& request) = 0;
    // Set for the codex runner: a start then needs the agent switch on.
    virtual bool needs_agent() const { return true; }
};

struct RefreshAgentLimits {
    std::chrono::milliseconds poll{500};
    std::chrono::milliseconds longest_run = std::chrono::hours(8);
    std::chrono::milliseconds longest_silence = std::chrono::minutes(30);
};

// The codex runner.
class CodexRefreshAgentRunner : public RefreshAgentRunner {
public:
    explicit CodexRefreshAgentRunner(RefreshAgentLimits limits = {}) : limits_(limits) {}
    RefreshAgentOutcome run(const AppState& state, const RefreshAgentRequest& request) override;

private:
    RefreshAgentLimits limits_;
};

// The progress report of a running batch: status "running", stage
// "replacing", progress within 10..90, the message as current item, then
// the document counts; each change published.
void report_refresh_agent_progress(const AppState& state, const std::string& job_id,
                                   const std::optional<std::string>& message, std::int64_t percent,
                                   std::int64_t processed_documents, std::int64_t total_documents);

// The refresh prompt with its fifteen values filled in.
std::string render_refresh_prompt(const RefreshAgentRequest& request, const std::string& browser_executable);

}  // namespace qorva::screenshot_refresh
