// Reading and checking an exploration script: a line pre-pass that quotes
// values YAML would refuse, the strict read, placing the script-level
// description into one step, default step descriptions, and the rules.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "services/exploration/ir/records.hpp"

namespace qorva::exploration {

struct IrIssue {
    std::string path;
    std::string code;
    std::string message;
    friend bool operator==(const IrIssue&, const IrIssue&) = default;
};

// The checked script, or 400 "exploration.ir.invalid" (ApiError).
ExplorationIr parse_exploration_script(std::string_view text);
// The same reader for a stored run state's script text.
inline ExplorationIr parse_exploration_ir_yaml(std::string_view text) { return parse_exploration_script(text); }

// The checked script, or the detail text of the failure ("探索剧本 YAML 无法
// 解析：…" or "探索剧本校验失败（path，code）：message"), which the error
// itself never carries.
std::variant<ExplorationIr, std::string> read_exploration_script(std::string_view text);

// Values that begin with "@" or "`" single-quoted, line by line.
std::string quote_script_lines(std::string_view text);

std::vector<IrIssue> validate_exploration_ir(const ExplorationIr& script);
void validate_ir_step(const std::string& prefix, const std::vector<IrStep>& steps, std::vector<IrIssue>& issues);
void validate_ir_step_description(const std::string& path, std::string_view text, std::vector<IrIssue>& issues);

// Fills every blank description of one list with a short Chinese
// description, unique within the list.
void default_ir_step_description(std::vector<IrStep>& steps);

}  // namespace qorva::exploration
