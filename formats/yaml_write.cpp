/*
 * Turns calls and document values into libyaml events and collects the emitter's bytes in a
 * string. The constructor opens the stream and document, the caller then sends begin, end and
 * scalar calls in nesting order, and finish closes both and hands over the text. Scalars differ by
 * route: text picks a style that reads back as a string, while plain trusts the caller's spelling.
 * Value walks a document tree recursively and uses both routes.
 */
#include "formats/yaml_write.hpp"

#include <yaml.h>

#include <charconv>
#include <cmath>
#include <vector>

namespace qorva {

// The constructor registers this object's address with libyaml as the write target, so it must
// stay at one heap address for as long as the emitter lives.
struct YamlEmitter::Impl {
    yaml_emitter_t emitter;
    std::string out;
    // Open empty-flow sequences are written when they end, so nothing is known yet.
    std::vector<bool> flow_pending;

    static int write(void* data, unsigned char* buffer, size_t size) {
        static_cast<Impl*>(data)->out.append(reinterpret_cast<const char*>(buffer), size);
        return 1;
    }

    // Hands the event to libyaml, which owns it from then on, even when it fails. The emitter
    // queues some events until it has seen what follows, so an error thrown here may concern an
    // earlier call.
    void emit(yaml_event_t& event, bool created) {
        if (!created) throw YamlEmitError("YAML event could not be created");
        if (!yaml_emitter_emit(&emitter, &event)) {
            throw YamlEmitError(emitter.problem ? emitter.problem : "YAML emitter failed");
        }
    }

    // The last flag lets a quoted scalar go out without a tag. With `plain_implicit` false libyaml
    // may not fall back to the plain style, so a text such as "5" keeps its quotes.
    void scalar(std::string_view value, yaml_scalar_style_t style, bool plain_implicit) {
        yaml_event_t event;
        const int created = yaml_scalar_event_initialize(
            &event, nullptr, nullptr, reinterpret_cast<yaml_char_t*>(const_cast<char*>(value.data())),
            static_cast<int>(value.size()), plain_implicit ? 1 : 0, 1, style);
        emit(event, created != 0);
    }
};

YamlEmitter::YamlEmitter() : impl_(std::make_unique<Impl>()) {
    yaml_emitter_initialize(&impl_->emitter);
    yaml_emitter_set_output(&impl_->emitter, &Impl::write, impl_.get());
    yaml_emitter_set_unicode(&impl_->emitter, 1);
    // A negative width means no limit; otherwise the emitter would fold long scalars over several
    // lines.
    yaml_emitter_set_width(&impl_->emitter, -1);
    yaml_emitter_set_indent(&impl_->emitter, 2);
    yaml_event_t event;
    impl_->emit(event, yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING) != 0);
    // The final 1 makes the document start implicit, so no "---" line is written.
    impl_->emit(event, yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1) != 0);
}

YamlEmitter::~YamlEmitter() { yaml_emitter_delete(&impl_->emitter); }

void YamlEmitter::begin_mapping() {
    yaml_event_t event;
    impl_->emit(event, yaml_mapping_start_event_initialize(&event, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE) != 0);
}

void YamlEmitter::end_mapping() {
    yaml_event_t event;
    impl_->emit(event, yaml_mapping_end_event_initialize(&event) != 0);
}

// The style is fixed here, before any item is known. Items sent after `empty_flow` was set would
// be written between the brackets.
void YamlEmitter::begin_sequence(bool empty_flow) {
    yaml_event_t event;
    const auto style = empty_flow ? YAML_FLOW_SEQUENCE_STYLE : YAML_BLOCK_SEQUENCE_STYLE;
    impl_->emit(event, yaml_sequence_start_event_initialize(&event, nullptr, nullptr, 1, style) != 0);
}

void YamlEmitter::end_sequence() {
    yaml_event_t event;
    impl_->emit(event, yaml_sequence_end_event_initialize(&event) != 0);
}

bool text_needs_quotes(std::string_view text) {
    if (resolve_plain_scalar(text) != PlainScalarType::String) return true;
    // YAML 1.1 readers take these as booleans; quoting keeps them text everywhere.
    static constexpr std::string_view kLegacy[] = {"yes", "Yes", "YES", "no", "No", "NO",
                                                   "on", "On", "ON", "off", "Off", "OFF"};
    for (auto word : kLegacy) {
        if (text == word) return true;
    }
    return false;
}

// The order of the tests matters: "a\r\nb" holds both characters and must meet the carriage return
// test first. A literal block is read as a string, so a text with line breaks needs no look at its
// spelling. Of the rest, "5" and "yes" get single quotes and "abc" stays plain.
void YamlEmitter::text(std::string_view value) {
    if (value.find('\r') != std::string_view::npos) {
        // A literal block would read a carriage return back as a plain line break.
        impl_->scalar(value, YAML_DOUBLE_QUOTED_SCALAR_STYLE, false);
    } else if (value.find('\n') != std::string_view::npos) {
        impl_->scalar(value, YAML_LITERAL_SCALAR_STYLE, false);
    } else if (text_needs_quotes(value)) {
        impl_->scalar(value, YAML_SINGLE_QUOTED_SCALAR_STYLE, false);
    } else {
        // The emitter quotes on its own what cannot stand plain ("@x", "a: b").
        impl_->scalar(value, YAML_PLAIN_SCALAR_STYLE, true);
    }
}

