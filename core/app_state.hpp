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
class TaskExecutor;
class RealtimeHub;
class OutboundHttpClient;
class PlatformClient;
class DisplaySleepGuard;
class InstallProgressStore;
class BrowserService;
namespace db {
class Pool;
}
namespace context {
class ContextSessionStore;
}
namespace outline {
class DocsRootLocks;
class GenerationClaims;
}  // namespace outline
namespace exploration {
class ExplorationService;
class ExplorationBatchRegistry;
}  // namespace exploration
namespace chapters {
class ChapterLocks;
class ContextExtractionCache;
class ChapterBatchRegistry;
}  // namespace chapters
namespace direct_write {
class DirectWriteService;
}
namespace authoring {
class ProposalStore;
class AuthoringScreenshotSessions;
}  // namespace authoring
namespace docs_export {
class DocsExportService;
}
namespace screenshot_refresh {
class RefreshService;
}
namespace extraction {
class ExtractionStarts;
}
// The 32-byte key of the secret cipher.
using SecretKeyBytes = std::array<std::uint8_t, 32>;

struct AppState {
    std::filesystem::path data_root;
    std::filesystem::path uploads_dir;
    std::shared_ptr<const AppConfig> config;
    std::shared_ptr<TaskRegistry> tasks;
    // Where work that outlives its request runs (chapter generations, batches,
    // direct writes, explorations). Its owner shuts it down, and waits for
    // that work, before what the work uses goes; tasks keep no hold on it.
    std::weak_ptr<TaskExecutor> background;
    std::shared_ptr<BrowserService> browser;
    std::shared_ptr<DisplaySleepGuard> display_sleep;
    std::shared_ptr<InstallProgressStore> install_progress;
    std::shared_ptr<RealtimeHub> hub;
    std::shared_ptr<const SecretKeyBytes> secret_key;
    std::shared_ptr<OutboundHttpClient> http;
    std::shared_ptr<PlatformClient> platform;
    std::shared_ptr<db::Pool> db;
    // One lock per docs root around every read-change-save of an outline.
    std::shared_ptr<outline::DocsRootLocks> docs_root_locks;
    // The products whose outline agent job is running: one job per product.
    std::shared_ptr<outline::GenerationClaims> outline_generations;
    // The start and save locks of each chapter file.
    std::shared_ptr<chapters::ChapterLocks> chapter_locks;
    // Agent-extracted chapter context by prompt, kept in memory only.
    std::shared_ptr<chapters::ContextExtractionCache> context_extraction_cache;
    // Whether features that run the coding agent may start it; true from start-up.
    bool codex_enabled = true;
    // Feature services join here as their subsystems are built.
    // The chapter batches of this run, in memory only.
    std::shared_ptr<chapters::ChapterBatchRegistry> chapter_batches;
    // The one live exploration with its event log.
    std::shared_ptr<exploration::ExplorationService> exploration_state;
    // Every exploration batch of this run, shared by the batch commands and workers.
    std::shared_ptr<exploration::ExplorationBatchRegistry> exploration_batch_registry;
    // The direct-write runs of this run.
    std::shared_ptr<direct_write::DirectWriteService> direct_writes;
    // Spec-tool context sessions; they live in memory only.
    std::shared_ptr<context::ContextSessionStore> context_sessions;
    // Authoring proposals (30 minutes, memory only) and the token-keyed
    // screenshot sessions of running agent rewrites.
    std::shared_ptr<authoring::ProposalStore> proposals;
    std::shared_ptr<authoring::AuthoringScreenshotSessions> screenshot_sessions;
    // Docs export jobs and their finished archives, in memory only.
    std::shared_ptr<docs_export::DocsExportService> docs_exports;
    // The screenshot refresh agent runner, the agents and tasks of running
    // refresh jobs, and the locks of their checkpoint files.
    std::shared_ptr<screenshot_refresh::RefreshService> screenshot_refreshes;
    // The lock every extraction start takes.
    std::shared_ptr<extraction::ExtractionStarts> extraction_starts;
};

}  // namespace qorva
