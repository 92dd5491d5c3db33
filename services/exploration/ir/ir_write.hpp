// Writers of the experience record and its parts. Members stand in declared
// order; aliases, nulls and absent members are never written.
#pragma once

#include <string>

#include "services/exploration/ir/records.hpp"
#include "formats/yaml_write.hpp"

namespace qorva::exploration {

void serialize_ir_step(YamlEmitter& out, const IrStep& step);
void serialize_ir_owner(YamlEmitter& out, const IrOwner& owner);
void serialize_ir_evidence_target(YamlEmitter& out, const IrEvidenceTarget& target);
void serialize_ir_scenario(YamlEmitter& out, const IrScenario& scenario);
void serialize_experience_source(YamlEmitter& out, const ExperienceSource& source);
void serialize_experience_record(YamlEmitter& out, const ExperienceRecord& record);

// The record as one YAML document. The text is read back before it is
// returned; a text that would not read back as the same record is an
// emitter failure (YamlEmitError), never a silently different file.
std::string experience_record_to_yaml(const ExperienceRecord& record);

}  // namespace qorva::exploration
