/*
 * Turns libyaml's flat event stream into one tree of shared nodes. load_yaml_document pulls the
 * events and hands those between a document's start and end to a builder, which keeps a stack of
 * the open collections and hangs each finished node on the one at the top. Anchored nodes are
 * remembered by name, so an alias attaches the same node again instead of a copy. Weight and
 * height are added up as children are attached, so a document over the limits is stopped while it
 * is still being read.
 */
#include "formats/yaml_doc.hpp"

#include <yaml.h>

#include <algorithm>
#include <unordered_map>

namespace qorva {
namespace {

// libyaml counts lines and columns from 0.
YamlMark to_mark(const yaml_mark_t& mark) { return {mark.line + 1, mark.column + 1}; }

// libyaml gives a null pointer for a tag or anchor that was not written; the builder takes the
// empty string as "none".
std::string text_of(const yaml_char_t* text) { return text ? reinterpret_cast<const char*>(text) : std::string(); }

YamlNode::Style style_of(yaml_scalar_style_t style) {
    switch (style) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE: return YamlNode::Style::SingleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE: return YamlNode::Style::DoubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE: return YamlNode::Style::Literal;
    case YAML_FOLDED_SCALAR_STYLE: return YamlNode::Style::Folded;
    default: return YamlNode::Style::Plain;
    }
}

class Parser {
public:
    // libyaml keeps a pointer into the text and does not copy it, so the text must outlive the
    // parser.
    explicit Parser(std::string_view text) {
        yaml_parser_initialize(&parser_);
        yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    }
    ~Parser() { yaml_parser_delete(&parser_); }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // The next event; the caller deletes it.
    yaml_event_t next() {
        yaml_event_t event;
        if (!yaml_parser_parse(&parser_, &event)) {
            std::string message = parser_.problem ? parser_.problem : "invalid YAML";
            if (parser_.context) message += std::string(", ") + parser_.context;
            throw YamlError(message, to_mark(parser_.problem_mark));
        }
        return event;
    }

private:
    yaml_parser_t parser_;
};

// Frees the event at the end of the scope, also when the builder throws. Nodes may outlive the
// event because their strings are copied out of it.
struct EventGuard {
    yaml_event_t& event;
    ~EventGuard() { yaml_event_delete(&event); }
};

// A collection whose end event has not come yet. In a mapping, pending_key holds a key until its
// value arrives; a sequence leaves it null.
struct Frame {
    std::shared_ptr<YamlNode> node;
    std::string anchor;
    std::shared_ptr<const YamlNode> pending_key;
};

class TreeBuilder {
public:
    // Feeds one event; returns the root once the document's top node is complete.
    void on_event(const yaml_event_t& event) {
        const YamlMark mark = to_mark(event.start_mark);
        switch (event.type) {
        case YAML_SCALAR_EVENT: {
            auto node = std::make_shared<YamlNode>();
            node->kind = YamlNode::Kind::Scalar;
            node->style = style_of(event.data.scalar.style);
            node->tag = text_of(event.data.scalar.tag);
            // The length is passed because a double-quoted scalar may hold a zero byte ("a\0b"),
            // where a C string would end.
            node->text.assign(reinterpret_cast<const char*>(event.data.scalar.value), event.data.scalar.length);
            node->mark = mark;
            const std::string anchor = text_of(event.data.scalar.anchor);
            complete(node, anchor);
            break;
        }
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT: {
            if (stack_.size() >= kYamlMaxDepth) throw YamlError("recursion limit exceeded", mark);
            auto node = std::make_shared<YamlNode>();
            const bool sequence = event.type == YAML_SEQUENCE_START_EVENT;
            node->kind = sequence ? YamlNode::Kind::Sequence : YamlNode::Kind::Mapping;
            node->tag = text_of(sequence ? event.data.sequence_start.tag : event.data.mapping_start.tag);
            node->mark = mark;
            std::string anchor = text_of(sequence ? event.data.sequence_start.anchor : event.data.mapping_start.anchor);
            if (!anchor.empty()) anchors_[anchor] = nullptr;  // open: an alias to it now is a cycle
            stack_.push_back({node, std::move(anchor), nullptr});
            break;
        }
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT: {
            // The frame leaves the stack before its node is completed, so that attach sees the
            // enclosing collection on top and not the node itself.
            Frame frame = std::move(stack_.back());
            stack_.pop_back();
            complete(frame.node, frame.anchor);
            break;
        }
        case YAML_ALIAS_EVENT: {
            const std::string anchor = text_of(event.data.alias.anchor);
            const auto found = anchors_.find(anchor);
            if (found == anchors_.end()) throw YamlError("unknown anchor `" + anchor + "`", mark);
            if (!found->second) throw YamlError("cyclic alias `" + anchor + "` refers to an enclosing node", mark);
            // The alias's own position is passed, so a limit error points at the alias that went
            // too far, not at the anchor.
            attach(found->second, mark);
            break;
        }
        default:
            break;
        }
    }

