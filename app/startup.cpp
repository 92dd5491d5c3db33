#include "app/startup.hpp"

#include <sys/resource.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <optional>
#include <system_error>
#include <vector>

#include "api/http/docs_export.hpp"
#include "api/http/lanes.hpp"
#include "api/ws/command_lanes.hpp"
#include "app/routes.hpp"
#include "api/ws/session.hpp"
#include "app/mcp_tools.hpp"
#include "app/ws_commands.hpp"
#include "config/config.hpp"
#include "db/migration/migration.hpp"
#include "db/pool.hpp"
#include "db/recovery.hpp"
#include "os/child_process.hpp"
#include "realtime/hub.hpp"
#include "services/products/folders/folder_devices.hpp"
#include "services/app_settings/app_settings.hpp"
#include "services/authoring/proposals.hpp"
#include "services/authoring/screenshot_sessions.hpp"
#include "services/chapters/batch/batch.hpp"
#include "services/chapters/records/chapter_locks.hpp"
#include "services/chapters/records/generation_sessions.hpp"
#include "services/chapters/context/extraction.hpp"
#include "services/chapters/generation/recovery.hpp"
#include "services/clone/clone_job.hpp"
#include "services/direct_write/service.hpp"
#include "services/source_sessions/session_store.hpp"
#include "services/docs_export/jobs.hpp"
#include "services/docs_store/migration.hpp"
#include "services/docs_store/save_temporaries.hpp"
#include "services/outline/versions/docs_root_lock.hpp"
#include "services/outline/jobs/generation_claims.hpp"
#include "services/exploration/agent_codex/loop_run.hpp"
#include "services/exploration/batch/batch_start.hpp"
#include "services/exploration/batch/registry.hpp"
#include "services/exploration/batch/run_loop.hpp"
#include "services/exploration/batch/service.hpp"
#include "services/exploration/runner/orchestrator.hpp"
#include "services/exploration/bridge/bridge_screenshots.hpp"
#include "services/exploration/live/startup_recovery.hpp"
#include "services/exploration/live/state.hpp"
#include "services/extraction/starts.hpp"
#include "services/jobs/ends.hpp"
#include "services/jobs/recovery.hpp"
#include "services/screenshot_refresh/service.hpp"
#include "services/screenshot_refresh/refresh_job.hpp"
#include "services/llm/outbound_http.hpp"
#include "services/docs_export/export_folder.hpp"
#include "services/docs_export/preview_cache.hpp"
#include "services/packages/staging_cleanup.hpp"
#include "services/cloud/client/platform_client.hpp"
#include "services/host/display_sleep.hpp"
#include "services/tool_setup/install_progress.hpp"
#include "http/answer_backlog.hpp"
#include "http/connection_timeouts.hpp"
#include "core/app_state.hpp"
#include "core/channel_log.hpp"
#include "core/atomic_file.hpp"
#include "core/error.hpp"
#include "http/server.hpp"
#include "core/log.hpp"
#include "core/logging.hpp"
#include "core/memory_return.hpp"
#include "http/mcp/transport.hpp"
#include "http/router.hpp"
#include "core/secret.hpp"
#include "core/task_executor.hpp"
#include "os/platform.hpp"
#include "core/tasks.hpp"

