// Classifying a writing-assistant instruction as "quick" or "deep" (and
// whether it asks for mock data) with one short model call. Advisory: any
// failure or a slow model gives the quick plan without mocks.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "core/json.hpp"

namespace qorva {

struct AiPlan {
    std::string mode = "quick";  // "quick" or "deep"
    bool mocks = false;
    Json to_json() const;
    bool operator==(const AiPlan&) const = default;
};

inline constexpr std::chrono::milliseconds kAiPlanTimeLimit{3000};

AiPlan default_ai_plan();
std::optional<AiPlan> parse_ai_plan_answer(std::string_view answer);

// One classification; throws the load's ApiError or 502 "chat.planFailed".
AiPlan classify_ai_request(const AppState& state, std::string_view instruction, std::string_view surface,
                           std::stop_token stop = {});

// The classification under a time limit; never fails.
AiPlan plan_ai_request(const AppState& state, std::string_view instruction, std::string_view surface,
                       std::chrono::milliseconds limit = kAiPlanTimeLimit);

// A user's request as it arrives: the instruction with its outer white space
// removed (400 "chat.instructionRequired" when nothing is left) and the
// surface ("authoring" when none is named), planned as above.
AiPlan plan_user_ai_request(const AppState& state, std::string_view instruction,
                            const std::optional<std::string>& surface);

}  // namespace qorva
