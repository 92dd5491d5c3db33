// The table of a secret's shown forms and of the writer's words beside it
// (tests/fixtures/secret_cases.json), which the runner's tests read too, so
// that the two sides' matchers cannot drift apart: one reader for every
// server test that takes it.
#pragma once

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/secret_index.hpp"
#include "core/text.hpp"
#include "tests/support/test_support.hpp"

namespace qorva::testing {

struct SharedSecretCase {
    std::string name;
    std::string secret;
    std::string text;
    std::string hidden;  // the shown form in `text`; empty for a writer's text that is kept
};

// `text` with `hidden` (found in it once) written over as `style` masks:
// '*' per byte, or one "•" per character.
inline std::string with_hidden(const std::string& text, const std::string& hidden, MaskStyle style) {
    if (hidden.empty()) return text;
    const auto at = text.find(hidden);
    if (at == std::string::npos) return "<" + hidden + " is not in " + text + ">";
    std::string mark;
    if (style == MaskStyle::SameLength) {
        mark.assign(hidden.size(), '*');
    } else {
        for (std::size_t i = 0; i < text::scalar_count(hidden); ++i) mark += "\u2022";
    }
    return text.substr(0, at) + mark + text.substr(at + hidden.size());
}

// The table as it is read.
inline Json shared_secret_table() {
    return parse_json_strict(
        read_text_file(std::filesystem::path(QORVA_TEST_SOURCE_DIR) / "tests/fixtures/secret_cases.json"));
}

// Every case: the shown ones first, then the kept ones.
inline std::vector<SharedSecretCase> shared_secret_cases() {
    const Json table = shared_secret_table();
    std::vector<SharedSecretCase> cases;
    for (const auto& item : table.at("shown")) {
        cases.push_back({item.at("name").get<std::string>(), item.at("secret").get<std::string>(),
                         item.at("text").get<std::string>(), item.at("hidden").get<std::string>()});
    }
    for (const auto& item : table.at("kept")) {
        cases.push_back({item.at("name").get<std::string>(), item.at("secret").get<std::string>(),
                         item.at("text").get<std::string>(), ""});
    }
    return cases;
}

// The table of every word that names a credential (the generated
// secret_words.json of the build: the hand list and the system's
// translations, by kind) and every ordinary noun beside it, in every form, with every link
// and every value: what each text must come to, a value masked exactly where
// the form binds it to a cue of a kind the value may be, every other text
// kept as written. The runner's tests fill the same table from the same lists
// by the same reading, so both sides are held to one verdict per text.
inline std::vector<SharedSecretCase> credential_cue_cases() {
    const Json table = shared_secret_table().at("credentialCues");
    const Json list = parse_json_strict(
        read_text_file(std::filesystem::path(QORVA_TEST_BINARY_DIR) / "generated/secret_words.json"));
    std::vector<std::string> between{""};
    std::vector<std::string> verbs;
    for (const auto& item : list.at("links")) {
        const std::string link = item.get<std::string>();
        (link.ends_with(' ') ? verbs : between).push_back(link);
    }
    // A cue that ends in a link ("sign in as") binds its value by itself.
    const auto binds = [&between](const std::string& cue) {
        return std::any_of(between.begin(), between.end(), [&cue](const std::string& link) {
            return !link.empty() && cue.size() > link.size() && cue.ends_with(link);
        });
    };
    const auto filled = [](std::string text, const std::string& cue, const std::string& link, const std::string& value) {
        for (const auto& [slot, with] : {std::pair<std::string, std::string>{"{cue}", cue}, {"{link}", link}, {"{value}", value}}) {
            for (auto at = text.find(slot); at != std::string::npos; at = text.find(slot, at + with.size())) text.replace(at, slot.size(), with);
        }
        return text;
    };
    std::vector<SharedSecretCase> cases;
    for (const char* kind : {"password", "pin", "username", "code", "ordinary"}) {
        const bool ordinary = std::string_view(kind) == "ordinary";
        for (const auto& cue_item : ordinary ? table.at("ordinary") : list.at(kind)) {
            const std::string cue = cue_item.get<std::string>();
            for (const auto& form : table.at("forms")) {
                const std::string shape = form.at("text").get<std::string>();
                const std::string bound = form.at("bound").get<std::string>();
                const auto& links = bound == "verb" ? verbs : bound == "always" ? std::vector<std::string>{""} : between;
                for (const auto& link : links) {
                    const bool last_is_letter = !link.empty() && std::isalpha(static_cast<unsigned char>(link.back())) != 0;
                    const bool binding = bound == "link"     ? !link.empty() || binds(cue)
                                         : bound == "mark"   ? !link.empty() && !last_is_letter
                                         : bound == "never"  ? false
                                                             : true;
                    for (const auto& value_item : table.at("values")) {
                        const std::string value = value_item.at("value").get<std::string>();
                        bool of_kind = false;
                        for (const auto& own : value_item.at("kinds")) of_kind = of_kind || own.get<std::string>() == kind;
                        const std::string text = filled(shape, cue, link, value);
                        const bool shown = !ordinary && binding && of_kind;
                        cases.push_back({std::string(shown ? "shown: " : "kept: ") + text, value, text, shown ? value : ""});
                    }
                }
            }
        }
    }
    const std::string first = table.at("values").at(0).at("value").get<std::string>();
    for (const auto& text : table.at("shownOnce")) {
        cases.push_back({"shown: " + text.get<std::string>(), first, text.get<std::string>(), first});
    }
    return cases;
}

}  // namespace qorva::testing
