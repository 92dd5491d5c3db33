// A private X display for window tests: Xvfb on a display number it picks
// itself, and the few Xlib looks a test needs (windows by title, closing a
// window as a window manager would, input focus, screenshots).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

typedef struct _XDisplay Display;

namespace qorva::testing {

class Xvfb {
public:
    // Starts Xvfb and waits until it serves; throws std::runtime_error.
    Xvfb();
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // ":N", the value for DISPLAY.
    const std::string& name() const { return name_; }

private:
    int pid_ = -1;
    std::string name_;
};

struct ScreenshotStats {
    std::size_t pixels = 0;
    std::size_t dark = 0;      // all channels below 96
    std::size_t distinct = 0;  // colours, counted up to 4096
};

class XSession {
public:
    explicit XSession(const std::string& display);
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    // A mapped top-level window with exactly this title.
    std::optional<unsigned long> find_window(const std::string& title);
    std::optional<unsigned long> wait_for_window(const std::string& title, std::chrono::seconds limit);
    // Sends WM_DELETE_WINDOW, the way a window manager's close button does.
    void close_window(unsigned long window);
    // True when the keyboard focus is on `window` or inside it.
    bool has_focus(unsigned long window);
    // Moves the keyboard focus away from every window.
    void clear_focus();
    // Saves the whole screen as PNG and answers what it holds.
    ScreenshotStats screenshot(const std::filesystem::path& png);

private:
    Display* display_;
};

}  // namespace qorva::testing
