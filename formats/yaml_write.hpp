// YAML writing through libyaml's emitter with explicit scalar styles: texts
// that a plain scalar would read as something else are single-quoted, texts
// with line breaks become literal blocks (the emitter adds the chomping and
// indentation indicators they need), lists are block sequences and empty
// lists the flow sequence "[]".
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "formats/doc_value.hpp"

namespace qorva {

// The emitter refused an event.
class YamlEmitError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class YamlEmitter {
public:
    YamlEmitter();
    ~YamlEmitter();
    YamlEmitter(const YamlEmitter&) = delete;
    YamlEmitter& operator=(const YamlEmitter&) = delete;

    void begin_mapping();
    void end_mapping();
    // An empty list is written "[]" when `empty_flow` is set.
    void begin_sequence(bool empty_flow = false);
    void end_sequence();

    // A text by the text rule.
    void text(std::string_view value);
    // A scalar written plain as it stands (numbers, booleans, spellings, null).
    void plain(std::string_view value);
    void key(std::string_view name) { plain(name); }
    void value(const DocValue& value);

    // Ends the document and returns the text.
    std::string finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// True when a plain scalar holding `text` would read as something other than
// that string (empty, null, boolean or number spellings).
bool text_needs_quotes(std::string_view text);

}  // namespace qorva