    std::shared_ptr<const YamlNode> root() const { return root_; }

private:
    void complete(const std::shared_ptr<YamlNode>& node, const std::string& anchor) {
        // Replaces the null entry set when a collection was opened. An anchor name used again
        // takes over from here on, and aliases already attached keep the earlier node.
        if (!anchor.empty()) anchors_[anchor] = node;
        attach(node, node->mark);
    }

    void attach(const std::shared_ptr<const YamlNode>& node, const YamlMark& mark) {
        if (stack_.empty()) {
            root_ = node;
            return;
        }
        Frame& parent = stack_.back();
        YamlNode& owner = *parent.node;
        // An alias adds the full weight of its target: a list of ten aliases to a node of weight
        // 11 weighs 1 + 10 * 11 = 111, though it stores no new node.
        owner.weight += node->weight;
        owner.height = std::max(owner.height, node->height + 1);
        if (owner.weight > kYamlMaxNodes) throw YamlError("document expands to more than 100000 nodes", mark);
        // The owner sits at level stack_.size(), so its deepest descendant is at stack_.size() +
        // height - 1. A scalar in the 64th open collection gives 64 + 2 - 1 = 65 and is refused.
        // This also catches a deep aliased node, which never passes through the stack.
        if (owner.height + stack_.size() - 1 > kYamlMaxDepth) throw YamlError("recursion limit exceeded", mark);
        if (owner.kind == YamlNode::Kind::Sequence) {
            owner.items.push_back(node);
        } else if (!parent.pending_key) {
            // Keys and values arrive as alternating nodes: the first of a pair waits here, the
            // next one completes the entry.
            parent.pending_key = node;
        } else {
            owner.entries.emplace_back(std::move(parent.pending_key), node);
            parent.pending_key = nullptr;
        }
    }

    std::vector<Frame> stack_;
    std::unordered_map<std::string, std::shared_ptr<const YamlNode>> anchors_;
    std::shared_ptr<const YamlNode> root_;
};

}  // namespace

bool YamlNode::is_null() const {
    if (!is_plain_scalar() || !tag.empty()) return false;
    return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

YamlNodePtr load_yaml_document(std::string_view text) {
    Parser parser(text);
    std::shared_ptr<const YamlNode> root;
    bool seen_document = false;
    while (true) {
        yaml_event_t event = parser.next();
        EventGuard guard{event};
        if (event.type == YAML_STREAM_END_EVENT) break;
        if (event.type == YAML_DOCUMENT_START_EVENT) {
            if (seen_document) {
                throw YamlError("deserializing from YAML containing more than one document is not supported",
                                to_mark(event.start_mark));
            }
            seen_document = true;
            // A builder for the document alone, so its anchors end with it.
            TreeBuilder builder;
            while (true) {
                yaml_event_t inner = parser.next();
                EventGuard inner_guard{inner};
                if (inner.type == YAML_DOCUMENT_END_EVENT) break;
                builder.on_event(inner);
            }
            root = builder.root();
        }
    }
    if (!root) {
        auto empty = std::make_shared<YamlNode>();
        return empty;
    }
    return root;
}

}  // namespace qorva
