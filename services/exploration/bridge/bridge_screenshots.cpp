/*
 * Takes pictures of the web page or device screen behind a live session and stores them as
 * evidence. A capture runs through the target's shared runner under its mutex and gives a base64
 * image, a redacted mark and, for a device, the reasons why parts were painted over. Storing
 * starts after the runner lock is released: it decodes the image, writes the file, adds an
 * evidence row when a step is known, and then notes the reasons. The public capture functions
 * differ mainly in how they choose the step, the name and the kind.
 */
#include "services/exploration/bridge/bridge_screenshots.hpp"

#include <chrono>
#include <mutex>
#include <system_error>

#include <openssl/evp.h>

#include "db/evidence_asset.hpp"
#include "db/exploration_session.hpp"
#include "db/product.hpp"
#include "core/atomic_file.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/with_connection.hpp"
#include "services/exploration/bridge/observation.hpp"
#include "services/exploration/live/state.hpp"
#include "services/exploration/live/status_texts.hpp"
#include "services/exploration/runner/page_scripts.hpp"
#include "services/exploration/runner/runner_failure.hpp"
#include "services/exploration/runner/runner_session.hpp"
#include "project_folder/evidence_files.hpp"

namespace qorva::exploration {
namespace fs = std::filesystem;
namespace {

// Call with shared.mutex held, as the callers here do: the session is read through the shared
// holder, and the reference is used for sending right after.
RunnerSession& runner_of(SharedRunner& shared) {
    if (!shared.session) throw bad_gateway("exploration.runnerUnavailable");
    return *shared.session;
}

// Covers a target with no shared holder at all; runner_of covers a holder whose session is gone.
// Callers see the same error for both.
SharedRunner& shared_runner(const CaptureTarget& target) {
    if (!target.runner) throw bad_gateway("exploration.runnerUnavailable");
    return *target.runner;
}

// Strict on purpose of the check below: {"masked": true} passes, while {"masked": 1} or an object
// with a second member does not. The type tests come first so that get<bool> meets only a boolean.
bool answered_masked(const Json& answer) {
    return answer.is_object() && answer.size() == 1 && answer.contains("masked") && answer["masked"].is_boolean() &&
           answer["masked"].get<bool>();
}

std::string encode_base64(std::string_view bytes) {
    // Each started group of three bytes takes four characters: 3 bytes give 4 * (5 / 3) = 4, and 4
    // bytes give 4 * (6 / 3) = 8.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    // The count from EVP_EncodeBlock leaves out the NUL it writes after the text, so that NUL is
    // not part of the result.
    out.resize(static_cast<std::size_t>(written));
    return out;
}

// Keeps ASCII letters, digits and hyphens, so a label cannot add a folder or an extension to the
// file name: "step 3/a" becomes "step_3_a". It works by byte, so a two-byte UTF-8 letter becomes
// two underscores.
std::string safe_label(std::string_view label) {
    std::string out(label);
    for (char& c : out) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!keep) c = '_';
    }
    return out;
}

// The error_code form does not throw for a file that cannot be removed, which lets the catch
// blocks clean up without losing the error they are handling. A missing file is no error.
void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// A session marked as deleted counts as missing, so callers treat both the same way.
std::optional<db::ExplorationSessionRow> live_session(db::Connection& connection, std::int64_t session_id) {
    auto rows = db::select_rows<db::ExplorationSessionRow>(connection, "WHERE id = ? AND deleted = 0", {session_id});
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

}  // namespace

std::uint64_t now_unix_millis() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A clock set before 1970 gives a negative count, which would turn into a huge number when
    // cast; it becomes 0 instead.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Masks the sensitive fields, then takes the picture. Only a timeout of the picture itself leads
