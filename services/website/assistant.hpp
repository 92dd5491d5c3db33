// The page assistant: one page of the website redrafted on the user's
// request, quickly by one model call or deeply by the codex agent reading the
// project folder. The answer is a draft; nothing is stored.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "db/product.hpp"
#include "services/requirements/chat_images.hpp"
#include "services/requirements/requirement_items.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::website {

struct AssistantHistoryMessage {
    std::string role;
    std::string content;
};

struct AssistantInput {
    std::string message;
    Json data;
    std::string page_title;
    std::string page_path;
    std::vector<AssistantHistoryMessage> history;
    std::string mode;
    std::vector<std::string> images;
};

// The body as an object of these members or an array of their values in
// order; throws JsonShapeError.
AssistantInput read_assistant_input(const Json& body);

struct AssistantOutput {
    std::string reply;
    Json data;
    std::string mode;

    Json to_json() const;
};

// A selected earlier turn: role "user" or "assistant", content non-empty.
using AssistantTurn = std::pair<std::string, std::string>;

// Throws ApiError (the codes of the route).
AssistantOutput website_assistant(const AppState& state, std::int64_t product_id, const AssistantInput& input);

std::vector<ChatImageAttachment> load_assistant_images(const std::vector<std::string>& references,
                                                       const AppState& state, std::int64_t product_id);
std::string summarize_project_material(const std::vector<RequirementItem>& entries);

// How long the deep mode's agent may run before its whole group is ended.
inline constexpr std::chrono::seconds kWebsiteAgentTimeLimit{600};

// The deep mode: the agent's answer object. Throws ApiError.
Json run_website_agent(const AppState& state, const db::ProductRow& product, const Json& current_data,
                       const std::string& page_title, const std::string& page_path,
                       const std::vector<AssistantTurn>& history, const std::string& instruction,
                       const std::vector<ChatImageAttachment>& images,
                       std::chrono::milliseconds time_limit = kWebsiteAgentTimeLimit);

// The agent's prompt and answer schema (for the deep mode and its tests).
std::string website_agent_prompt(const db::ProductRow& product, const std::string& project_root,
                                 const std::string& docs_directory, const Json& current_data,
                                 const std::string& page_title, const std::string& page_path,
                                 const std::vector<AssistantTurn>& history, const std::string& instruction,
                                 const std::vector<ChatImageAttachment>& images);
const std::string& website_agent_schema_text();

}  // namespace qorva::website
