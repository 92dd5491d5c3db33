/*
 * Keeps screenshot sessions by token and drives one browser for each of them through a runner. The
 * browser starts with the first page command: launch_runner_browser creates it or returns the
 * running one, and send_command passes the command on under the runner's lock. Three locks are
 * involved, for the registry, for a session's browser slot and for a runner, and close takes them
 * one after the other without holding two. The flags mocks_active and mocked_page_loaded record
 * whether the current page was opened with mocks in place, which take_page_screenshot checks for
 * sessions that require it.
 */
#include "services/authoring/screenshot_sessions.hpp"

#include "browser/chrome.hpp"
#include "config/config.hpp"
#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/random_uuid.hpp"
#include "core/text.hpp"
#include "services/authoring/page_url.hpp"
#include "services/chapters/images/image_upload.hpp"
#include "services/exploration/runner/runner_session.hpp"

namespace qorva::authoring {
namespace {

// The lock is held until the answer is there, so commands of parallel calls reach a runner one at
// a time. The session can be missing although the caller holds the runner: close may have ended it
// in between, and the shared pointer keeps just the shell and its mutex alive.
Json send_command(const std::shared_ptr<exploration::SharedRunner>& runner, std::string_view command,
                  const Json& params) {
    std::lock_guard lock(runner->mutex);
    if (!runner->session) throw bad_gateway("exploration.runnerFailed");
    return runner->session->send("browser", command, params);
}

Json command(const AppState& state, AuthoringScreenshotSession& session, std::string_view name,
             const Json& params) {
    return send_command(launch_runner_browser(state, session), name, params);
}

// A missing member, a null and a value of another type all give none, so an odd answer from the
// runner does not fail the call.
std::optional<std::string> text_member(const Json& value, const char* key) {
    if (value.is_object() && value.contains(key) && value[key].is_string()) return value[key].get<std::string>();
    return std::nullopt;
}

}  // namespace

AuthoringScreenshotSession::AuthoringScreenshotSession(std::string access_url_in, std::filesystem::path docs_root_in,
                                                       std::int64_t node_id_in, bool mock_required_in)
    : access_url(std::move(access_url_in)),
      docs_root(std::move(docs_root_in)),
      node_id(node_id_in),
      mock_required(mock_required_in) {}

AuthoringScreenshotSession::~AuthoringScreenshotSession() = default;

void AuthoringScreenshotSessions::register_session(const std::string& token, ScreenshotSessionPtr session) {
    std::unique_lock lock(mutex_);
    sessions_.insert_or_assign(token, std::move(session));
}

// Hands out shared ownership, so a session in use outlives its removal from the map; the closed
// flag then stops it from starting a browser. An unknown token gives null.
ScreenshotSessionPtr AuthoringScreenshotSessions::get(const std::string& token) const {
    std::shared_lock lock(mutex_);
    const auto it = sessions_.find(token);
    return it == sessions_.end() ? nullptr : it->second;
}

void AuthoringScreenshotSessions::close(const std::string& token) {
    // Taken out under the registry lock and shut down after it is released, so a slow browser does
    // not hold up the other sessions. A second close finds no entry and returns.
    ScreenshotSessionPtr session;
    {
        std::unique_lock lock(mutex_);
        const auto it = sessions_.find(token);
        if (it == sessions_.end()) return;
        session = std::move(it->second);
        sessions_.erase(it);
    }
    std::shared_ptr<exploration::SharedRunner> runner;
    {
        // This waits for a browser start in progress and then takes over its runner. Setting
        // closed under the same lock makes a later start fail instead of leaving a browser that
        // nobody ends.
        std::lock_guard slot(session->browser_mutex);
        session->closed = true;
        runner = std::move(session->browser);
    }
    // No browser was ever started for this session.
    if (!runner) return;
    // Waits for the command that is still running. Later callers find the session reset and get an
    // error from send_command.
    std::lock_guard lock(runner->mutex);
    if (runner->session) {
        // Sends "close" to a healthy runner, then ends the runner's whole group.
        runner->session->close();
        runner->session.reset();
    }
}

bool AuthoringScreenshotSessions::empty() const {
    std::shared_lock lock(mutex_);
    return sessions_.empty();
}

AuthoringScreenshotSessions& screenshot_sessions(const AppState& state) {
    return make_feature_state<AuthoringScreenshotSessions>(state);
}

std::string new_screenshot_token() { return random_hex(32); }

void ScreenshotSessionGuard::close() {
    if (registry_ == nullptr) return;
    registry_->close(token_);
    // Forgetting the registry makes a repeated close do nothing.
    registry_ = nullptr;
}

Json to_json(const PageOutput& page) {
    Json out = Json::object();
    out["started"] = page.started;
    out["url"] = page.url ? Json(*page.url) : Json(nullptr);
    out["title"] = page.title ? Json(*page.title) : Json(nullptr);
    return out;
}

Json to_json(const ScreenshotOutput& shot) {
    Json out = Json::object();
    out["src"] = shot.src;
    out["markdown"] = shot.markdown;
    out["fullPage"] = shot.full_page;
    return out;
}

std::shared_ptr<exploration::SharedRunner> launch_runner_browser(const AppState& state,
                                                                 AuthoringScreenshotSession& session) {
    // The slot stays locked for the whole start, so two first calls start one browser.
    std::lock_guard slot(session.browser_mutex);
    // Checked under the slot lock, because a caller may have fetched the session before close
    // removed its token.
    if (session.closed) throw unauthorized("authoring.screenshotTokenInvalid");
    if (session.browser) return session.browser;
    if (!state.config) throw internal_error_from("screenshot session without a configuration");
    // The browser is looked up before the runner starts, so a machine without one fails early with
    // nothing to clean up.
    const auto executable = find_chrome(system_chrome_search(state.config.get()));
    if (!executable || executable->empty()) throw bad_request("authoring.chromeUnavailable");
    auto runner = std::make_shared<exploration::SharedRunner>();
    runner->session = exploration::RunnerSession::start(*state.config);
    // The runner's own mutex is not needed here, as no other thread can see the runner until it is
    // put into the slot.
    try {
        runner->session->send("browser", "launch",
                              Json{{"browserExecutable", executable->string()},
                                   {"headless", state.config->chrome_headless},
                                   {"incognito", true}});
    } catch (...) {
        runner->session.reset();  // ends the runner's group
        throw;
    }
    // Published only after the launch succeeded; after a failure the slot stays empty and the next
    // call tries again.
    session.browser = runner;
    return runner;
}

PageOutput open_page(const AppState& state, AuthoringScreenshotSession& session,
                     const std::optional<std::string>& url) {
    const auto runner = launch_runner_browser(state, session);
    const std::string target = resolve_screenshot_url(session.access_url, url);
    send_command(runner, "navigate", Json{{"url", target}});
    // Reached only when the navigation did not throw, so the flag means that a page was opened
    // while mocks were active.
    if (session.mocks_active.load()) session.mocked_page_loaded.store(true);
    // The slot is read again because close may have emptied it during the navigation. In that case
    // the page output is returned with its initial values.
    std::shared_ptr<exploration::SharedRunner> current;
    {
        std::lock_guard slot(session.browser_mutex);
        current = session.browser;
    }
    PageOutput page;
    if (!current) return page;
    const Json result = send_command(current, "currentPage", Json::object());
    page.started = true;
    page.url = text_member(result, "url");
    page.title = text_member(result, "title");
    return page;
}

Json set_page_mocks(const AppState& state, AuthoringScreenshotSession& session, const Json& routes) {
    Json result = command(state, session, "setMocks", Json{{"routes", routes}});
    // Both flags change after the runner has accepted the routes. An empty list counts as no
    // mocks.
    session.mocks_active.store(routes.is_array() && !routes.empty());
    // The page on display was loaded before these routes, so it must be opened again. With
    // mock_required set, a screenshot right after this call is refused, and after open_page it is
    // let through.
    session.mocked_page_loaded.store(false);
    return result;
}

Json clear_page_mocks(const AppState& state, AuthoringScreenshotSession& session) {
    Json result = command(state, session, "clearMocks", Json::object());
    session.mocks_active.store(false);
    // Both flags are cleared, so a session that requires mocks needs set_page_mocks and open_page
    // again before its next screenshot.
    session.mocked_page_loaded.store(false);
    return result;
}

Json read_page_network(const AppState& state, AuthoringScreenshotSession& session) {
    return command(state, session, "network", Json::object());
}

Json snapshot_page(const AppState& state, AuthoringScreenshotSession& session, std::uint32_t max_nodes) {
    // The depth is fixed at 8; callers control the node limit alone.
    return command(state, session, "snapshot", Json{{"depth", 8}, {"maxNodes", max_nodes}});
}

// An absent selector or value is sent as null instead of being left out. The mock flags stay as
// they are, so a click that leads to another page does not count as opening a mocked one; that
// takes open_page.
Json execute_page_action(const AppState& state, AuthoringScreenshotSession& session, const std::string& action,
                         const std::optional<std::string>& selector, const std::optional<std::string>& value) {
    return command(state, session, "execute",
                   Json{{"action", action},
                        {"selector", selector ? Json(*selector) : Json(nullptr)},
                        {"value", value ? Json(*value) : Json(nullptr)}});
}

std::string screenshot_markdown(const std::optional<std::string>& caption, std::string_view src) {
    std::string alt = caption ? std::string(trim_white_space(*caption)) : std::string();
    if (alt.empty()) alt = "页面截图";
    std::string cleaned;
    // Line breaks become spaces to keep the image on one line, and a bare "]" would end the
    // alternative text early: "a]b", a line feed and "c" give "a\]b c". Working by bytes leaves
    // UTF-8 captions intact, since the bytes of multi-byte characters never equal these ASCII
    // characters.
    for (const char c : alt) {
        if (c == '\r' || c == '\n') {
            cleaned.push_back(' ');
        } else if (c == ']') {
            cleaned += "\\]";
        } else {
            cleaned.push_back(c);
        }
    }
    return "![" + cleaned + "](" + std::string(src) + ")";
}

ScreenshotOutput take_page_screenshot(const AppState& state, AuthoringScreenshotSession& session,
                                      const std::optional<std::string>& caption, bool full_page) {
    // Checked before any command, so a refused screenshot does not start a browser.
    if (session.mock_required && !(session.mocks_active.load() && session.mocked_page_loaded.load())) {
        throw bad_request("authoring.mockRequired");
    }
    const Json result = command(state, session, "screenshot", Json{{"fullPage", full_page}});
    // The runner has to answer with a base64 string. Anything else, or a string that does not
    // decode, fails here before an image is stored.
    if (!result.is_string()) throw bad_gateway("authoring.screenshotFailed");
    const auto bytes = text::decode_base64(result.get<std::string>());
    if (!bytes) throw bad_gateway("authoring.screenshotFailed");
    ScreenshotOutput shot;
    // Stored first, because the markdown needs the address that the store returns.
    shot.src = chapters::store_chapter_image_upload(session.docs_root, session.node_id, *bytes);
    shot.markdown = screenshot_markdown(caption, shot.src);
    shot.full_page = full_page;
    return shot;
}

}  // namespace qorva::authoring
