#include "client/child_runner.hpp"

#include <csignal>
#include <system_error>
#include <thread>

#include "client/sidecar.hpp"
#include "os/child_process.hpp"

namespace qorva::client {
namespace {

constexpr auto kLoginShellLimit = std::chrono::seconds(3);

std::string without_carriage_return(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    return std::string(line);
}

class LayerSidecar final : public SidecarProcess {
public:
    LayerSidecar(const SidecarCommand& command, std::function<void(const SidecarEvent&)> on_event)
        : on_event_(std::move(on_event)) {
        process::Options options;
        options.argv = {command.program.string()};
        for (const auto& [name, value] : command.env) options.env_set.emplace_back(name, value);
        // The server is the one child that must see the user's secret key, or
        // it would make a key of its own and could not read what it stored.
        options.pass_server_secrets = true;
        // Its standard input stays open for the whole run, as a terminal's would.
        options.stdin_pipe = true;
        options.out.collect_cap = 0;
        options.err.collect_cap = 0;
        options.out.on_line = [this](std::string_view line) { emit(SidecarEvent::Kind::StdoutLine, line); };
        options.err.on_line = [this](std::string_view line) { emit(SidecarEvent::Kind::StderrLine, line); };
        options.term_grace = command.stop_grace;
        // A client that dies without stopping it (killed, crashed) must not
        // leave it running: it holds the data folder, so the next start's
        // server could not begin. SIGTERM lets it shut down cleanly.
        options.parent_death_signal = SIGTERM;
        child_ = std::make_unique<process::Child>(std::move(options));
        waiter_ = std::thread([this] {
            const process::Exit exit = child_->wait();
            SidecarEvent done;
            done.kind = SidecarEvent::Kind::Terminated;
            if (exit.code >= 0) done.exit_code = exit.code;
            if (exit.signal != 0) done.signal = exit.signal;
            on_event_(done);
        });
    }

    ~LayerSidecar() override { stop(); }

    void stop() override {
        // SIGTERM lets the server shut down cleanly (its log, its own
        // children, its database); SIGKILL follows after the grace.
        child_->terminate();
        if (waiter_.joinable()) waiter_.join();
    }

private:
    void emit(SidecarEvent::Kind kind, std::string_view line) {
        SidecarEvent event;
        event.kind = kind;
        event.text = without_carriage_return(line);
        on_event_(event);
    }

    std::function<void(const SidecarEvent&)> on_event_;
    std::unique_ptr<process::Child> child_;
    std::thread waiter_;
};

}  // namespace

std::unique_ptr<SidecarProcess> spawn_sidecar(const SidecarCommand& command,
                                              std::function<void(const SidecarEvent&)> on_event) {
    try {
        return std::make_unique<LayerSidecar>(command, std::move(on_event));
    } catch (const std::system_error& error) {
        throw std::runtime_error(error.code().message());
    }
}

std::optional<std::string> run_login_shell(const std::string& shell, const std::string& command) {
    process::Options options;
    options.argv = {shell, "-ilc", command};
    options.err.collect_cap = 0;
    options.timeout = kLoginShellLimit;
    options.term_grace = std::chrono::milliseconds(100);
    try {
        const process::Result result = process::run(std::move(options));
        if (!result.exit.ok()) return std::nullopt;
        return result.out;
    } catch (const std::system_error&) {
        return std::nullopt;  // no such shell
    }
}

}  // namespace qorva::client