// on to the second part, which tests whether the page still answers; every other failure leaves at
// once.
std::string capture_masked_web_screenshot(const CaptureTarget& target, bool full_page) {
    // The hook may be unset, hence the test before the call. It is asked before the mutex is
    // taken, so a session that needs a restart does not wait for the runner.
    if (target.restart_required && target.restart_required()) throw conflict("exploration.headlessRestartRequired");
    SharedRunner& shared = shared_runner(target);
    std::optional<ApiError> failure;
    {
        // One lock spans mask and picture. If it were released between them, another user of the
        // runner could change the page after it was masked.
        std::lock_guard lock(shared.mutex);
        RunnerSession& runner = runner_of(shared);
        Json mask;
        try {
            mask = runner.send("browser", "observe", Json{{"script", sensitive_mask_script()}});
        } catch (const ApiError&) {
            // The runner's own error is replaced, so any ApiError while masking reads as a masking
            // failure and no picture is taken.
            throw bad_gateway("exploration.screenshotMaskFailed");
        }
        // Anything but a plain yes may mean a field is still readable.
        if (!answered_masked(mask)) throw bad_gateway("exploration.screenshotMaskFailed");
        try {
            const Json answer = runner.send("browser", "screenshot", Json{{"fullPage", full_page}});
            // An answer that is not text becomes an empty string, which store_screenshot_evidence
            // later refuses as "exploration.screenshotInvalid".
            return answer.is_string() ? answer.get<std::string>() : std::string();
        } catch (const ApiError& error) {
            if (error.code() != "exploration.runnerTimeout") throw;
            // Kept in a variable so that the block can end and release the mutex; the test below
            // locks it again.
            failure = error;
        }
    }
    // No frame came: a page that still answers means the display stopped, not the page.
    bool page_answers = false;
    {
        std::lock_guard lock(shared.mutex);
        try {
            // The observation is thrown away; what counts is that it came back. A std::exception
            // here leaves page_answers false, and the timeout is then not recorded as a frame
            // fault.
            capture_web_observation(runner_of(shared), target.start_address, false);
            page_answers = true;
        } catch (const std::exception&) {
        }
    }
    // Called with the mutex released, so the hook does not run under the runner lock.
    if (page_answers && target.record_frame_timeout) target.record_frame_timeout();
    // Always set at this point, since the first block either returned, threw or stored it. The
    // caller gets the original timeout whatever the test showed.
    throw *failure;
}

namespace {

// At most this many reasons of at most this many characters are kept: the
// runner gives a few short ones.
constexpr std::size_t kMostReasons = 8;
constexpr std::size_t kReasonChars = 400;

// Reads the runner's "why" list leniently: a wrong shape gives fewer reasons or none, never an
// error, because the picture itself is already taken.
std::vector<PaintedReason> painted_reasons(const Json& answer) {
    std::vector<PaintedReason> out;
    const Json* why = answer.is_object() && answer.contains("why") ? &answer["why"] : nullptr;
    if (!why || !why->is_array()) return out;
    for (const auto& reason : *why) {
        // Only kept reasons count toward the limit. Of ten entries with three malformed ones, the
        // other seven are all kept.
        if (out.size() >= kMostReasons) break;
        if (!reason.is_object() || !reason.contains("code") || !reason["code"].is_string()) continue;
        PaintedReason r;
        // The copy into a std::string is made while the temporary from lossy still lives, so the
        // reason owns its text.
        r.code = std::string(text::scalar_prefix(text::lossy(reason["code"].get<std::string>()), 64));
        if (reason.contains("message") && reason["message"].is_string()) {
            r.message = std::string(text::scalar_prefix(text::lossy(reason["message"].get<std::string>()), kReasonChars));
        }
        // A reason needs a code but not a message; store_captured_image shows the code where the
        // message is empty.
        if (!r.code.empty()) out.push_back(std::move(r));
    }
    return out;
}

}  // namespace

// The runner hands a device picture over as a file, not in its answer. The file is read, removed
// and encoded as base64, so storing handles web and device pictures alike. The lock is held until
// the file has been read.
CapturedImage capture_mobile_screenshot(const AppState& state, const CaptureTarget& target, std::string_view label) {
    SharedRunner& shared = shared_runner(target);
    std::lock_guard lock(shared.mutex);
    const fs::path folder = state.data_root / "tmp" / "mobile-shots";
    try {
        fs::create_directories(folder);
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }
    // The label "step 3" at millisecond 1700000000000 gives "step_3-1700000000000.png".
    const fs::path file = folder / (safe_label(label) + "-" + std::to_string(now_unix_millis()) + ".png");
    // A stale file of the same name must never pass for this picture.
    remove_quietly(file);
    try {
        const Json answer = runner_of(shared).send("mobile", "capture.screenshot", Json{{"path", file.string()}});
        // The bytes must be in memory before the file is removed; from here on the picture exists
        // only in this string.
        std::string bytes = read_file_bytes(file);
        remove_quietly(file);
        return CapturedImage{encode_base64(bytes), true, painted_reasons(answer)};
    } catch (const ApiError&) {
        // Errors that already are an ApiError pass on with their code. This handler stands before
        // the general one, which would turn them into internal errors.
        remove_quietly(file);
        throw;
    } catch (const std::exception& failure) {
        remove_quietly(file);
        throw internal_error_from(failure);
    }
}

CapturedImage capture_image(const AppState& state, const CaptureTarget& target, bool full_page, std::string_view label) {
    // A web picture counts as redacted because the capture throws unless masking was confirmed.
    // Its list of reasons stays empty, so no painting note follows. The label plays no part here,
    // nor full_page for a device.
    if (!target.mobile) return {capture_masked_web_screenshot(target, full_page), true};
    // The runner paints every secure view of the device's screen over
    // before the picture leaves it, and refuses a screen that moved meanwhile.
    return capture_mobile_screenshot(state, target, label);
}

