#include "api/ws/client_message.hpp"

#include <array>
#include <functional>
#include <limits>

#include <nlohmann/json.hpp>

namespace qorva {
namespace {

using exploration::MobileDeviceInput;

// The parts of a message the reader looks at. Containers deeper than three
// levels are never needed by any command, so only their presence is kept.
struct RawValue {
    enum class Kind : std::uint8_t { null, boolean, integer, out_of_range, floating, string, array, object };
    Kind kind = Kind::null;
    bool flag = false;  // boolean value; for integers: written as -0
    std::int64_t integer = 0;
    std::size_t child_count = 0;
    std::string text;
    std::vector<RawValue> items;
    std::vector<std::pair<std::string, RawValue>> members;
};

constexpr std::size_t kStoredDepth = 2;  // containers up to this depth keep their children

// Marks, in text order, which number tokens are written "-0": the JSON
// library reads them as plain 0.
std::vector<bool> negative_zero_numbers(std::string_view text) {
    std::vector<bool> out;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            std::size_t end = i + 1;
            while (end < text.size() && std::string_view("0123456789+-.eE").find(text[end]) != std::string_view::npos) ++end;
            out.push_back(text.substr(i, end - i) == "-0");
            i = end - 1;
        }
    }
    return out;
}

class RawBuilder {
public:
    using json = nlohmann::json;

    explicit RawBuilder(std::string_view text) : negative_zero_(negative_zero_numbers(text)) {}

    RawValue root;

    bool null() { return place(RawValue{}); }
    bool boolean(bool value) {
        RawValue v;
        v.kind = RawValue::Kind::boolean;
        v.flag = value;
        return place(std::move(v));
    }
    bool number_integer(json::number_integer_t value) {
        RawValue v;
        v.kind = RawValue::Kind::integer;
        v.integer = value;
        v.flag = value == 0 && next_number_is_negative_zero();
        if (value != 0) ++number_index_;
        return place(std::move(v));
    }
    bool number_unsigned(json::number_unsigned_t value) {
        ++number_index_;
        RawValue v;
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            v.kind = RawValue::Kind::out_of_range;
        } else {
            v.kind = RawValue::Kind::integer;
            v.integer = static_cast<std::int64_t>(value);
        }
        return place(std::move(v));
    }
    bool number_float(json::number_float_t, const json::string_t&) {
        ++number_index_;
        RawValue v;
        v.kind = RawValue::Kind::floating;
        return place(std::move(v));
    }
    bool string(json::string_t& value) {
        RawValue v;
        v.kind = RawValue::Kind::string;
        v.text = std::move(value);
        return place(std::move(v));
    }
    bool binary(json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(RawValue::Kind::object); }
    bool key(json::string_t& name) {
        key_ = std::move(name);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(RawValue::Kind::array); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    struct Frame {
        RawValue* node;  // null when this container is not kept
        bool keeps_children;
    };

    bool next_number_is_negative_zero() {
        const std::size_t index = number_index_++;
        return index < negative_zero_.size() && negative_zero_[index];
    }

    // Adds a value to the open container (or makes it the root); returns
    // where it was stored, or null when it is not kept.
    RawValue* add(RawValue&& value) {
        if (frames_.empty()) {
            root = std::move(value);
            return &root;
        }
        Frame& parent = frames_.back();
        if (parent.node == nullptr) return nullptr;
        ++parent.node->child_count;
        if (!parent.keeps_children) return nullptr;
        if (parent.node->kind == RawValue::Kind::array) {
            parent.node->items.push_back(std::move(value));
            return &parent.node->items.back();
        }
        parent.node->members.emplace_back(std::move(key_), std::move(value));
        return &parent.node->members.back().second;
    }

    bool place(RawValue&& value) {
        add(std::move(value));
        return true;
    }

    bool open(RawValue::Kind kind) {
        if (frames_.size() + 1 > static_cast<std::size_t>(kClientMessageMaxDepth)) return false;
        RawValue v;
        v.kind = kind;
        RawValue* node = add(std::move(v));
        frames_.push_back(Frame{node, frames_.size() + 1 <= kStoredDepth});
        return true;
    }

    bool close() {
        frames_.pop_back();
        return true;
    }

    std::vector<bool> negative_zero_;
    std::size_t number_index_ = 0;
    std::vector<Frame> frames_;
    std::string key_;
};

// ---- member kinds ----

enum class FieldKind { string, integer, boolean, opt_string, opt_integer, int_list, opt_int_list, scan_policy, opt_mobile };

using Field = std::variant<std::monostate, std::string, std::int64_t, bool, std::vector<std::int64_t>, OutlineScanPolicy,
                           MobileDeviceInput>;

std::optional<std::int64_t> as_integer(const RawValue& v) {
    if (v.kind != RawValue::Kind::integer || v.flag) return std::nullopt;
    return v.integer;
}

