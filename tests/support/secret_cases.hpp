// The table of a secret's shown forms and of the writer's words beside it
// (tests/fixtures/secret_cases.json), which the runner's tests read too, so
// that the two sides' matchers cannot drift apart: one reader for every
// server test that takes it.
#pragma once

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

// The table's credential cue texts filled with every word of the one list
// of the words that name a credential (the generated secret_words.json of
// the build: the hand list and the system's translations), of every kind, the
// cue alone and with each of its links: the shown ones (the easy secret
// right after the cue), the kept ones (after a word that only begins with
// the cue), then the shown ones taken as they are. The runner's tests fill
// the same texts from the same list.
inline std::vector<SharedSecretCase> credential_cue_cases() {
    const Json templates = shared_secret_table().at("credentialCues");
    const Json list = parse_json_strict(
        read_text_file(std::filesystem::path(QORVA_TEST_BINARY_DIR) / "generated/secret_words.json"));
    std::vector<std::string> cues;
    for (const char* kind : {"password", "pin", "username", "code"}) {
        for (const auto& cue : list.at(kind)) cues.push_back(cue.get<std::string>());
    }
    const std::string secret = templates.at("secret").get<std::string>();
    std::vector<std::string> links{""};
    for (const auto& link : list.at("links")) links.push_back(link.get<std::string>());
    const auto filled = [](std::string text, const std::string& cue, const std::string& link) {
        for (const auto& [slot, value] : {std::pair<std::string, std::string>{"{cue}", cue}, {"{link}", link}}) {
            const auto at = text.find(slot);
            if (at != std::string::npos) text.replace(at, slot.size(), value);
        }
        return text;
    };
    std::vector<SharedSecretCase> cases;
    for (const char* group : {"shown", "kept"}) {
        for (const auto& shape : templates.at(group)) {
            for (const auto& cue : cues) {
                for (const auto& link : links) {
                    const std::string text = filled(shape.get<std::string>(), cue, link);
                    cases.push_back({std::string(group) + ": " + text, secret, text,
                                     group == std::string_view("shown") ? secret : ""});
                }
            }
        }
    }
    for (const auto& text : templates.at("shownOnce")) {
        cases.push_back({"shown: " + text.get<std::string>(), secret, text.get<std::string>(), secret});
    }
    return cases;
}

}  // namespace qorva::testing
