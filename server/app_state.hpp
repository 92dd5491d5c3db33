// The application state every handler and job receives.
//
// Copies are cheap: every service is a shared handle, so all copies see the
// same registry, hub, pool and services. Services are forward-declared here
// so that including this header stays light; include a service's own header
// to use it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace qorva {

struct AppConfig;
class TaskRegistry;
class RealtimeHub;
class OutboundHttpClient;
class PlatformClient;
class DisplaySleepGuard;
class BrowserService;
namespace db {
class Pool;
}

// The 32-byte key of the secret cipher.
using SecretKeyBytes = std::array<std::uint8_t, 32>;

struct AppState {
    std::filesystem::path data_root;
    std::filesystem::path uploads_dir;
    std::shared_ptr<const AppConfig> config;
    std::shared_ptr<TaskRegistry> tasks;
    std::shared_ptr<BrowserService> browser;
    std::shared_ptr<DisplaySleepGuard> display_sleep;
    std::shared_ptr<RealtimeHub> hub;
    std::shared_ptr<const SecretKeyBytes> secret_key;
    std::shared_ptr<OutboundHttpClient> http;
    std::shared_ptr<PlatformClient> platform;
    std::shared_ptr<db::Pool> db;
    // Whether features that run the coding agent may start it; true from start-up.
    bool codex_enabled = true;
    // Feature services join here as their subsystems are built.
};

}  // namespace qorva
