// Finds a run's known secrets in a text as a reader reads a screen, a log or
// an agent's history, and leaves the writer's own words alone.
//
// Both the secrets and the text are compared in their match form
// (core/text.hpp: NFKC, full case folding with the four i's as one, group
// separators left out), so "735 194" is the code 735194, "STRASSE9#KQ" is
// "Straße9#Kq" and a card number shown in groups is the card number. A
// secret is also looked for in part (any run of three quarters of it, of at
// least kShortestPartialRun characters; any 64 in a row of a longer one) and
// as written in JSON, escaped once or twice (a tool call's arguments are a
// JSON text inside a JSON line).
//
// What counts as a match is what reveals the secret: a part of a secret, or a
// secret found inside a longer word, only where that piece is hard to guess
// on its own (zxcvbn: at least kHardToGuessBits bits) and the whole secret is
// too. A whole secret that is itself easy to guess (an ordinary word such as
// "admin" or "Password1") is matched only as a whole word in its own case,
// and not at all when it is a word of fewer than kShortestOrdinaryWord
// letters; an e-mail address only as a whole address, never its domain.
//
// The secrets are indexed once: every piece to look for is keyed by the hash
// of its bytes (its first 32 for a longer piece), and a text is read with one
// rolling hash for each length of key, so a search grows with the text and
// the matches it holds, not with the number of secrets. How guessable a piece
// is gets estimated once, the first time the piece is met (an estimate costs
// tens of microseconds, too much for every piece of 20,000 secrets up front),
// and kept in the index.
//
// mask() keeps a text's length byte for byte (every masked byte becomes '*'),
// for callers that keep offsets into it (a rollout the agent resumes from);
// masked(text, MaskStyle::Reading) writes one "•" per masked character, for
// texts a person reads as Markdown. A masked range is widened to whole
// characters and whole JSON escapes, so a valid JSON line stays one.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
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
// A piece at least this hard to guess (log2 of zxcvbn's guesses: a million
// guesses) is a secret wherever it is met, inside other words too.
inline constexpr double kHardToGuessBits = 19.93;
// An easy-to-guess secret made of letters only and shorter than this ("demo")
// is a word every text holds: it is not looked for at all.
inline constexpr std::size_t kShortestOrdinaryWord = 5;

// The forms a text takes in JSON: itself, escaped once and escaped twice,
// longest first, without duplicates.
std::vector<std::string> secret_spellings(std::string_view secret);

// log2 of zxcvbn's estimate of the guesses `text` takes.
double guessability_bits(std::string_view text);

enum class MaskStyle {
    SameLength,  // every masked byte becomes '*'
    Reading,     // every masked character becomes "•"
};

class SecretIndex {
public:
    SecretIndex() = default;
    explicit SecretIndex(const std::vector<std::string>& secrets);

    bool empty() const { return pieces_.empty(); }
    // Secrets left out for being shorter than kShortestMaskedSecret.
    std::size_t skipped() const { return skipped_; }
    // The most bytes a match can span in a text (its separators and wider
    // spellings included, within reason): a text read in chunks keeps this
    // much of one chunk to find what runs across.
    std::size_t longest() const { return longest_; }

    // The byte ranges [first, second) of `text` to mask, sorted and apart.
    std::vector<std::pair<std::size_t, std::size_t>> find(std::string_view text) const;
    bool holds_any(std::string_view text) const { return !find(text).empty(); }
    // Overwrites every range found; returns how many ranges.
    std::size_t mask(std::string& text, MaskStyle style = MaskStyle::SameLength) const;
    std::string masked(std::string_view text, MaskStyle style = MaskStyle::SameLength) const;

private:
    // A secret a piece is the whole of (in one of its spellings).
    struct Whole {
        std::uint32_t estimate = 0;  // the piece of the secret's own match form
        std::string cased;           // the spelling's match form in its own case
        bool email = false;          // an e-mail address: matched as a whole address only
        bool short_word = false;     // a few letters: no secret unless hard to guess
    };
    // What one piece of a match form stands for.
    struct Piece {
        std::string folded;                  // bytes looked for in the text's match form
        std::vector<Whole> whole_of;         // the secrets it is the whole of
        std::vector<std::uint32_t> part_of;  // the secrets (their pieces) it is a part of
        bool of_token = false;               // a run of a secret longer than 64 characters
    };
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
                std::vector<std::pair<std::size_t, std::uint32_t>>& found) const;
    std::size_t start_bit(const unsigned char* bytes) const;
    bool may_begin_at(const unsigned char* bytes) const;
    // The piece is hard to guess (estimated the first time it is asked).
    bool hard(std::uint32_t id) const;
    // A piece found at [first, last) of `text` reveals a secret there.
    bool counts(const Piece& piece, std::uint32_t id, std::string_view text, std::size_t first, std::size_t last) const;

    std::vector<Piece> pieces_;
    // How guessable each piece is: 0 not estimated yet, 1 easy, 2 hard.
    // Shared by copies of the index.
    std::shared_ptr<std::atomic<std::uint8_t>[]> estimates_;
    std::vector<Table> tables_;
    std::vector<std::uint64_t> starts_;  // a bit for the hash of each piece's first four bytes
    std::size_t longest_ = 0;
    std::size_t skipped_ = 0;
};

// Masks every string of `value` (member names stay); returns how many were changed.
std::size_t mask_json_texts(Json& value, const SecretIndex& index, MaskStyle style = MaskStyle::SameLength);

}  // namespace qorva