StoredScreenshot store_screenshot_evidence(const AppState& state, std::int64_t session_id, std::string_view kind,
                                           std::string_view name, std::string_view image,
                                           std::optional<std::int64_t> step_id, bool redacted) {
    // Looked up first because the evidence file is created under the session's product; an unknown
    // or deleted session therefore leaves no file.
    const auto session = with_connection(state, [&](db::Connection& c) { return live_session(c, session_id); });
    if (!session) throw not_found("exploration.notFound");
    const auto bytes = text::decode_base64(image);
    // Text that is not base64 and text that decodes to nothing are refused alike, before anything
    // is written.
    if (!bytes || bytes->empty()) throw bad_gateway("exploration.screenshotInvalid");
    const std::string relative = "shots/" + std::string(name) + ".png";
    // The file comes before the row, since the row records the path, size and hash that writing it
    // returns.
    const auto stored = create_session_evidence_file(state, session->product_id, session_id, relative, *bytes, redacted);
    StoredScreenshot result;
    result.relative_path = stored.relative_path;
    result.sha256 = stored.sha256;
    result.redacted = redacted;
    result.kind = std::string(kind);
    // Without a step the picture is stored as a file only: the result has its path and hash, but
    // no evidence row is added and asset_id is not set.
    if (!step_id) return result;
    result.asset_id = with_connection(state, [&](db::Connection& connection) {
        db::RowChange<db::EvidenceAssetRow> row;
        row.set(&db::EvidenceAssetRow::step_id, *step_id)
            .set(&db::EvidenceAssetRow::kind, std::string(kind))
            .set(&db::EvidenceAssetRow::relative_path, stored.relative_path)
            .set(&db::EvidenceAssetRow::byte_size, static_cast<std::int64_t>(stored.byte_size))
            .set(&db::EvidenceAssetRow::sha256, stored.sha256)
            .set(&db::EvidenceAssetRow::redacted, redacted)
            .set(&db::EvidenceAssetRow::created_at, utc_now_text())
            .set(&db::EvidenceAssetRow::updated_at, utc_now_text());
        return std::get<std::int64_t>(db::insert_row(connection, row));
    });
    return result;
}

StoredScreenshot store_captured_image(const AppState& state, std::int64_t session_id, std::string_view kind,
                                      std::string_view name, const CapturedImage& captured,
                                      std::optional<std::int64_t> step_id) {
    // Stays outside the try block below, so a failure to store reaches the caller, while a failure
    // to note the reasons does not.
    auto stored = store_screenshot_evidence(state, session_id, kind, name, captured.image, step_id, captured.redacted);
    if (captured.painted.empty()) return stored;
    Json reasons = Json::array();
    std::string said;
    for (const auto& reason : captured.painted) {
        reasons.push_back(Json{{"code", reason.code}, {"message", reason.message}});
        if (!said.empty()) said += "\n";
        // One line for each reason. A reason with the message "Password" followed by one with only
        // the code "secure" gives "Password", a line break, then "secure".
        said += reason.message.empty() ? reason.code : reason.message;
    }
    // Telling is no part of storing: a note that cannot be written leaves the picture stored.
    try {
        if (step_id) {
            with_connection(state, [&](db::Connection& connection) {
                auto rows = db::select_rows<db::ExplorationStepRow>(connection, "WHERE id = ?", {*step_id});
                // A step that is gone leaves nothing to annotate; the event below is still
                // recorded.
                if (rows.empty()) return 0;
                Json metadata = Json::object();
                if (rows.front().metadata_json) {
                    try {
                        Json parsed = parse_json_strict(*rows.front().metadata_json);
                        // Valid JSON that is not an object, such as a list, is dropped too, since
                        // the note needs an object to go into. Other members of a readable object
                        // are kept.
                        if (parsed.is_object()) metadata = std::move(parsed);
                    } catch (const std::exception&) {
                        // an unreadable metadata text starts over
                    }
                }
                if (!metadata.contains("paintedScreenshots") || !metadata["paintedScreenshots"].is_object()) {
                    metadata["paintedScreenshots"] = Json::object();
                }
                // Keyed by file path, so several pictures of one step keep their reasons side by
                // side, and the same path written again replaces its entry.
                metadata["paintedScreenshots"][stored.relative_path] = reasons;
                auto change = db::RowChange<db::ExplorationStepRow>();
                change.set(&db::ExplorationStepRow::id, *step_id)
                    .set(&db::ExplorationStepRow::metadata_json, std::optional(to_json_text(metadata)))
                    .set(&db::ExplorationStepRow::updated_at, utc_now_text());
                db::update_row(connection, change);
                return 0;
            });
        }
        // Recorded with or without a step, so the reasons for a picture that has no step are still
        // told.
        exploration_service(state).record_exploration_event("screenshot", "painted",
                                                            screenshot_painted_text(stored.relative_path), said);
    } catch (const std::exception& error) {
        logger("qorva::services::exploration::bridge")
            ->warn("why a picture was painted could not be kept path={} error={}", stored.relative_path, error.what());
    }
    return stored;
}

