// Screenshots of the live session as evidence: masked browser pictures,
// device pictures with their secure views painted over, and the evidence
// files and rows they are stored as.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/exploration_step.hpp"
#include "services/exploration/bridge/evidence_records.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

struct SharedRunner;

// What a screenshot needs of the session's bridge: its runner, its device,
// its start address and its frame health.
struct CaptureTarget {
    std::shared_ptr<SharedRunner> runner;
    bool mobile = false;
    std::string start_address;
    // The browser stopped giving frames: browser pictures are refused (409).
    std::function<bool()> restart_required;
    // A browser picture timed out while the page still answered.
    std::function<void()> record_frame_timeout;
};

// Why the runner painted a device picture beyond its secure views, as it
// said: "windowsUnknown", "dimmedUnknown", "screenCovered" and its words.
struct PaintedReason {
    std::string code;
    std::string message;
};

// The picture as base64 text. 409 "exploration.headlessRestartRequired",
// 502 "exploration.screenshotMaskFailed" when any sensitive field stays
// unmasked, runner failures unchanged.
std::string capture_masked_web_screenshot(const CaptureTarget& target, bool full_page);
struct CapturedImage {
    std::string image;  // base64
    bool redacted = false;
    // Why more than its secure views is painted (a device's picture only).
    std::vector<PaintedReason> painted;
};

// Through tmp/mobile-shots, whose file is removed on every path. The runner
// paints the secure views over, and says why it painted more; 409
// "exploration.screenshotSensitive" when they moved while the picture was taken.
CapturedImage capture_mobile_screenshot(const AppState& state, const CaptureTarget& target, std::string_view label);
// Web: masked. Mobile: secure views painted over by the runner, 409
// "exploration.screenshotSensitive" when they moved while it was taken.
CapturedImage capture_image(const AppState& state, const CaptureTarget& target, bool full_page, std::string_view label);

// 404 "exploration.notFound", 502 "exploration.screenshotInvalid" for text
// that is no base64 or no image at all, 400 "recording.invalidPath".
StoredScreenshot store_screenshot_evidence(const AppState& state, std::int64_t session_id, std::string_view kind,
                                           std::string_view name, std::string_view image,
                                           std::optional<std::int64_t> step_id, bool redacted);
// The two kinds an action stores: its before and after pictures, and the
// diagnostic picture after a failed dispatch or while waiting for the user.
// A captured picture stored as evidence, as store_screenshot_evidence does;
// a picture painted beyond its secure views is told to the writer too:
// its reasons are kept on its step ("paintedScreenshots" of the step's
// metadata, by the picture's path) and shown as a session event.
StoredScreenshot store_captured_image(const AppState& state, std::int64_t session_id, std::string_view kind,
                                      std::string_view name, const CapturedImage& captured,
                                      std::optional<std::int64_t> step_id);
StoredScreenshot store_action_screenshot(const AppState& state, std::int64_t session_id, std::string_view name,
                                         std::string_view image, std::optional<std::int64_t> step_id, bool redacted);
StoredScreenshot store_diagnostic_screenshot(const AppState& state, std::int64_t session_id, std::string_view name,
                                             std::string_view image, std::optional<std::int64_t> step_id, bool redacted);
StoredScreenshot capture_screenshot(const AppState& state, const CaptureTarget& target, std::int64_t session_id,
                                    std::string_view label, bool full_page, std::optional<std::int64_t> step_id,
                                    std::string_view kind);
// The waiting-user picture, attached to the session's latest step when it has one.
StoredScreenshot capture_session_screenshot(const AppState& state, const CaptureTarget& target, std::int64_t session_id,
                                            std::string_view label);
// The HTTP screenshot: "manual-<ms>", the latest step, no intent step.
std::string take_manual_screenshot(const AppState& state, const CaptureTarget& target, std::int64_t session_id,
                                   bool full_page);

std::optional<db::ExplorationStepRow> find_latest_session_step(const AppState& state, std::int64_t session_id);
// 400 "exploration.nodeMissing".
std::int64_t load_action_step_node(const AppState& state, std::int64_t session_id);
// The document languages of the session's product ("" when either is gone):
// what the act answer tells the agent is in the documents' language.
std::string load_session_document_language(const AppState& state, std::int64_t session_id);
std::uint64_t now_unix_millis();
// Leftovers of a previous run; called at start-up.
void clear_mobile_shot_folder(const std::filesystem::path& data_root);

}  // namespace qorva::exploration
