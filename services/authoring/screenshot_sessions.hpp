// Screenshot sessions: one private browser per agent rewrite of a chapter,
// reached by a bearer token, whose screenshots land in that chapter's
// assets folder. Every browser action is one runner command of the domain
// "browser".
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "core/json.hpp"

namespace qorva {
struct AppState;
namespace exploration {
struct SharedRunner;
}
}  // namespace qorva

namespace qorva::authoring {

class AuthoringScreenshotSession {
public:
    AuthoringScreenshotSession(std::string access_url, std::filesystem::path docs_root, std::int64_t node_id,
                               bool mock_required);
    ~AuthoringScreenshotSession();

    const std::string access_url;
    const std::filesystem::path docs_root;
    const std::int64_t node_id;
    const bool mock_required;
    std::atomic<bool> mocks_active{false};
    std::atomic<bool> mocked_page_loaded{false};

    // The browser slot. Once closed it stays empty: a late tool call never
    // starts a browser nobody would close.
    std::mutex browser_mutex;
    std::shared_ptr<exploration::SharedRunner> browser;
    bool closed = false;
};

using ScreenshotSessionPtr = std::shared_ptr<AuthoringScreenshotSession>;

// The request extension the endpoint guard attaches: the bearer token.
struct AuthoringScreenshotAccess {
    std::string token;
};

class AuthoringScreenshotSessions {
public:
    void register_session(const std::string& token, ScreenshotSessionPtr session);
    ScreenshotSessionPtr get(const std::string& token) const;
    // Removes the token, then closes the session's browser; unknown tokens are ignored.
    void close(const std::string& token);
    bool empty() const;

private:
    mutable std::shared_mutex mutex_;
    std::map<std::string, ScreenshotSessionPtr> sessions_;
};

// The registry of the application state; a state built without one shares
// one registry for the whole process.
AuthoringScreenshotSessions& screenshot_sessions(const AppState& state);

// 64 lower-case hex characters of 32 random bytes.
std::string new_screenshot_token();

// Holds a registered session for one agent run and closes it on every way
// out of the run, a dropped request included.
class ScreenshotSessionGuard {
public:
    ScreenshotSessionGuard(AuthoringScreenshotSessions& registry, std::string token)
        : registry_(&registry), token_(std::move(token)) {}
    ~ScreenshotSessionGuard() { close(); }
    ScreenshotSessionGuard(const ScreenshotSessionGuard&) = delete;
    ScreenshotSessionGuard& operator=(const ScreenshotSessionGuard&) = delete;
    void close();
    const std::string& token() const { return token_; }

private:
    AuthoringScreenshotSessions* registry_;
    std::string token_;
};

struct PageOutput {
    bool started = false;
    std::optional<std::string> url;
    std::optional<std::string> title;
};
Json to_json(const PageOutput& page);

struct ScreenshotOutput {
    std::string src;
    std::string markdown;
    bool full_page = true;
};
Json to_json(const ScreenshotOutput& shot);

// Session operations; each throws ApiError and starts the browser first
// (except where the screenshot's mock rule refuses before it).
std::shared_ptr<exploration::SharedRunner> launch_runner_browser(const AppState& state,
                                                                 AuthoringScreenshotSession& session);
PageOutput open_page(const AppState& state, AuthoringScreenshotSession& session,
                     const std::optional<std::string>& url);
Json set_page_mocks(const AppState& state, AuthoringScreenshotSession& session, const Json& routes);
Json clear_page_mocks(const AppState& state, AuthoringScreenshotSession& session);
Json read_page_network(const AppState& state, AuthoringScreenshotSession& session);
Json snapshot_page(const AppState& state, AuthoringScreenshotSession& session, std::uint32_t max_nodes);
Json execute_page_action(const AppState& state, AuthoringScreenshotSession& session, const std::string& action,
                         const std::optional<std::string>& selector, const std::optional<std::string>& value);
ScreenshotOutput take_page_screenshot(const AppState& state, AuthoringScreenshotSession& session,
                                      const std::optional<std::string>& caption, bool full_page);

// "![alt](src)" with the caption cleaned up ("页面截图" when blank).
std::string screenshot_markdown(const std::optional<std::string>& caption, std::string_view src);

}  // namespace qorva::authoring