namespace qorva {

void exit_on_startup_error(std::string_view code, std::string_view reason) {
    std::string line = "code=" + std::string(code) + " description=" + message_from_code(code);
    if (!reason.empty()) line += " reason=" + std::string(reason);
    line += "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    std::exit(2);
}

namespace {

// "4242 (sqlitebrowser)" for each other program holding a lock on the
// database file, "unknown" when the system does not say.
std::string database_holders_text(const std::filesystem::path& database) {
    std::string text;
    for (const int pid : platform::other_lock_holders(database)) {
        if (!text.empty()) text += ", ";
        text += std::to_string(pid);
        if (const std::string name = platform::process_name(pid); !name.empty()) text += " (" + name + ")";
    }
    return text.empty() ? "unknown" : text;
}

// What the start put off while another program held the database: each
// call tries its part again and answers true once it is done.
using DeferredRecovery = std::function<bool()>;

// Tries the parts put off again every second, each without waiting for the
// other program (a try gives up at once while it still holds the file), until
// all are done or the server stops. Its own thread, which only sleeps between
// tries: no worker or pool thread is held while the file stays taken.
void finish_recovery_when_free(std::vector<DeferredRecovery> left, std::filesystem::path database,
                               std::stop_token stop) {
    constexpr auto kPause = std::chrono::seconds(1);
    // Said again now and then, not at every try.
    constexpr int kTriesBetweenWords = 30;
    std::mutex mutex;
    std::condition_variable_any woken;
    for (int tries = 1; !stop.stop_requested() && !left.empty(); ++tries) {
        {
            std::unique_lock lock(mutex);
            if (woken.wait_for(lock, stop, kPause, [] { return false; })) return;
            if (stop.stop_requested()) return;
        }
        {
            const db::ShortWaitScope no_waiting;
            std::erase_if(left, [](DeferredRecovery& part) {
                try {
                    return part();
                } catch (const std::exception& failure) {
                    logger("qorva")->error("deferred startup recovery failed error={}", failure.what());
                    return true;
                }
            });
        }
        if (left.empty()) {
            logger("qorva")->info("deferred startup recovery done");
            return;
        }
        if (tries % kTriesBetweenWords == 0) {
            logger("qorva")->warn("startup recovery still waits for the database holders={}",
                                  database_holders_text(database));
        }
    }
}

// Why the lock on `lock_file` is held: the holder's process id and name,
// and each of its threads that waits in the kernel where no signal reaches.
std::string held_data_root_reason(const std::filesystem::path& lock_file) {
    const auto holder = platform::flock_holder(lock_file);
    if (!holder) return "another server holds the data folder";
    std::string reason = "the data folder is held by process " + std::to_string(*holder);
    if (const std::string name = platform::process_name(*holder); !name.empty()) reason += " (" + name + ")";
    const auto stuck = platform::threads_in_uninterruptible_wait(*holder);
    if (stuck.empty()) return reason;
    // A server that was told to stop and could not end a read from a share
    // that does not answer: it goes once the share answers or is unmounted.
    reason += ", which waits on a file system that does not answer: ";
    for (std::size_t i = 0; i < stuck.size(); ++i) reason += (i > 0 ? "; " : "") + stuck[i].text();
    return reason;
}

// Why the port could not be bound: the process that listens there and,
// for one that was ended (killed) or waits in the kernel, that it waits on
// a file system that does not answer and lets the port go once that
// answers. Empty when the system does not say who holds it.
std::string held_port_reason(const std::string& address, unsigned short port) {
    std::string reason;
    for (const int holder : platform::tcp_listen_holders(port)) {
        if (holder == ::getpid()) continue;
        if (!reason.empty()) reason += "; ";
        reason += address + " is held by process " + std::to_string(holder);
        if (const std::string name = platform::process_name(holder); !name.empty()) reason += " (" + name + ")";
        const auto stuck = platform::threads_in_uninterruptible_wait(holder);
        if (stuck.empty()) continue;
        reason += platform::never_runs_again(holder) ? ", which was ended and cannot go while it waits on a file "
                                                       "system that does not answer: "
                                                     : ", which waits on a file system that does not answer: ";
        for (std::size_t i = 0; i < stuck.size(); ++i) reason += (i > 0 ? ", " : "") + stuck[i].text();
        reason += "; it lets the port go once that file system answers or is unmounted";
    }
    return reason;
}

// Ends the start for a listening address it cannot bind: only who holds
// the port goes onto the line, never the system's own error text, which
// stays in the log.
[[noreturn]] void exit_on_bind_failure(const SocketAddress& bind, std::string_view failure) {
    const std::string address = bind.ip_text() + ":" + std::to_string(bind.port());
    const std::string holder = held_port_reason(address, bind.port());
    logger("qorva")->error("server bind failed code=server.bindFailed reason={}",
                           holder.empty() ? address + ": " + std::string(failure) : holder);
    exit_on_startup_error("server.bindFailed", holder);
}

// Whether `bind` can be bound now: a socket bound to it as the listener
// binds (address reuse on), let go at once; the error, 0 when it could be.
// The sign is the bind's own refusal (EADDRINUSE, EACCES): another listener
// there now. It can also be a listener that is about to go (a server that
// ends this moment); the listener's bind a moment later would have met the
// same, so the start refuses no one the later bind would have let in but
// those few milliseconds. A socket that cannot be made says nothing: the
// listener's bind tells then.
int bind_probe_error(const SocketAddress& bind) {
    if (bind.port() == 0) return 0;  // any free port: nothing to be taken
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (bind.is_v6()) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(bind.port());
        std::memcpy(&v6->sin6_addr, bind.octets().data(), 16);
        length = sizeof(sockaddr_in6);
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(bind.port());
        std::memcpy(&v4->sin_addr, bind.octets().data(), 4);
        length = sizeof(sockaddr_in);
    }
    const int probe = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return 0;
    const int on = 1;
    ::setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const int error = ::bind(probe, reinterpret_cast<const sockaddr*>(&storage), length) == 0 ? 0 : errno;
    ::close(probe);
    return error;
}

}  // namespace