std::optional<std::vector<std::int64_t>> as_int_list(const RawValue& v) {
    if (v.kind != RawValue::Kind::array) return std::nullopt;
    std::vector<std::int64_t> out;
    out.reserve(v.items.size());
    for (const auto& item : v.items) {
        auto value = as_integer(item);
        if (!value) return std::nullopt;
        out.push_back(*value);
    }
    return out;
}

std::optional<OutlineScanPolicy> scan_policy_named(std::string_view name) {
    if (name == "default") return OutlineScanPolicy::default_policy;
    if (name == "supplementCode") return OutlineScanPolicy::supplement_code;
    return std::nullopt;
}

std::optional<OutlineScanPolicy> as_scan_policy(const RawValue& v) {
    if (v.kind == RawValue::Kind::string) return scan_policy_named(v.text);
    if (v.kind != RawValue::Kind::object || v.members.size() != 1) return std::nullopt;
    const auto& [name, value] = v.members.front();
    const bool unit = value.kind == RawValue::Kind::null ||
                      (value.kind == RawValue::Kind::object && value.child_count == 0);
    if (!unit) return std::nullopt;
    return scan_policy_named(name);
}

std::optional<std::string> as_string(const RawValue& v) {
    if (v.kind != RawValue::Kind::string) return std::nullopt;
    return v.text;
}

// The device record: required platform, deviceId, appId; optional appPath, openUrl.
std::optional<MobileDeviceInput> as_mobile(const RawValue& v) {
    static constexpr std::array<std::string_view, 5> names{"platform", "deviceId", "appId", "appPath", "openUrl"};
    std::array<const RawValue*, 5> seen{};
    if (v.kind == RawValue::Kind::object) {
        for (const auto& [name, value] : v.members) {
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (name != names[i]) continue;
                if (seen[i] != nullptr) return std::nullopt;
                seen[i] = &value;
            }
        }
    } else if (v.kind == RawValue::Kind::array) {
        if (v.items.size() > names.size()) return std::nullopt;
        for (std::size_t i = 0; i < v.items.size(); ++i) seen[i] = &v.items[i];
    } else {
        return std::nullopt;
    }
    MobileDeviceInput out;
    std::array<std::string*, 3> required{&out.platform, &out.device_id, &out.app_id};
    for (std::size_t i = 0; i < required.size(); ++i) {
        if (seen[i] == nullptr) return std::nullopt;
        auto text = as_string(*seen[i]);
        if (!text) return std::nullopt;
        *required[i] = std::move(*text);
    }
    std::array<std::optional<std::string>*, 2> optional{&out.app_path, &out.open_url};
    for (std::size_t i = 0; i < optional.size(); ++i) {
        const RawValue* value = seen[3 + i];
        if (value == nullptr || value->kind == RawValue::Kind::null) continue;
        auto text = as_string(*value);
        if (!text) return std::nullopt;
        *optional[i] = std::move(*text);
    }
    return out;
}

template <class T>
std::optional<Field> wrap(std::optional<T> value) {
    if (!value) return std::nullopt;
    return Field(std::move(*value));
}

// nullopt refuses the message; a monostate Field means "absent".
std::optional<Field> convert(const RawValue& v, FieldKind kind) {
    const bool null = v.kind == RawValue::Kind::null;
    switch (kind) {
    case FieldKind::string: return wrap(as_string(v));
    case FieldKind::integer: return wrap(as_integer(v));
    case FieldKind::boolean:
        if (v.kind != RawValue::Kind::boolean) return std::nullopt;
        return Field(v.flag);
    case FieldKind::opt_string: return null ? Field() : wrap(as_string(v));
    case FieldKind::opt_integer: return null ? Field() : wrap(as_integer(v));
    case FieldKind::int_list: return wrap(as_int_list(v));
    case FieldKind::opt_int_list: return null ? Field() : wrap(as_int_list(v));
    case FieldKind::scan_policy: return wrap(as_scan_policy(v));
    case FieldKind::opt_mobile: return null ? Field() : wrap(as_mobile(v));
    }
    return std::nullopt;
}

// ---- commands ----

struct FieldSpec {
    std::string_view name;
    FieldKind kind;
    bool required;
};

using Fields = std::vector<Field>;

