/*
 * Turns an experience record into YAML text by walking it top-down and sending keys and values to
 * a YamlEmitter. Each serialize function opens and closes its own mapping, so a caller writes the
 * key, or stands inside an open sequence, before calling it. Enumerations, numbers and booleans go
 * out through plain(), record strings through text(). experience_record_to_yaml runs the walk and
 * then parses the result again through the reader from ir_read.hpp, so a change to a key or to an
 * omission rule here must be matched there.
 */
#include "services/exploration/ir/ir_write.hpp"

#include "services/exploration/ir/ir_read.hpp"

namespace qorva::exploration {
namespace {

// Passes emptiness up front, because the emitter is told at the opening of the sequence whether
// items will follow.
void text_list(YamlEmitter& out, const std::vector<std::string>& texts) {
    out.begin_sequence(texts.empty());
    for (const auto& text : texts) out.text(text);
    out.end_sequence();
}

void step_list(YamlEmitter& out, const std::vector<IrStep>& steps) {
    out.begin_sequence(steps.empty());
    for (const auto& step : steps) serialize_ir_step(out, step);
    out.end_sequence();
}

// An absent value leaves out the key as well, while a present but empty string is still written.
// std::optional compares the two as different, so the read-back check depends on keeping them
// apart.
void optional_text(YamlEmitter& out, std::string_view name, const std::optional<std::string>& value) {
    if (!value) return;
    out.key(name);
    out.text(*value);
}

}  // namespace

void serialize_ir_step(YamlEmitter& out, const IrStep& step) {
    out.begin_mapping();
    out.key("action");
    out.plain(to_text(step.action));
    if (step.locator) {
        out.key("locator");
        out.begin_mapping();
        out.key("strategy");
        out.plain(to_text(step.locator->strategy));
        out.key("value");
        out.text(step.locator->value);
        out.end_mapping();
    }
    optional_text(out, "value", step.value);
    optional_text(out, "expected", step.expected);
    if (step.function_call) {
        out.key("functionCall");
        out.begin_mapping();
        out.key("scope");
        out.text(step.function_call->scope);
        out.key("name");
        out.text(step.function_call->name);
        out.key("arguments");
        out.value(step.function_call->arguments);
        out.end_mapping();
    }
    // Written even when empty, since description is a plain string with no absent state.
    out.key("description");
    out.text(step.description);
    optional_text(out, "sourceHint", step.source_hint);
    if (step.verification) {
        out.key("verification");
        out.plain(to_text(*step.verification));
    }
    if (step.failure_kind) {
        out.key("failureKind");
        out.plain(to_text(*step.failure_kind));
    }
    optional_text(out, "result", step.result);
    out.end_mapping();
}

void serialize_ir_owner(YamlEmitter& out, const IrOwner& owner) {
    out.begin_mapping();
    out.key("kind");
    out.text(owner.kind);
    out.key("id");
    out.text(owner.id);
    out.end_mapping();
}

void serialize_ir_evidence_target(YamlEmitter& out, const IrEvidenceTarget& target) {
    out.begin_mapping();
    out.key("surface");
    out.text(target.surface);
    out.key("screenshot");
    out.plain(target.screenshot ? "true" : "false");
    out.key("notes");
    text_list(out, target.notes);
    if (target.stop_at) {
        out.key("stopAt");
        out.plain(to_text(*target.stop_at));
    }
    out.end_mapping();
}

void serialize_ir_scenario(YamlEmitter& out, const IrScenario& scenario) {
    out.begin_mapping();
    out.key("scenarioId");
    out.text(scenario.scenario_id);
    out.key("title");
    out.text(scenario.title);
    // User, false and an empty plan are the defaults of IrScenario, so these three keys appear
    // only when they carry something else. The reader has to restore the same defaults for the
    // record to compare equal.
    if (scenario.document_kind != IrDocumentKind::User) {
        out.key("documentKind");
        out.plain(to_text(scenario.document_kind));
    }
    if (scenario.inherit_previous_state) {
        out.key("inheritPreviousState");
        out.plain("true");
    }
    if (!scenario.evidence_plan.empty()) {
        out.key("evidencePlan");
        out.begin_sequence();
        for (const auto& target : scenario.evidence_plan) serialize_ir_evidence_target(out, target);
        out.end_sequence();
    }
    out.key("steps");
    step_list(out, scenario.steps);
    out.end_mapping();
}

void serialize_experience_source(YamlEmitter& out, const ExperienceSource& source) {
    out.begin_mapping();
    out.key("sessionId");
    out.plain(std::to_string(source.session_id));
    out.key("nodeId");
    out.plain(std::to_string(source.node_id));
    out.key("revision");
    out.plain(std::to_string(source.revision));
    out.key("createdAt");
    out.text(source.created_at);
    out.key("outcome");
    out.text(source.outcome);
    out.end_mapping();
}

void serialize_experience_record(YamlEmitter& out, const ExperienceRecord& record) {
    out.begin_mapping();
    out.key("version");
    out.plain(std::to_string(record.version));
    out.key("kind");
    out.text(record.kind);
    out.key("owner");
    serialize_ir_owner(out, record.owner);
    out.key("name");
    out.text(record.name);
    optional_text(out, "baseUrl", record.base_url);
    out.key("setup");
    step_list(out, record.setup);
    out.key("scenarios");
    out.begin_sequence(record.scenarios.empty());
    for (const auto& scenario : record.scenarios) serialize_ir_scenario(out, scenario);
    out.end_sequence();
    out.key("knownGaps");
    text_list(out, record.known_gaps);
    out.key("source");
    serialize_experience_source(out, record.source);
    out.end_mapping();
}

std::string experience_record_to_yaml(const ExperienceRecord& record) {
    YamlEmitter emitter;
    serialize_experience_record(emitter, record);
    std::string text = emitter.finish();
    bool same = false;
    // Only the read-back is guarded: a std::exception from parsing counts as a mismatch and ends
    // in the YamlEmitError below. Errors raised earlier, while emitting, reach the caller
    // unchanged.
    try {
        // Compares all members through the defaulted operators of the record types, down to each
        // step and locator.
        same = read_experience_record_yaml(text) == record;
    } catch (const std::exception&) {
        same = false;
    }
    if (!same) throw YamlEmitError("written experience record does not read back as the same record");
    return text;
}

}  // namespace qorva::exploration
