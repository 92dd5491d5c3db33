// One read-only run of the codex agent in the product's project folder:
// the prompt on its standard input, a JSON Schema for its final answer, its
// event stream turned into progress, and the answer file's text back.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/json.hpp"
#include "services/llm/model_config.hpp"
#include "services/agent/narration.hpp"

namespace qorva {
struct AppConfig;
}

namespace qorva::outline {

// The agent floor's narration, in the outline jobs' words.
using agent::ProgressEvent;
using agent::ProgressSink;
using agent::outline_progress_event;
using agent::send_progress;
using agent::status_event;

inline constexpr std::chrono::seconds kOutlineAgentTimeLimit{600};

struct OutlineCodexRequest {
    std::filesystem::path project_root;  // canonical; the agent's working folder
    std::string prompt;
    std::string output_schema;
    std::string schema_file_name;
    std::string answer_file_name;
    std::string operation;  // for the agent channel log
    ModelConfig model;
    Json log_fields;  // an object's members join the request record
    ProgressSink progress;
    bool implementation_scan_allowed = false;
    // Counted from the start; the whole process group is ended when it passes.
    std::chrono::milliseconds time_limit = kOutlineAgentTimeLimit;
    // Counted from the agent's last line: ended then as a provider that
    // does not answer (504 "model.providerNotAnswering"). Zero: the
    // agent floor's agent_quiet_limit().
    std::chrono::milliseconds quiet_limit{0};
    // Polled while the agent runs: true ends the run (the caller went away).
    std::function<bool()> abandoned;
};

struct OutlineCodexResult {
    std::string answer;  // the answer file's whole text
    std::uint64_t elapsed_ms = 0;
};

// Errors: 500 "internal.error" (temporary folder), those of the launcher
// helpers, 502 "outline.codexUnavailable", "outline.codexFailed",
// "outline.codexTimeout", "model.billingRequired", "outline.codexEmpty",
// 504 "model.providerNotAnswering".
// Nothing of the run is left running or on disk when it returns.
OutlineCodexResult run_outline_codex(const AppConfig& config, OutlineCodexRequest request);

}  // namespace qorva::outline
