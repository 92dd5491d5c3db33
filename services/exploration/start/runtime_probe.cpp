/*
 * Turns the text of a runner's probe into a RuntimeProbe, checking shape but not content. The
 * outer object is read first, then its two nested objects through readers of their own, and the
 * first missing or mistyped member ends the read with an error. Versions are returned as given, so
 * comparing them is left to the caller.
 */
#include "services/exploration/start/runtime_probe.hpp"

#include "core/json.hpp"

namespace qorva::exploration {
namespace {

// Fetches a member that has to be there, keeping a missing key apart from a value of the wrong
// type, which json_value_as reports with the member's path.
template <class T>
T present(const RecordReader& reader, std::string_view key) {
    const Json* value = reader.find(key);
    if (value == nullptr) reader.fail("", "missing field `" + std::string(key) + "`");
    return json_value_as<T>(*value, reader.member_path(key));
}

}  // namespace

RuntimeProbe read_runtime_probe(std::string_view text) {
    const Json value = parse_json_strict(text);
    const RecordReader reader(value, "RuntimeProbe");
    RuntimeProbe probe;
    probe.runner_version = present<std::string>(reader, "runnerVersion");
    probe.protocol_version = present<std::uint64_t>(reader, "protocolVersion");
    // Checked before nested is called, so an absent object gets the same missing-field message as
    // an absent text.
    if (!reader.find("dependencies")) reader.fail("", "missing field `dependencies`");
    const RecordReader dependencies = reader.nested("dependencies", "RuntimeProbeDependencies");
    probe.dependencies.playwright_core = present<std::string>(dependencies, "playwrightCore");
    probe.dependencies.agent_device = present<std::string>(dependencies, "agentDevice");
    // The one member that may be absent, which leaves the field empty. If the key is there, its
    // value must still be a string.
    if (dependencies.find("docsifyServerRenderer")) {
        probe.dependencies.docsify_server_renderer = present<std::string>(dependencies, "docsifyServerRenderer");
    }
    if (!reader.find("node")) reader.fail("", "missing field `node`");
    const RecordReader node = reader.nested("node", "RuntimeProbeNode");
    probe.node.version = present<std::string>(node, "version");
    probe.node.platform = present<std::string>(node, "platform");
    probe.node.arch = present<std::string>(node, "arch");
    probe.node.modules = present<std::string>(node, "modules");
    return probe;
}

}  // namespace qorva::exploration