// Skips the text rule, so plain("5") reads back as a number. Member names written through key()
// come this way as well, while mapping keys inside a document value go through value().
void YamlEmitter::plain(std::string_view value) { impl_->scalar(value, YAML_PLAIN_SCALAR_STYLE, true); }

namespace {

// Writes the shortest digits that read back as the same double, then makes sure they look like a
// float. 5 gives "5" and becomes "5.0", since "5" would read back as an integer. 1e300 gives
// "1e+300" and becomes "1.0e+300".
std::string float_text(double number) {
    if (std::isnan(number)) return ".nan";
    if (std::isinf(number)) return number < 0 ? "-.inf" : ".inf";
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number);
    std::string out(buffer, error == std::errc() ? end : buffer);
    if (out.find_first_of(".eEn") == std::string::npos) out += ".0";
    if (out.find('e') != std::string::npos && out.find('.') == std::string::npos) {
        out.insert(out.find('e'), ".0");
    }
    return out;
}

}  // namespace

void YamlEmitter::value(const DocValue& value) {
    switch (value.kind) {
    case DocValue::Kind::Null: plain("null"); return;
    case DocValue::Kind::Boolean: plain(value.boolean ? "true" : "false"); return;
    case DocValue::Kind::Integer: plain(std::to_string(value.integer)); return;
    case DocValue::Kind::Float: plain(float_text(value.number)); return;
    case DocValue::Kind::String: text(value.text); return;
    case DocValue::Kind::Sequence:
        begin_sequence(value.items.empty());
        for (const auto& item : value.items) this->value(item);
        end_sequence();
        return;
    case DocValue::Kind::Mapping: {
        yaml_event_t event;
        // An empty mapping is written "{}". begin_mapping always asks for block style, so the
        // event is built here instead.
        const auto style = value.entries.empty() ? YAML_FLOW_MAPPING_STYLE : YAML_BLOCK_MAPPING_STYLE;
        impl_->emit(event, yaml_mapping_start_event_initialize(&event, nullptr, nullptr, 1, style) != 0);
        for (const auto& [key, item] : value.entries) {
            // Keys take the same route as values: a string key "5" is quoted and stays a string,
            // an integer key 5 is plain.
            this->value(key);
            this->value(item);
        }
        end_mapping();
        return;
    }
    case DocValue::Kind::Tagged: {
        // The tag is in `text` and the content is the first item. Both branches give a temporary,
        // which the reference keeps alive to the end of this case.
        const DocValue& inner = value.items.empty() ? DocValue{} : value.items.front();
        auto* tag = reinterpret_cast<yaml_char_t*>(const_cast<char*>(value.text.c_str()));
        yaml_event_t event;
        // A tagged collection is written in flow style, tag first, as in `!t [1, 2]`. The implicit
        // flag is 0 so that the emitter writes the tag, and collections nested inside become flow
        // too.
        if (inner.kind == DocValue::Kind::Sequence || inner.kind == DocValue::Kind::Mapping) {
            const bool sequence = inner.kind == DocValue::Kind::Sequence;
            const int created = sequence ? yaml_sequence_start_event_initialize(&event, nullptr, tag, 0, YAML_FLOW_SEQUENCE_STYLE)
                                         : yaml_mapping_start_event_initialize(&event, nullptr, tag, 0, YAML_FLOW_MAPPING_STYLE);
            impl_->emit(event, created != 0);
            if (sequence) {
                for (const auto& item : inner.items) this->value(item);
                end_sequence();
            } else {
                for (const auto& [key, item] : inner.entries) {
                    this->value(key);
                    this->value(item);
                }
                end_mapping();
            }
            return;
        }
        std::string scalar;
        auto style = YAML_PLAIN_SCALAR_STYLE;
        switch (inner.kind) {
        case DocValue::Kind::Null: scalar = "null"; break;
        case DocValue::Kind::Boolean: scalar = inner.boolean ? "true" : "false"; break;
        case DocValue::Kind::Integer: scalar = std::to_string(inner.integer); break;
        case DocValue::Kind::Float: scalar = float_text(inner.number); break;
        default:
            // Content that is text is double-quoted whatever it spells, so "5" under a tag cannot
            // be taken for the number 5.
            scalar = inner.text;
            style = YAML_DOUBLE_QUOTED_SCALAR_STYLE;
            break;
        }
        // Both implicit flags are 0; with either set, the emitter could leave the tag out for that
        // style.
        const int created = yaml_scalar_event_initialize(&event, nullptr, tag,
                                                         reinterpret_cast<yaml_char_t*>(scalar.data()),
                                                         static_cast<int>(scalar.size()), 0, 0, style);
        impl_->emit(event, created != 0);
        return;
    }
    }
}

// Call once, after each begin has had its end. Until the flush, part of the text may still sit in
// libyaml's buffer, and afterwards the string has been moved out, leaving the emitter with no text
// to add to.
std::string YamlEmitter::finish() {
    yaml_event_t event;
    impl_->emit(event, yaml_document_end_event_initialize(&event, 1) != 0);
    impl_->emit(event, yaml_stream_end_event_initialize(&event) != 0);
    if (!yaml_emitter_flush(&impl_->emitter)) throw YamlEmitError("YAML emitter failed to flush");
    return std::move(impl_->out);
}

}  // namespace qorva
