/*
 * Locates the server program, turns the events it reports into log lines, and holds the running
 * server until it is stopped. Events pass through forward_sidecar_output to the log and through
 * SidecarWatch::record, which keeps what explains an early exit. ClientState guards the process
 * and its address with one mutex, and gives a process that must end to a detached thread. Those
 * threads share a counter that wait_stopped watches.
 */
#include "client/sidecar.hpp"

#include <iostream>
#include <system_error>
#include <thread>

#include "client/app.hpp"
#include "core/text.hpp"

namespace qorva::client {

// A client at "/opt/q/client" gives "/opt/q/qorva", and so does one at "/opt/q/deps/client".
// Whether that program exists is not checked here.
std::filesystem::path sidecar_program_path() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw std::system_error(error, "cannot read the path of the client program");
    auto folder = self.parent_path();
    // Test builds of some toolchains put programs one level down in "deps".
    if (folder.filename() == "deps") folder = folder.parent_path();
    return folder / "qorva";
}

std::string exit_status_text(const SidecarEvent& event) {
    std::string text = "code=";
    text += event.exit_code ? std::to_string(*event.exit_code) : "none";
    text += " signal=";
    text += event.signal ? std::to_string(*event.signal) : "none";
    return text;
}

void forward_sidecar_output(ClientLogger& logger, const SidecarEvent& event) {
    std::string_view level = "info";
    std::string_view target = "sidecar";
    std::string text;
    switch (event.kind) {
        case SidecarEvent::Kind::StdoutLine:
            target = "sidecar.stdout";
            text = text::lossy(event.text);
            break;
        case SidecarEvent::Kind::StderrLine:
            level = "warn";
            target = "sidecar.stderr";
            text = text::lossy(event.text);
            break;
        case SidecarEvent::Kind::ProcessError:
            level = "error";
            text = "process error: " + event.text;
            break;
        case SidecarEvent::Kind::Terminated:
            text = "exited: " + exit_status_text(event);
            break;
    }
    logger.write(level, target, text);
    std::cerr << "[qorva] " << text << std::endl;
}

void SidecarWatch::record(const SidecarEvent& event) {
    {
        std::lock_guard lock(mutex_);
        // Blank lines do not replace a remembered one, so an empty last line cannot hide the
        // reason printed before it.
        const bool blank = event.text.find_first_not_of(" \t") == std::string::npos;
        switch (event.kind) {
            case SidecarEvent::Kind::StdoutLine:
                if (!blank) last_stdout_ = event.text;
                return;
            case SidecarEvent::Kind::StderrLine:
                if (!blank) last_stderr_ = event.text;
                return;
            case SidecarEvent::Kind::ProcessError:
                return;
            case SidecarEvent::Kind::Terminated:
                terminated_ = event;
                break;
        }
    }
    // Reached for Terminated alone, after the lock is released: request_stop runs the registered
    // callbacks on this thread, and one that called exit_failure would deadlock on the mutex. As
    // terminated_ is already set, whoever sees the stop also finds the exit status.
    ended_.request_stop();
}

std::optional<ClientText> SidecarWatch::exit_failure() const {
    std::lock_guard lock(mutex_);
    if (!terminated_) return std::nullopt;
    const std::string& reason = last_stderr_.empty() ? last_stdout_ : last_stderr_;
    if (reason.empty()) return ClientText{ClientMessage::ServerExited, {exit_status_text(*terminated_)}};
    return ClientText{ClientMessage::ServerExitedSaying, {exit_status_text(*terminated_), text::lossy(reason)}};
}

void ClientState::stop_in_background(std::unique_ptr<SidecarProcess> process) {
    const auto stopping = stopping_;
    {
        std::lock_guard lock(stopping->mutex);
        // Counted before the thread exists, so a wait_stopped that follows at once cannot miss
        // this stop. The shared pointer keeps the counter alive even if ClientState goes first.
        ++stopping->running;
    }
    // Detached: it may wait for good on a server the kernel keeps; it owns
    // all it uses, and a client that ends without it leaves it behind.
    std::thread([stopping, process = std::move(process)]() mutable {
        process->stop();
        process.reset();
        std::lock_guard lock(stopping->mutex);
        --stopping->running;
        stopping->ended.notify_all();
    }).detach();
}

bool ClientState::wait_stopped(std::chrono::milliseconds limit) {
    std::unique_lock lock(stopping_->mutex);
    return stopping_->ended.wait_for(lock, limit, [this] { return stopping_->running == 0; });
}

bool ClientState::store(std::unique_ptr<SidecarProcess> process, LocalAddress address) {
    std::lock_guard lock(mutex_);
    // Tested under the mutex that stop() takes, so a store racing with the final stop either lands
    // first and is taken out by it, or is refused here.
    if (ending_) {
        stop_in_background(std::move(process));
        return false;
    }
    process_ = std::move(process);
    address_ = address;
    return true;
}

std::optional<LocalAddress> ClientState::address() {
    std::lock_guard lock(mutex_);
    return address_;
}

void ClientState::stop(ClientLogger& logger, bool final) {
    std::lock_guard lock(mutex_);
    if (final) ending_ = true;
    // Emptying the slot makes a repeated stop() return early, and address() answers nothing from
    // here on, although the server may still be shutting down.
    auto process = std::move(process_);
    address_.reset();
    if (!process) return;
    logger.write("info", "sidecar", "stopping sidecar");
    stop_in_background(std::move(process));
}

void stop_sidecar(ClientApp& app, bool final) { app.state().stop(app.log(), final); }

}  // namespace qorva::client
