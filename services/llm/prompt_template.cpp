/*
 * Builds the result in one left-to-right pass over a shrinking view of the template, copying
 * literal text and looking up each name in turn.
 */
#include "services/llm/prompt_template.hpp"

namespace qorva {

std::string render_prompt_template(std::string_view template_text, const TemplateValues& values) {
    std::string out;
    out.reserve(template_text.size());
    std::string_view rest = template_text;
    while (true) {
        const auto open = rest.find("{{");
        if (open == std::string_view::npos) break;
        const auto close = rest.find("}}", open + 2);
        // An unclosed "{{" is no error: the final append copies it and everything around it
        // unchanged.
        if (close == std::string_view::npos) break;
        // The leftmost "{{" counts, so "{{{A}}" looks up "{A", not "A".
        const std::string_view name = rest.substr(open + 2, close - open - 2);
        const std::string* value = nullptr;
        for (const auto& pair : values) {
            if (pair.first == name) {
                value = &pair.second;
                break;
            }
        }
        if (value != nullptr) {
            out.append(rest.substr(0, open));
            out.append(*value);
        } else {
            out.append(rest.substr(0, close + 2));
        }
        rest.remove_prefix(close + 2);
    }
    out.append(rest);
    return out;
}

}  // namespace qorva
