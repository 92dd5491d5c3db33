/*
 * Turns one progress step into JSON, leaving the localized text to put_present.
 */
#include "services/outline/jobs/progress.hpp"

#include "core/view_json.hpp"

namespace qorva {

Json to_json(const OutlineProgress& p) {
    Json out{{"kind", p.kind}, {"text", p.text}};
    put_present(out, "textI18n", p.text_i18n);
    return out;
}

}  // namespace qorva
