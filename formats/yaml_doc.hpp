// One YAML document read through libyaml's event parser into a small node
// tree that keeps what the script rules need: each scalar's raw text, its
// style, its tag and its position. Mapping keys are kept in order, repeated
// keys included, so readers can refuse them.
//
// Aliases are resolved to their anchored node. An alias to an anchor that is
// still open (a cycle) is refused, and so is a document whose expanded node
// count or depth passes the limits, so hostile aliases cannot loop or
// multiply the work.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qorva {

inline constexpr std::size_t kYamlMaxNodes = 100'000;
inline constexpr std::size_t kYamlMaxDepth = 64;

// 1-based line and column in the text.
struct YamlMark {
    std::size_t line = 1;
    std::size_t column = 1;
};

struct YamlNode {
    enum class Kind { Scalar, Sequence, Mapping };
    enum class Style { Plain, SingleQuoted, DoubleQuoted, Literal, Folded };
    Kind kind = Kind::Scalar;
    Style style = Style::Plain;
    std::string tag;   // as resolved by the parser ("!click", "tag:yaml.org,2002:str"); empty when none
    std::string text;  // scalar text
    std::vector<std::shared_ptr<const YamlNode>> items;  // sequence items
    std::vector<std::pair<std::shared_ptr<const YamlNode>, std::shared_ptr<const YamlNode>>> entries;
    YamlMark mark;
    // Nodes and depth of the subtree with every alias expanded.
    std::size_t weight = 1;
    std::size_t height = 1;

    bool is_plain_scalar() const { return kind == Kind::Scalar && style == Style::Plain; }
    // A plain scalar that is empty, "~", "null", "Null" or "NULL" and has no tag.
    bool is_null() const;
    // A plain, untagged, empty scalar (what "key:" with nothing after it gives).
    bool is_empty_plain() const { return is_plain_scalar() && tag.empty() && text.empty(); }
};

using YamlNodePtr = std::shared_ptr<const YamlNode>;

// A reading failure: the message and, when known, where it happened.
class YamlError : public std::runtime_error {
public:
    YamlError(std::string message, std::optional<YamlMark> mark)
        : std::runtime_error(std::move(message)), mark_(mark) {}
    const std::optional<YamlMark>& mark() const { return mark_; }

private:
    std::optional<YamlMark> mark_;
};

// Reads exactly one document. A text with no document gives an empty plain
// scalar; a second document fails. Throws YamlError.
YamlNodePtr load_yaml_document(std::string_view text);

}  // namespace qorva
