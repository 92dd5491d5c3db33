// Finds a run's known secrets in a text as a reader reads a screen, a log or
// an agent's history, and leaves the writer's own words alone.
//
// Both the secrets and the text are compared in their match form
// (core/text.hpp: NFKC, full case folding with the four i's as one, dashes,
// dots, slashes (but between two digits) and invisible marks left out, white space only between
// groups of digits), so "735 194" is the code 735194, "STRASSE9#KQ" is
// "Straße9#Kq" and a card number shown in groups is the card number, while
// "let me in" stays three words. A secret is also looked for in part (any
// run of three quarters of it, of at least kShortestPartialRun characters;
// any 64 in a row of a longer one), as written in JSON, escaped once or
// twice (a tool call's arguments are a JSON text inside a JSON line), and
// in base64, alone or as either half of a "user:password" pair.
//
// What counts as a match is what cannot occur by chance in the writer's
// prose: a secret hard to guess (hard_to_guess(): zxcvbn with the common
// words of other languages, at least kHardToGuessBits bits), whole or
// inside a longer word, or a part of one that is itself hard to guess; a
// long secret not made of letters alone (a card number); a base64 spelling.
// An easy secret (a common-word or short password, a PIN, a username, a
// mailbox) is matched only where it stands as the value of a credential of
// its own kind, in its own case: a word (Unicode's word rules) right after a
// word that names that kind alone, bound to it ("Password: letmein",
// "Password:letmein", "enter the PIN 2025", "signed in as admin", a label
// on the line above); words that also label ordinary things ("account",
// "code", "email") name none. An e-mail address counts only as a whole
// address, never its parts nor inside another mailbox, and only as a login.
//
// The secrets are indexed once: every piece to look for is keyed by the hash
// of its bytes (its first 32 for a longer piece), and a text is read with one
// rolling hash for each length of key, so a search grows with the text and
// the matches it holds, not with the number of secrets nor their lengths.
// How guessable a piece is gets estimated once, the first time the piece is met (an estimate costs
// tens of microseconds, too much for every piece of 20,000 secrets up front),
// and kept in the index, and for the process's life (hard_to_guess()): a
// new index of the same secrets judges nothing again.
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

// The forms a text takes in JSON: itself, escaped once and escaped twice,
// longest first, without duplicates.
std::vector<std::string> secret_spellings(std::string_view secret);

// log2 of zxcvbn's estimate of the guesses `text` takes, with the common
// words of the languages a product's help is written in, by rank
// (the generated core/secret_words.hpp).
double guessability_bits(std::string_view text);
// The one judge of a piece (in its match form): at least kHardToGuessBits.
// Each piece is estimated once a process.
bool hard_to_guess(std::string_view folded);
// How many pieces the estimator has judged in this process.
std::uint64_t estimates_made();
// The verdicts of every piece of `secrets` the runner looks for (its match
// form whole, and each run of three quarters of it), by the piece: handed
// to the runner with the secrets, so that the two sides judge alike.
Json secret_verdicts(const std::vector<std::string>& secrets);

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
        bool long_code = false;      // long and not all letters: no writer's word by chance
        std::uint8_t kinds = 0;      // the kinds of credential it may be the value of (its shape's)
    };
    // What one piece of a match form stands for.
    struct Piece {
        std::string folded;                  // bytes looked for in the text's match form
        std::vector<Whole> whole_of;         // the secrets it is the whole of
        std::vector<std::uint32_t> part_of;  // the secrets (their pieces) it is a part of
        bool of_token = false;               // a run of a secret longer than 64 characters
        bool encoded = false;                // a secret's base64 spelling
    };
    struct Slot {
        std::uint64_t hash = 0;
        std::uint32_t first = 0;  // into Table::order
        std::uint32_t count = 0;  // 0: empty slot
    };
    // The pieces keyed by their first `key_bytes` bytes (the whole piece
    // when it is no longer than kLongestKey), a table for each length, in
    // the order of their lengths: where a piece may begin, each table's key
    // is looked up by one step of the text's prefix hashes.
    struct Table {
        std::size_t key_bytes = 0;
        std::vector<std::uint32_t> order;  // piece ids grouped by key hash
        std::vector<Slot> slots;           // open addressing, a power of two
        const Slot* slot_of(std::uint64_t hash) const;
    };
    void search(std::string_view folded, std::vector<std::pair<std::size_t, std::uint32_t>>& found) const;
    std::size_t start_bit(const unsigned char* bytes) const;
    bool may_begin_at(const unsigned char* bytes) const;
    std::size_t long_start_bit(std::uint64_t hash) const;
    bool long_may_begin_at(std::uint64_t hash) const;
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
    std::vector<std::uint64_t> long_starts_;  // and of each longer piece's first eight
    std::size_t longest_ = 0;
    std::size_t skipped_ = 0;
};

// Masks every string of `value` (member names stay); returns how many were changed.
std::size_t mask_json_texts(Json& value, const SecretIndex& index, MaskStyle style = MaskStyle::SameLength);

}  // namespace qorva