namespace {

// An exclusive lock on the file at `path`, opened close-on-exec (a child
// must not keep it after the server ends); -1 with errno when it is held or
// cannot be had.
int locked_file(const std::filesystem::path& path, int flags) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | flags, 0600);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
}

// How long a start waits for a holder that waits in the kernel to be told
// to end or to let the data folder go (its own stop is on the way: it may
// be naming its last requests and writing out its logs).
constexpr auto kEndingHolderWait = std::chrono::seconds(10);

// The system's clock since boot in milliseconds: one for every process, and
// never set back, so a time one process writes another can compare.
std::int64_t boot_clock_ms() {
    timespec now {};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// Until when `holder` said (in the lock file) it lets the data folder go,
// on the boot clock; nothing when it said nothing, or another process did.
std::optional<std::int64_t> holder_ending_until(const std::filesystem::path& lock_file, int holder) {
    const int fd = ::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    char buffer[96] = {};
    const auto n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    long long pid = 0, until = 0;
    if (std::sscanf(buffer, "ending %lld %lld", &pid, &until) != 2 || pid != holder) return std::nullopt;
    return until;
}

// The lock of a holder that can never run again (a server stopped or killed
// while reads from a share that does not answer keep its process): the lock
// file is replaced by a new one this start holds, which every later start
// meets. One takeover at a time, under a lock of its own, so two starts
// never both take the data folder.
int take_over_from_ended_holder(const std::filesystem::path& data_root, std::optional<int>& taken_from) {
    const auto lock_file = data_root / "qorva.lock";
    const int guard = locked_file(data_root / "qorva.takeover.lock", O_CREAT);
    if (guard < 0) throw DataRootHeld("another server is starting on the data folder");
    struct Guard {
        int fd;
        ~Guard() { ::close(fd); }
    } const held_guard{guard};
    const auto deadline = std::chrono::steady_clock::now() + kEndingHolderWait;
    constexpr int kUnnamedLooks = 10;
    int unnamed_looks = 0;
    for (;;) {
        // The holder may have gone, or another start taken over, meanwhile.
        if (const int fd = locked_file(lock_file, O_CREAT); fd >= 0) return fd;
        if (errno != EWOULDBLOCK) throw std::system_error(errno, std::generic_category(), "data root in use");
        const auto holder = platform::flock_holder(lock_file);
        // A holder that let go between the try and the look is named by
        // nobody: the next try takes the lock. Only one the system keeps
        // naming nobody for a while is refused as unknown.
        if (!holder && ++unnamed_looks < kUnnamedLooks) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        if (holder && platform::never_runs_again(*holder)) {
            const auto fresh = data_root / "qorva.lock.new";
            std::error_code ignored;
            std::filesystem::remove(fresh, ignored);
            const int fd = locked_file(fresh, O_CREAT | O_EXCL);
            if (fd < 0) throw std::system_error(errno, std::generic_category(), "new lock file");
            if (::rename(fresh.c_str(), lock_file.c_str()) != 0) {
                const int error = errno;
                ::close(fd);
                throw std::system_error(error, std::generic_category(), "replace lock file");
            }
            taken_from = *holder;
            return fd;
        }
        // A holder that said it is ending and by when: waited for as long as
        // it keeps the time it gave (each step of its stop gives it anew),
        // however long its stop takes; one that misses it is stuck.
        if (holder) {
            if (const auto until = holder_ending_until(lock_file, *holder); until && boot_clock_ms() < *until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
        }
        // A live holder, or one whose threads wait in the kernel before it
        // was told to end: only the second may be on its way out.
        if (!holder || platform::threads_in_uninterruptible_wait(*holder).empty() ||
            std::chrono::steady_clock::now() >= deadline) {
            throw DataRootHeld(held_data_root_reason(lock_file));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace

DataRootLock::DataRootLock(const std::filesystem::path& data_root) {
    fd_ = locked_file(data_root / "qorva.lock", O_CREAT);
    if (fd_ >= 0) return;
    const int error = errno;
    if (error != EWOULDBLOCK) throw std::system_error(error, std::generic_category(), "data root in use");
    fd_ = take_over_from_ended_holder(data_root, taken_over_from_);
}

void DataRootLock::announce_ending(std::chrono::milliseconds within) noexcept {
    if (fd_ < 0) return;
    char line[96];
    const int length = std::snprintf(line, sizeof line, "ending %d %lld\n", static_cast<int>(::getpid()),
                                     static_cast<long long>(boot_clock_ms() + within.count()));
    if (length <= 0) return;
    // Written in place over what was there, then cut: a reader sees the old
    // line or the new one, never half of each, as both are one short write.
    if (::pwrite(fd_, line, static_cast<std::size_t>(length), 0) == length) (void)::ftruncate(fd_, length);
}

void DataRootLock::release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

DataRootLock::~DataRootLock() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

// Threads for WebSocket commands, whatever the number of clients; and how
// long shut-down waits for the commands still running.
constexpr std::size_t kCommandThreads = 32;
constexpr std::chrono::milliseconds kCommandDrainTime{10'000};
// Threads for work that outlives its request (generations, batches, direct
// writes, explorations), and how long shut-down waits for it once cancelled.
// A chapter batch waits for the chapters it starts on the same pool, so the
// bound stays well above the batches one user runs at a time.
constexpr std::size_t kBackgroundThreads = 64;
constexpr std::chrono::milliseconds kBackgroundDrainTime{15'000};

// The working folders hold chat texts, prompts and project paths: owner only,
// also when an earlier version created them open to every local user.
void restrict_to_owner(const std::filesystem::path& folder) {
    std::error_code ignored;
    if (std::filesystem::is_directory(folder, ignored)) {
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ignored);
    }
}

// Handlers and jobs waiting on a model or on the platform would hold the
// process for up to the outbound time-out each (one behind another when they
// queue for the device registration): their exchanges are abandoned instead.
void close_outbound_clients(const AppState& state) {
    if (state.http) state.http->close();
    if (state.platform) state.platform->http().close();
}

RouterSettings router_settings(const AppConfig& config) {
    RouterSettings settings;
    settings.cors_origins = config.cors_origins;
    settings.ui_root = config.ui_root;
    settings.listen_host = config.bind_addr.is_v6() ? "[" + config.bind_addr.ip_text() + "]" : config.bind_addr.ip_text();
    settings.exchange_log.redact = [](std::string_view query) { return redact_text(query); };
    settings.exchange_log.write_fields = [](std::string_view event, std::span<const LogField> fields) {
        write_channel_log(LogChannel::inbound, event, fields);
    };
    return settings;
}

}  // namespace

int run_server() {
    // Every file and folder the server creates is its user's alone (0600, 0700).
    ::umask(077);
    // What a burst of work takes is given back once it is over.
    set_up_allocator();
    // The desktop client reads our output through a pipe. A client that died
    // leaves it without a reader: a log line written there must fail with
    // EPIPE, not end the server before its own shut-down has run.
    ::signal(SIGPIPE, SIG_IGN);
    // Every connection, waiting request and open file is a descriptor: the
    // soft limit most desktop sessions give (1,024) ends accepting long
    // before the hard one, which the server may take for itself.
    if (struct rlimit files {}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }

    // 1. Configuration.
    std::optional<AppConfig> loaded;
    try {
        loaded = load_server_config();
    } catch (const ConfigError&) {
        exit_on_startup_error("server.configurationInvalid");
    }

    // 2. Folders, and the data root's exclusive lock. Taken before logging,
    //    which rotates the log files: a refused second server must not move
    //    the running one's files.
    AppState state;
    std::unique_ptr<DataRootLock> data_root_lock;
    try {
        auto [data_root, uploads_dir] = ensure_data_dirs(*loaded);
        state.data_root = std::move(data_root);
        state.uploads_dir = std::move(uploads_dir);
        data_root_lock = std::make_unique<DataRootLock>(state.data_root);
    } catch (const DataRootHeld& held) {
        exit_on_startup_error("server.dataDirectoryInitializationFailed", held.what());
    } catch (const std::exception&) {
        exit_on_startup_error("server.dataDirectoryInitializationFailed");
    }
    for (const auto& folder : {state.data_root, state.uploads_dir, logs_dir(*loaded)}) restrict_to_owner(folder);

    // 3. Logging: the main log and all five channel logs.
    init_logging(logs_dir(*loaded), log_level_name(loaded->log_level),
                 std::vector<LogChannel>(kAllLogChannels.begin(), kAllLogChannels.end()));
    const auto log = logger("qorva");
    if (const auto holder = data_root_lock->taken_over_from()) {
        log->warn("the data folder was held by process {}, which can never run again (it waits on a file system that "
                  "does not answer); this start took the data folder over",
                  *holder);
    }

    // 4. Database pool. Its statements and its writers' turns wait alike for
    //    a database another program holds.
    try {
        db::PoolOptions pool_options;
        pool_options.busy_timeout_ms = static_cast<int>(connection_timeouts().db_busy.count());
        pool_options.write_wait = connection_timeouts().db_busy;
        state.db = db::connect_database(loaded->database_path, pool_options);
    } catch (const std::exception&) {
        exit_on_startup_error("server.databaseInitializationFailed");
    }
    // 5. Schema migrations.
    try {
        db::apply_pending_migrations(*state.db);
    } catch (const std::exception&) {
        exit_on_startup_error("server.migrationFailed");
    }
    // 6. Recovery statements; they log "startup recovery complete". A file
    //    another program holds (a database browser's open transaction) is
    //    not waited for: the server starts at once, says who holds the file,
    //    and finishes the recovery once it is free. The same holds for every
    //    recovery of step 14 that writes to the database.
    std::vector<DeferredRecovery> deferred;
    {
        auto statements = std::make_shared<db::StartupRecovery>();
        const db::ShortWaitScope no_waiting;
        try {
            statements->run(*state.db);
        } catch (const db::RecoveryError& failure) {
            if (!failure.busy()) exit_on_startup_error("server.recoveryInitializationFailed");
            log->warn("startup recovery deferred: the database is held by another program holders={}; the server "
                      "serves and finishes the recovery once the file is free",
                      database_holders_text(loaded->database_path));
            deferred.push_back([statements, pool = state.db] {
                try {
                    statements->run(*pool);
                    return true;
                } catch (const db::RecoveryError& failure) {
                    return !failure.busy();  // another failure is logged by the recovery itself
                }
            });
        } catch (const std::exception&) {
            exit_on_startup_error("server.recoveryInitializationFailed");
        }
    }

    // 7. Shared configuration and secret key.
    const auto config = std::make_shared<const AppConfig>(std::move(*loaded));
    state.config = config;
    try {
        state.secret_key = std::make_shared<const SecretKeyBytes>(load_or_create_secret_key(config->secret_key, state.data_root));
        // Temporaries of saves are marked with a key of this data folder's
        // from here on, so a later start can tell those an interrupted
        // save left from a writer's files of the same shape.
        set_atomic_write_mark_key(*state.secret_key);
    } catch (const std::exception&) {
        exit_on_startup_error("server.secretKeyInitializationFailed");
    }

    // 8. Outbound HTTP client with a 120-second total time-out per request.
    try {
        state.http = std::make_shared<OutboundHttpClient>(std::chrono::seconds(120));
    } catch (const std::exception&) {
        exit_on_startup_error("server.outboundClientInitializationFailed");
    }

    // 9. Realtime hub.
    state.hub = realtime_hub_new();

    // 10. Platform client, with the device identity loaded or created even
    //     when no platform address is configured.
    try {
        state.platform =
            build_platform_client(config->platform_url, config->platform_token, state.data_root, *state.secret_key);
    } catch (const std::exception& failure) {
        log->error("platform client initialization failed: {}", failure.what());
        exit_on_startup_error("server.platformClientInitializationFailed");
    }

    // 11. Application state.
    state.tasks = task_registry_new();
    const auto background = std::make_shared<TaskExecutor>(kBackgroundThreads);
    state.background = background;
    state.codex_enabled = true;
    // The features' own state, each in its slot.
    put_feature_state(state, std::make_shared<outline::DocsRootLocks>());
    put_feature_state(state, std::make_shared<outline::GenerationClaims>());
    put_feature_state(state, std::make_shared<chapters::ChapterLocks>());
    put_feature_state(state, std::make_shared<chapters::GenerationSessions>());
    put_feature_state(state, std::make_shared<chapters::ContextExtractionCache>());
    put_feature_state(state, chapters::init_chapter_batch_registry());
    put_feature_state(state, direct_write::new_direct_write_service());
    put_feature_state(state, new_display_sleep_guard());
    put_feature_state(state, std::make_shared<InstallProgressStore>());
    // The session loop reaches the automatic exploration's agent loop through
    // its service: the loop's library builds on the session's.
    put_feature_state(state, exploration::make_exploration_service(state.hub, exploration::launch_agent_loop));
    put_feature_state(state, exploration::new_exploration_batch_registry());
    put_feature_state(state, std::make_shared<source_sessions::ContextSessionStore>());
    put_feature_state(state, std::make_shared<authoring::ProposalStore>());
    put_feature_state(state, std::make_shared<authoring::AuthoringScreenshotSessions>());
    put_feature_state(state, std::make_shared<screenshot_refresh::RefreshService>());
    put_feature_state(state, std::make_shared<extraction::ExtractionStarts>());
    // Export jobs outlive their request: they run on the job floor with the
    // other background work, which shut-down cancels and waits for.
    put_feature_state(state, std::make_shared<docs_export::DocsExportService>(state.hub));
    put_feature_state(state, std::make_shared<docs_export::PreviewCaches>());
    // The lanes of the products' folders, told from the mount table: no
    // folder is asked, so a share that does not answer holds nothing here.
    put_feature_state(state, std::make_shared<FolderDevices>());
    remember_all_product_folders(state);
    // Mounts and links change while the server runs: the lanes follow.
    folder_devices(state).follow_mounts();

    // 12. Stored platform session token; a database failure is logged and start-up goes on.
    try {
        if (auto token = load_platform_session_token(state)) set_platform_session_token(*state.platform, *token);
    } catch (const std::exception&) {
    }
    // A start whose port is taken ends here, once the database's migrations
    // and recovery are done but before any step looks into a product's
    // folders: a thread of it caught in a share that does not answer would
    // keep the failed process from ending. Those folder steps run at every
    // start, so the one that serves does them.
    if (const int error = bind_probe_error(config->bind_addr); error != 0) {
        exit_on_bind_failure(config->bind_addr, std::generic_category().message(error));
    }

    // 13. Docs layout migration; logs its outcome and never stops start-up.
    //     It and the recoveries of step 14 that write to the database try
    //     without waiting for another program's hold, and leave what it
    //     kept them from to be finished once it lets go. Once one step found
    //     the file held, the next ones do not wait for it at all.
    const auto start_wait = [&deferred] {
        return deferred.empty() ? std::chrono::milliseconds(200) : std::chrono::milliseconds(0);
    };
    const auto put_off = [&deferred](DeferredRecovery left) {
        if (left) deferred.push_back(std::move(left));
    };
    {
        const db::ShortWaitScope no_waiting(start_wait());
        put_off(docs_store::run_project_docs_layout_migration(state));
    }
    // 14. Feature recoveries: explorations, chapters, upload staging, export build folders and archives, and the jobs.
    {
        const db::ShortWaitScope no_waiting(start_wait());
        put_off(exploration::restore_interrupted_exploration(state));
    }
    chapters::recover_interrupted_chapters(state);
    // Saves a killed run left half done leave their temporaries beside the
    // chapters: swept in the background, a folder on a share when it answers.
    docs_store::sweep_save_temporaries(state);
    remove_orphaned_package_staging(state.data_root);
    docs_export::remove_orphaned_export_folders(state.data_root);
    // The job kinds' pass: a job the last run left active ends interrupted
    // (clone jobs first, then screenshot refreshes, which become resumable).
    // Extraction runs were failed by the recovery statements of step 6.
    {
        const db::ShortWaitScope no_waiting(start_wait());
        put_off(jobs::recover_interrupted_jobs(state, {clone_job_recovery(), screenshot_refresh::refresh_job_recovery()}));
    }
    // Device pictures left half-read by a previous run are removed unseen.
    exploration::clear_mobile_shot_folder(state.data_root);
    // 15. Background cleanup of expired exploration history, once per start.
    exploration::spawn_exploration_retention(state);

    // 16. Router: the API's routes with the MCP tool servers beside them.
    //     WebSocket commands run on a bounded pool, and the answers that
    //     wait for slow clients (HTTP and WebSocket) share one limit.
    const auto commands = std::make_shared<TaskExecutor>(kCommandThreads);
    const auto backlog = std::make_shared<AnswerBacklog>();
    RouteTable routes = api_router();
    mount_mcp_endpoints(routes, mcp_endpoints());
    auto router = std::make_shared<Router>(state, std::move(routes), router_settings(*config));
    // The WebSocket commands wait in the requests' lanes: one line and one
    // size per lane for every road (the model's four places for a chat and
    // an outline generation alike), and one bound over the calls that do
    // not answer, whichever road took the thread. They follow the products'
    // folders as mounts come and go, as the requests do: the server sets the
    // folders' epoch on the lanes both roads share.
    HttpServerOptions options;
    options.backlog = backlog;
    options.lane_epoch = [devices = &folder_devices(state)] { return devices->epoch(); };
    options.lane_may_not_answer = [state](std::string_view key) { return lane_may_not_answer(state, key); };
    options.lane_quiet = [](std::string_view key) { return lane_quiet(key); };
    options.lane_busy_code = lane_not_answering_code;
    options.lane_place = [state](std::string_view key) { return lane_not_answering_place(state, key); };
    options.lane_bound = lane_bound;
    options.lanes = make_server_lanes(options);
    const auto ws_calls = ws_commands(options.lanes);
    register_ws_route(*router, ws_calls, commands, backlog);
    register_docs_preview_routes(router->site_routes());

    // 17. Listener.
    std::unique_ptr<HttpServer> server;
    try {
        // Requests still open when the drain time is over have had their
        // chance; what they wait on outside ends with their connections.
        options.on_drain_over = [state] { close_outbound_clients(state); };
        server = std::make_unique<HttpServer>(router, config->bind_addr.ip_text(), config->bind_addr.port(), options);
    } catch (const std::exception& failure) {
        exit_on_bind_failure(config->bind_addr, failure.what());
    }

    // The recovery a held database put off, finished while the server serves.
    std::jthread deferred_recovery;
    if (!deferred.empty()) {
        deferred_recovery = std::jthread([left = std::move(deferred), database = config->database_path](
                                             std::stop_token stop) mutable {
            finish_recovery_when_free(std::move(left), std::move(database), std::move(stop));
        });
    }

    // What finished work freed goes back to the system while the server serves.
    start_memory_return();

    // 18-19. Serve until SIGINT or SIGTERM.
    log->info("qorva listening address={}", server->local_address());
    // What each step of the stop below may take at most, said in the lock
    // file as the stop goes: a start meanwhile waits for this server to let
    // the data folder go rather than refuse it (see DataRootLock). The
    // margin covers the steps without a bound of their own.
    static constexpr std::chrono::milliseconds kStopMargin{10'000};
    const auto ending_within = [lock = data_root_lock.get()](std::chrono::milliseconds left) {
        lock->announce_ending(left + kStopMargin);
    };
    const auto serving_error = server->serve([log, ending_within] {
        ending_within(kCommandDrainTime + kBackgroundDrainTime + kLogExitWriteTime);
        log->info("shutdown requested");
        close_all_mcp_sessions();  // agents' event streams would hold up the drain
    });

    // Clean-up, in this order, whatever the outcome of serving.
    if (serving_error) {
        log->error("server error code=server.runtimeFailed description={}", message_from_code("server.runtimeFailed"));
    }
    // The refusals folded since their last count are written before any
    // way out below, so none of the last interval's is lost.
    router->flush_refusals();
    server->flush_refusals();
    // Serving is over: no outside call is waited for from here on.
    stop_memory_return();
    deferred_recovery.request_stop();
    if (deferred_recovery.joinable()) deferred_recovery.join();
    close_outbound_clients(state);
    task_registry_abort_all(*state.tasks);
    // Work that will not end in time must not run on while the process tears
    // down what it uses: the logs are written out and the process goes.
    const auto leave_now = [&] {
        ending_within(kLogExitWriteTime);
        // Bounded: a writer stuck on a hung file system must not keep the process here.
        if (auto* channels = published_channel_log_state()) (void)channels->flush_for(kLogExitWriteTime);
        // Threads left in the kernel keep the process, and with it every
        // descriptor it has: the data folder is let go by hand, so the next
        // start runs while they wait.
        data_root_lock->release();
        std::_Exit(serving_error ? 2 : 0);
    };
    // Batch workers end at their next check instead of starting another
    // item, and are waited for before the live exploration is shut down.
    exploration::shutdown_exploration_batch_workers(exploration::exploration_batch_registry(state));
    // The live exploration closes its browser and runner before the groups go.
    exploration::shutdown_exploration_sessions(state);
    release_display_sleep_guard(feature_state<DisplaySleepGuard>(state, "display sleep guard"));
    // Aborted jobs may leave their children running: end every group still tracked.
    process::shutdown_all_children();
    // Commands still running reply into connections that go with the server
    // below: wait for them first. One that will not end in time must not run
    // on while the process tears down what it uses.
    ending_within(kCommandDrainTime + kBackgroundDrainTime + kLogExitWriteTime);
    if (!commands->shutdown(kCommandDrainTime)) {
        log->warn("shutdown: commands still running after {} ms unfinished={}", kCommandDrainTime.count(),
                  commands->unfinished());
        leave_now();
    }
    // Background work ends at its next check once its task is cancelled; what
    // a command registered while the first cancel went out is cancelled too.
    task_registry_abort_all(*state.tasks);
    ending_within(kBackgroundDrainTime + kLogExitWriteTime);
    if (!background->shutdown(kBackgroundDrainTime)) {
        log->warn("shutdown: background tasks still running after {} ms unfinished={}", kBackgroundDrainTime.count(),
                  background->unfinished());
        leave_now();
    }
    // A job's end still kept unwritten (a full disk) is no longer tried: the
    // next start's recovery ends that job.
    jobs::job_ends(state).stop();
    // A handler inside a read from a file system that never answers (a hung
    // network share) cannot be ended by any signal, and the server's
    // destructor would wait for it forever: name those requests, close the
    // database and go. The kernel ends the process once those reads return.
    if (const auto unfinished = server->unfinished_requests(); !unfinished.empty()) {
        for (const auto& request : unfinished) log->warn("shutdown: request could not be ended {}", request);
        const std::size_t lent = state.db ? state.db->close() : 0;
        log->warn("shutdown: database closed, {} connection(s) still held by those requests; exiting with {} "
                  "request(s) left in the kernel",
                  lent, unfinished.size());
        leave_now();
    }
    // The browser service's shut-down: hook.
    server.reset();
    router.reset();
    if (serving_error) {
        const std::string line = "code=server.runtimeFailed description=" + message_from_code("server.runtimeFailed") + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        return 2;
    }
    return 0;
}

}  // namespace qorva