const std::string& str(Fields& f, std::size_t i) { return std::get<std::string>(f[i]); }
std::int64_t i64(Fields& f, std::size_t i) { return std::get<std::int64_t>(f[i]); }
bool flag(Fields& f, std::size_t i, bool fallback) {
    return std::holds_alternative<bool>(f[i]) ? std::get<bool>(f[i]) : fallback;
}
std::optional<std::string> opt_str(Fields& f, std::size_t i) {
    if (auto* s = std::get_if<std::string>(&f[i])) return std::move(*s);
    return std::nullopt;
}
std::optional<std::int64_t> opt_i64(Fields& f, std::size_t i) {
    if (auto* v = std::get_if<std::int64_t>(&f[i])) return *v;
    return std::nullopt;
}
std::optional<std::vector<std::int64_t>> opt_list(Fields& f, std::size_t i) {
    if (auto* v = std::get_if<std::vector<std::int64_t>>(&f[i])) return std::move(*v);
    return std::nullopt;
}
std::vector<std::int64_t> list(Fields& f, std::size_t i) { return opt_list(f, i).value_or(std::vector<std::int64_t>{}); }

struct CommandSpec {
    std::string_view type;
    std::vector<FieldSpec> fields;
    std::function<ClientMessage(Fields&)> build;
};

constexpr FieldSpec kRequestId{"requestId", FieldKind::string, true};

const std::vector<CommandSpec>& commands() {
    using K = FieldKind;
    static const std::vector<CommandSpec> table = {
        {"outline.generate",
         {kRequestId, {"productId", K::integer, true}, {"scanPolicy", K::scan_policy, false},
          {"scopeNodeId", K::opt_integer, false}, {"notes", K::opt_string, false}},
         [](Fields& f) -> ClientMessage {
             auto* policy = std::get_if<OutlineScanPolicy>(&f[2]);
             return OutlineGenerate{str(f, 0), i64(f, 1), policy ? *policy : OutlineScanPolicy::default_policy,
                                    opt_i64(f, 3), opt_str(f, 4)};
         }},
        {"chapter.batch.start",
         {kRequestId, {"productId", K::integer, true}, {"documentId", K::integer, true},
          {"rootNodeId", K::integer, true}, {"replaceExisting", K::boolean, false},
          {"includeDescendants", K::boolean, false}, {"instruction", K::opt_string, false}},
         [](Fields& f) -> ClientMessage {
             return ChapterBatchStart{str(f, 0),          i64(f, 1),           i64(f, 2),    i64(f, 3),
                                      flag(f, 4, false), flag(f, 5, false), opt_str(f, 6)};
         }},
        {"chapter.batch.fill-missing",
         {kRequestId, {"productId", K::integer, true}, {"documentId", K::integer, true}},
         [](Fields& f) -> ClientMessage { return ChapterBatchFillMissing{str(f, 0), i64(f, 1), i64(f, 2)}; }},
        {"chapter.batch.cancel",
         {kRequestId, {"batchId", K::string, true}},
         [](Fields& f) -> ClientMessage { return ChapterBatchCancel{str(f, 0), str(f, 1)}; }},
        {"exploration.batch.start",
         {kRequestId,
          {"productId", K::integer, true},
          {"documentId", K::integer, true},
          {"planId", K::opt_string, false},
          {"rootNodeId", K::opt_integer, false},
          {"startUrl", K::opt_string, false},
          {"generationMode", K::opt_string, false},
          {"deviceKind", K::opt_string, false},
          {"mobile", K::opt_mobile, false},
          {"explorationNotes", K::opt_string, false},
          {"excludedNodeIds", K::int_list, false},
          {"includedNodeIds", K::opt_int_list, false},
          {"missingOnly", K::boolean, false},
          {"overwriteExisting", K::boolean, false}},
         [](Fields& f) -> ClientMessage {
             ExplorationBatchStart c;
             c.request_id = str(f, 0);
             c.product_id = i64(f, 1);
             c.document_id = i64(f, 2);
             c.plan_id = opt_str(f, 3);
             c.root_node_id = opt_i64(f, 4);
             c.start_url = opt_str(f, 5);
             c.generation_mode = opt_str(f, 6);
             c.device_kind = opt_str(f, 7);
             if (auto* mobile = std::get_if<MobileDeviceInput>(&f[8])) c.mobile = std::move(*mobile);
             c.exploration_notes = opt_str(f, 9);
             c.excluded_node_ids = list(f, 10);
             c.included_node_ids = opt_list(f, 11);
             c.missing_only = flag(f, 12, false);
             c.overwrite_existing = flag(f, 13, false);
             return c;
         }},
        {"exploration.batch.pause",
         {kRequestId, {"batchId", K::string, true}},
         [](Fields& f) -> ClientMessage { return ExplorationBatchPause{str(f, 0), str(f, 1)}; }},
        {"exploration.batch.resume",
         {kRequestId, {"batchId", K::string, true}, {"mode", K::opt_string, false}, {"notes", K::opt_string, false}},
         [](Fields& f) -> ClientMessage {
             return ExplorationBatchResume{str(f, 0), str(f, 1), opt_str(f, 2), opt_str(f, 3)};
         }},
        {"exploration.batch.cancel",
         {kRequestId, {"batchId", K::string, true}},
         [](Fields& f) -> ClientMessage { return ExplorationBatchCancel{str(f, 0), str(f, 1)}; }},
        {"direct-write.start",
         {kRequestId, {"productId", K::integer, true}, {"documentId", K::integer, true},
          {"includedNodeIds", K::int_list, false}, {"includedScenarioIds", K::int_list, false},
          {"includeDescendants", K::boolean, false}, {"overwriteExisting", K::boolean, false},
          {"notes", K::opt_string, false}},
         [](Fields& f) -> ClientMessage {
             return DirectWriteStart{str(f, 0),        i64(f, 1),          i64(f, 2),        list(f, 3),
                                     list(f, 4),       flag(f, 5, true),   flag(f, 6, false), opt_str(f, 7)};
         }},
        {"direct-write.cancel",
         {kRequestId, {"taskId", K::string, true}},
         [](Fields& f) -> ClientMessage { return DirectWriteCancel{str(f, 0), str(f, 1)}; }},
        {"ping", {}, [](Fields&) -> ClientMessage { return Ping{}; }},
    };
    return table;
}

