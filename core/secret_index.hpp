// Finds a run's known secrets in a text as a screen, a log or an agent's
// history shows them: in any letter case, in part (any run of at least three
// quarters of a secret, and of at least kShortestPartialRun characters; a
// shorter secret only whole; any 64 characters in a row of a secret longer
// than 85), and as written, JSON-escaped once or twice (a tool call's
// arguments are a JSON text inside a JSON line).
//
// The secrets are indexed once: every piece to look for is keyed by the hash
// of its bytes (its first 32 for a longer piece), and a text is read with one
// rolling hash for each length of key, so a search grows with the text and
// the matches it holds, not with the number of secrets.
//
// A masked text keeps its length byte for byte (every masked byte becomes
// '*'), so offsets into it stay right; a masked range is widened to whole
// UTF-8 characters and whole JSON escapes, so a valid JSON line stays one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace qorva {

// Secrets shorter than this many bytes are not looked for: masking every
// "abc" of a text would damage it (names, keys) without hiding anything.
inline constexpr std::size_t kShortestMaskedSecret = 4;
// A part of a secret is looked for only when it has at least this many
// characters; a secret shorter than that is looked for whole.
inline constexpr std::size_t kShortestPartialRun = 6;

// The forms a text takes in JSON: itself, escaped once and escaped twice,
// longest first, without duplicates.
std::vector<std::string> secret_spellings(std::string_view secret);

// The text with its letters in lower case where that keeps every
// character's byte length (ASCII and most other scripts): the form a
// case-blind search compares.
std::string case_folded(std::string_view text);

class SecretIndex {
public:
    SecretIndex() = default;
    explicit SecretIndex(const std::vector<std::string>& secrets);

    bool empty() const { return pieces_.empty(); }
    // Secrets left out for being shorter than kShortestMaskedSecret.
    std::size_t skipped() const { return skipped_; }
    // The longest piece looked for, in bytes: a text read in chunks keeps
    // this much (and a little more) of one chunk to find what runs across.
    std::size_t longest() const { return longest_; }

    // The byte ranges [first, second) of `text` to mask, sorted and apart.
    std::vector<std::pair<std::size_t, std::size_t>> find(std::string_view text) const;
    bool holds_any(std::string_view text) const { return !find(text).empty(); }
    // Overwrites every range found with '*'; returns how many ranges.
    std::size_t mask(std::string& text) const;
    std::string masked(std::string_view text) const;

private:
    struct Slot {
        std::uint64_t hash = 0;
        std::uint32_t first = 0;  // into Table::order
        std::uint32_t count = 0;  // 0: empty slot
    };
    // The pieces keyed by their first `key_bytes` bytes (the whole piece
    // when it is no longer than kLongestKey): one rolling hash of that many
    // bytes reads the text for them all.
    struct Table {
        std::size_t key_bytes = 0;
        std::uint64_t top_power = 1;       // kBase^(key_bytes - 1)
        std::vector<std::uint32_t> order;  // piece ids grouped by key hash
        std::vector<Slot> slots;           // open addressing, a power of two
        const Slot* slot_of(std::uint64_t hash) const;
    };
    void search(const Table& table, std::string_view folded,
                std::vector<std::pair<std::size_t, std::size_t>>& found) const;

    std::vector<std::string> pieces_;  // folded forms, distinct
    std::vector<Table> tables_;
    std::size_t longest_ = 0;
    std::size_t skipped_ = 0;
};

// Masks every string of `value` (member names stay); returns how many were changed.
std::size_t mask_json_texts(Json& value, const SecretIndex& index);

}  // namespace qorva
