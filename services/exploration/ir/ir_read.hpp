// Readers of the script and experience records from a YAML node tree.
// Each throws IrReadError with the first failure.
#pragma once

#include <string>
#include <string_view>

#include "services/exploration/ir/records.hpp"
#include "formats/yaml_read.hpp"

namespace qorva::exploration {

ExplorationIr visit_exploration_ir(const YamlNode& node);
ExperienceRecord visit_experience_record(const YamlNode& node);
IrScenario visit_ir_scenario(const YamlNode& node, const std::string& path);
IrOwner deserialize_ir_owner(const YamlNode& node, const std::string& path);
ExperienceSource deserialize_experience_source(const YamlNode& node, const std::string& path);
IrEvidenceTarget deserialize_ir_evidence_target(const YamlNode& node, const std::string& path);
std::optional<IrEvidenceStop> deserialize_ir_evidence_stop_option(const YamlNode& node, const std::string& path);
IrStep deserialize_ir_step(const YamlNode& node, const std::string& path);

// Loads one YAML document and reads it as an experience record. Throws
// YamlError or IrReadError.
ExperienceRecord read_experience_record_yaml(std::string_view text);

}  // namespace qorva::exploration