StoredScreenshot store_action_screenshot(const AppState& state, std::int64_t session_id, std::string_view name,
                                         std::string_view image, std::optional<std::int64_t> step_id, bool redacted) {
    return store_screenshot_evidence(state, session_id, "screenshot", name, image, step_id, redacted);
}

StoredScreenshot store_diagnostic_screenshot(const AppState& state, std::int64_t session_id, std::string_view name,
                                             std::string_view image, std::optional<std::int64_t> step_id, bool redacted) {
    return store_screenshot_evidence(state, session_id, "diagnostic", name, image, step_id, redacted);
}

StoredScreenshot capture_screenshot(const AppState& state, const CaptureTarget& target, std::int64_t session_id,
                                    std::string_view label, bool full_page, std::optional<std::int64_t> step_id,
                                    std::string_view kind) {
    // The image is taken first and the name made afterwards, so the number in the name is the time
    // the capture ended. A failed capture stores nothing.
    const auto captured = capture_image(state, target, full_page, label);
    const std::string name = std::string(label) + "-" + std::to_string(now_unix_millis());
    return store_captured_image(state, session_id, kind, name, captured, step_id);
}

StoredScreenshot capture_session_screenshot(const AppState& state, const CaptureTarget& target, std::int64_t session_id,
                                            std::string_view label) {
    // Read before the capture, which can take a while: the picture belongs to the step that was
    // latest when it was asked for. A session with no steps gets a file without a row.
    const auto latest = find_latest_session_step(state, session_id);
    const std::string name = std::string(label) + "-" + std::to_string(now_unix_millis());
    const auto captured = capture_image(state, target, false, label);
    const std::optional<std::int64_t> step_id = latest ? std::optional(latest->id) : std::nullopt;
    return store_captured_image(state, session_id, "diagnostic", name, captured, step_id);
}

std::string take_manual_screenshot(const AppState& state, const CaptureTarget& target, std::int64_t session_id,
                                   bool full_page) {
    // The web capture asks this again, but here it also covers a device target and comes before
    // the database is read.
    if (target.restart_required && target.restart_required()) throw conflict("exploration.headlessRestartRequired");
    const auto latest = find_latest_session_step(state, session_id);
    const auto captured = capture_image(state, target, full_page, "manual");
    const std::string name = "manual-" + std::to_string(now_unix_millis());
    const std::optional<std::int64_t> step_id = latest ? std::optional(latest->id) : std::nullopt;
    return store_captured_image(state, session_id, "screenshot", name, captured, step_id).relative_path;
}

// Latest means the highest plan_index among steps not deleted, not the most recently changed one.
// A session without such steps gives nullopt.
std::optional<db::ExplorationStepRow> find_latest_session_step(const AppState& state, std::int64_t session_id) {
    return with_connection(state, [&](db::Connection& connection) -> std::optional<db::ExplorationStepRow> {
        auto rows = db::select_rows<db::ExplorationStepRow>(
            connection, "WHERE session_id = ? AND deleted = 0 ORDER BY plan_index DESC LIMIT 1", {session_id});
        if (rows.empty()) return std::nullopt;
        return std::move(rows.front());
    });
}

std::int64_t load_action_step_node(const AppState& state, std::int64_t session_id) {
    const auto session = with_connection(state, [&](db::Connection& c) { return live_session(c, session_id); });
    // A missing session and a session without an outline node give the same error, so callers
    // cannot tell them apart by its code.
    if (!session || !session->outline_node_id) throw bad_request("exploration.nodeMissing");
    return *session->outline_node_id;
}

// An empty text stands for a missing or deleted session or product; callers have to handle it, as
// nothing is thrown for these cases.
std::string load_session_document_language(const AppState& state, std::int64_t session_id) {
    return with_connection(state, [&](db::Connection& c) -> std::string {
        const auto session = live_session(c, session_id);
        if (!session) return {};
        const auto products = db::select_rows<db::ProductRow>(c, "WHERE id = ? AND deleted = 0", {session->product_id});
        return products.empty() ? std::string() : products.front().document_language;
    });
}

// Empties the folder but keeps it. Run it only while no device capture is under way: it takes no
// runner lock and could remove a picture before capture_mobile_screenshot has read it.
void clear_mobile_shot_folder(const fs::path& data_root) {
    std::error_code ignored;
    // If the folder does not exist, the error_code constructor gives an end iterator and the loop
    // body does not run.
    for (const auto& entry : fs::directory_iterator(data_root / "tmp" / "mobile-shots", ignored)) {
        fs::remove_all(entry.path(), ignored);
    }
}

}  // namespace qorva::exploration