const CommandSpec* command_named(const RawValue& type) {
    if (type.kind != RawValue::Kind::string) return nullptr;
    for (const auto& spec : commands()) {
        if (spec.type == type.text) return &spec;
    }
    return nullptr;
}

std::optional<ClientMessage> finish(const CommandSpec& spec, Fields& fields, const std::vector<bool>& seen) {
    for (std::size_t i = 0; i < spec.fields.size(); ++i) {
        if (spec.fields[i].required && !seen[i]) return std::nullopt;
    }
    return spec.build(fields);
}

std::optional<ClientMessage> read_object(const RawValue& root) {
    const CommandSpec* spec = nullptr;
    bool type_seen = false;
    for (const auto& [name, value] : root.members) {
        if (name != "type") continue;
        if (type_seen) return std::nullopt;
        type_seen = true;
        spec = command_named(value);
        if (spec == nullptr) return std::nullopt;
    }
    if (spec == nullptr) return std::nullopt;

    Fields fields(spec->fields.size());
    std::vector<bool> seen(spec->fields.size(), false);
    for (const auto& [name, value] : root.members) {
        for (std::size_t i = 0; i < spec->fields.size(); ++i) {
            if (spec->fields[i].name != name) continue;
            if (seen[i]) return std::nullopt;
            auto field = convert(value, spec->fields[i].kind);
            if (!field) return std::nullopt;
            fields[i] = std::move(*field);
            seen[i] = true;
        }
    }
    return finish(*spec, fields, seen);
}

std::optional<ClientMessage> read_array(const RawValue& root) {
    if (root.items.empty()) return std::nullopt;
    const CommandSpec* spec = command_named(root.items.front());
    if (spec == nullptr) return std::nullopt;
    const std::size_t given = root.items.size() - 1;
    if (given > spec->fields.size()) return std::nullopt;
    Fields fields(spec->fields.size());
    std::vector<bool> seen(spec->fields.size(), false);
    for (std::size_t i = 0; i < given; ++i) {
        auto field = convert(root.items[i + 1], spec->fields[i].kind);
        if (!field) return std::nullopt;
        fields[i] = std::move(*field);
        seen[i] = true;
    }
    return finish(*spec, fields, seen);
}

}  // namespace

std::vector<ClientCommandShape> known_client_commands() {
    const auto kind_name = [](FieldKind kind) -> std::string_view {
        switch (kind) {
        case FieldKind::string:
        case FieldKind::opt_string: return "string";
        case FieldKind::integer:
        case FieldKind::opt_integer: return "integer";
        case FieldKind::boolean: return "boolean";
        case FieldKind::int_list:
        case FieldKind::opt_int_list: return "integers";
        case FieldKind::scan_policy: return "scanPolicy";
        case FieldKind::opt_mobile: return "mobile";
        }
        return "string";
    };
    std::vector<ClientCommandShape> out;
    for (const auto& spec : commands()) {
        ClientCommandShape shape{spec.type, {}};
        for (const auto& field : spec.fields) shape.members.push_back({field.name, kind_name(field.kind), field.required});
        out.push_back(std::move(shape));
    }
    return out;
}

std::optional<ClientMessage> parse_client_message(std::string_view text) {
    // The JSON library skips a leading byte-order mark and stops at a NUL
    // byte; neither is JSON white space, and no valid text holds a raw NUL.
    if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) return std::nullopt;
    RawBuilder builder(text);
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                       /*strict=*/true, /*ignore_comments=*/false);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    if (!ok) return std::nullopt;
    switch (builder.root.kind) {
    case RawValue::Kind::object: return read_object(builder.root);
    case RawValue::Kind::array: return read_array(builder.root);
    default: return std::nullopt;
    }
}

}  // namespace qorva
