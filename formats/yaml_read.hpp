// Strict record reading from a YAML node tree: exact member names, aliases
// of a member counted as the member, unknown and repeated members refused,
// missing required members named. Messages follow the reader's wording
// ("unknown field `x`, expected …", "duplicate field `x`", "missing field
// `x`", "unknown variant `x`, expected …", "invalid type: …, expected …").
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "formats/doc_value.hpp"
#include "formats/yaml_doc.hpp"

namespace qorva {

// The first reading failure: its message, the member path leading to it
// ("scenarios[1].steps[0]") and the position of the node at fault.
class IrReadError : public std::runtime_error {
public:
    IrReadError(std::string message, std::string path, std::optional<YamlMark> mark);
    const std::string& message() const { return message_; }
    const std::string& path() const { return path_; }
    const std::optional<YamlMark>& mark() const { return mark_; }

private:
    std::string message_;
    std::string path_;
    std::optional<YamlMark> mark_;
};

// One accepted key and the member it names.
struct YamlFieldName {
    std::string_view name;
    int member;
};
// A member in declared order.
struct YamlMemberSpec {
    std::string_view canonical;
    bool required;
};

using YamlMemberVisitor = std::function<void(int member, const YamlNode& value, const std::string& path)>;

// Reads a mapping (an empty plain scalar reads as a mapping without keys).
// `names` lists every accepted key in error order.
// With `skip_unknown` other keys are passed over instead of refused.
void read_yaml_record(const YamlNode& node, const std::string& path, std::string_view record_name,
                      std::span<const YamlFieldName> names, std::span<const YamlMemberSpec> members,
                      const YamlMemberVisitor& visit, bool skip_unknown = false);

std::string member_path(const std::string& path, std::string_view name);
std::string index_path(const std::string& path, std::size_t index);

// What a node is, in the reader's wording: `string "x"`, "integer `5`", "map".
std::string describe_yaml_node(const YamlNode& node);
[[noreturn]] void fail_invalid_type(const YamlNode& node, const std::string& path, std::string_view expected);

// Text of any scalar, as written.
std::string read_yaml_text(const YamlNode& node, const std::string& path);
// None for the null spellings of a plain scalar.
std::optional<std::string> read_yaml_optional_text(const YamlNode& node, const std::string& path);
bool read_yaml_bool(const YamlNode& node, const std::string& path);
std::uint32_t read_yaml_u32(const YamlNode& node, const std::string& path);
std::int64_t read_yaml_i64(const YamlNode& node, const std::string& path);
// A sequence, or an empty plain scalar as an empty list.
void read_yaml_list(const YamlNode& node, const std::string& path,
                    const std::function<void(const YamlNode& item, const std::string& item_path)>& read_item);
std::vector<std::string> read_yaml_text_list(const YamlNode& node, const std::string& path);
// A scalar holding a spelling, or a node tagged "!spelling" with null content.
std::string read_yaml_enum_spelling(const YamlNode& node, const std::string& path);
[[noreturn]] void fail_unknown_variant(const YamlNode& node, const std::string& path, std::string_view text,
                                       const std::vector<std::string_view>& spellings);

// A document value (plain scalars resolved by the YAML core schema).
DocValue doc_value_from_yaml(const YamlNode& node, const std::string& path);

}  // namespace qorva
