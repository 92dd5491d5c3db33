#include "formats/text_encoding.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <iconv.h>
#include <uchardet/uchardet.h>
#include <unicode/uchar.h>
#include <unicode/ucsdet.h>
#include <unicode/uscript.h>

#include "core/text.hpp"

namespace qorva {
namespace {

// The bytes converted by `converter` to UTF-8, or nothing when any byte
// sequence is not of its encoding (no substitution, no transliteration).
std::optional<std::string> convert_strictly(iconv_t converter, std::string_view bytes) {
    ::iconv(converter, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    std::string out(bytes.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    std::size_t written = 0;
    bool failed = false;
    for (bool flushing = false;;) {
        char* to = out.data() + written;
        std::size_t out_left = out.size() - written;
        // The last call flushes what a converter holds back: Windows-1258
        // keeps a letter until it knows whether a combining mark follows.
        const std::size_t done = flushing ? ::iconv(converter, nullptr, nullptr, &to, &out_left)
                                          : ::iconv(converter, &in, &in_left, &to, &out_left);
        written = out.size() - out_left;
        if (done == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG) {
                out.resize(out.size() * 2);
                continue;
            }
            failed = true;  // EILSEQ, or EINVAL for a sequence cut at the end
            break;
        }
        if (flushing) break;
        flushing = true;
    }
    if (failed) return std::nullopt;
    out.resize(written);
    return out;
}

// The converters one file needs, each opened once: a file of thousands of
// paragraphs converts each by the same few.
class Converters {
public:
    Converters() = default;
    Converters(const Converters&) = delete;
    Converters& operator=(const Converters&) = delete;
    ~Converters() {
        for (const auto& [name, converter] : open_) {
            if (converter != kNone) ::iconv_close(converter);
        }
    }
    std::optional<std::string> convert(const char* encoding, std::string_view bytes) {
        const iconv_t converter = get(encoding);
        if (converter == kNone) return std::nullopt;
        return convert_strictly(converter, bytes);
    }

private:
    static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);
    iconv_t get(const char* encoding) {
        for (const auto& [name, converter] : open_) {
            if (std::string_view(name) == encoding) return converter;
        }
        open_.emplace_back(encoding, ::iconv_open("UTF-8", encoding));
        return open_.back().second;
    }
    std::vector<std::pair<const char*, iconv_t>> open_;
};

std::optional<std::string> convert_once(const char* encoding, std::string_view bytes) {
    Converters converters;
    return converters.convert(encoding, bytes);
}

bool is_control(char32_t point) {
    return (point < 0x20 && point != '\t' && point != '\n' && point != '\r' && point != '\f') || point == 0x7F;
}

// Decoded text as a text file holds it, or nothing for what no text file
// holds: a stray control character (a DOS end-of-file mark, a form of
// escape) is dropped, at most one in 256 characters; more is no text. A
// character of the C1 controls (U+0080 to U+009F) is no text either: it is
// what an ISO code page makes of the letters its Windows twin puts there.
std::optional<std::string> as_text(std::string decoded) {
    // Read by bytes: a control is one byte below 0x20 (or 0x7F), a C1
    // control the two bytes 0xC2 0x80 to 0xC2 0x9F.
    std::size_t controls = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(decoded.data());
    const std::size_t size = decoded.size();
    const auto look_at = [&](std::size_t i) {
        const unsigned char byte = data[i];
        if (byte == 0xC2) return i + 1 < size && data[i + 1] >= 0x80 && data[i + 1] <= 0x9F;  // a C1 control
        if (byte < 0x80 && is_control(byte)) ++controls;
        return false;
    };
    // Eight bytes at a time: a word with no byte below 0x20, no 0x7F and no
    // 0xC2 (most words of a text) needs no closer look.
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
    const auto has_below = [&](std::uint64_t word, std::uint64_t n) { return ((word - kOnes * n) & ~word & kHighs) != 0; };
    const auto has_byte = [&](std::uint64_t word, std::uint64_t b) {
        const std::uint64_t x = word ^ (kOnes * b);
        return ((x - kOnes) & ~x & kHighs) != 0;
    };
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + i, 8);
        if (!has_below(word, 0x20) && !has_byte(word, 0x7F) && !has_byte(word, 0xC2)) continue;
        for (std::size_t j = i; j < i + 8; ++j) {
            if (look_at(j)) return std::nullopt;
        }
    }
    for (; i < size; ++i) {
        if (look_at(i)) return std::nullopt;
    }
    if (controls == 0) return decoded;
    const auto characters = static_cast<std::size_t>(
        std::count_if(decoded.begin(), decoded.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    if (controls * 256 > characters) return std::nullopt;
    std::erase_if(decoded, [](char c) { return is_control(static_cast<unsigned char>(c)); });
    return decoded;
}

std::optional<std::string> convert_to_text(Converters& converters, const char* encoding, std::string_view bytes) {
    auto converted = converters.convert(encoding, bytes);
    if (!converted) return std::nullopt;
    return as_text(std::move(*converted));
}

std::optional<std::string> convert_to_text(const char* encoding, std::string_view bytes) {
    Converters converters;
    return convert_to_text(converters, encoding, bytes);
}

// The encoding of UTF-16 written without a byte-order mark, told by its
// zero bytes: every ASCII character (a line break at least) has one, on
// the side of its high byte (odd places little-endian, even places
// big-endian); the other side has one only in the rare character whose
// low byte is zero ("开" is U+5F00). Null when neither side clearly has
// more.
const char* unmarked_utf16(std::string_view bytes) {
    if (bytes.size() % 2 != 0) return nullptr;
    std::size_t even = 0, odd = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\0') ++(i % 2 == 0 ? even : odd);
    }
    if (even > 4 * odd) return "UTF-16BE";
    if (odd > 4 * even) return "UTF-16LE";
    return nullptr;
}

std::size_t beyond_ascii(std::string_view bytes) {
    return static_cast<std::size_t>(
        std::count_if(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
}

bool is_ascii(std::string_view bytes) { return beyond_ascii(bytes) == 0; }

// ---- What the detectors say -------------------------------------------------

// The encodings the detectors name, by the family a text of them belongs
// to. Each family is converted by the encodings iconv tries in order: the
// superset its tools write in practice first (CP932 for Shift_JIS, which
// holds "①"; Big5-HKSCS for Big5, which holds "冇", "咗", "嘅"; the
// Windows code page for its ISO twin), the standard one after it. Where
// neither is the other's superset (ISO-8859-2 and Windows-1250 put "ą" and
// "ś" in other places) each is a family of its own.
// The script a family's languages are written in: what a reading in it must
// be made of.
enum class Script { Latin, Cyrillic, Greek, Hebrew, Arabic, Thai, Japanese, Chinese, Korean };

struct Family {
    std::array<std::string_view, 4> names;  // as ICU and uchardet spell them
    Script script;
    std::array<const char*, 2> iconv;
    // Whether ICU's detector knows the family at all: where it does not,
    // its answer says nothing against uchardet's.
    bool icu_knows = true;
    // The family of the same letters in the other code page (ISO-8859-2 and
    // Windows-1250): ICU names one or the other by whether the text holds
    // bytes 0x80 to 0x9F, so where uchardet names its twin the two agree.
    std::string_view twin = {};
    // Whether those bytes tell the twins apart: Windows-1250 puts "ś", "š",
    // "ź", "ž" there, so Polish or Czech without them is ISO-8859-2 (and
    // uchardet calls it Windows-1250); Windows-1253 puts only punctuation
    // there, and its "Ά" (0xA2) is what tells it, which uchardet reads and
    // ICU does not. Where they tell, ICU's name is taken, else uchardet's.
    // Where neither does (Polish "ą" without "ś"), the reading whose
    // letters are one language's decides (read_by).
    bool c1_tells = false;
};

// The families whose twin may read a run better than they do, by the letters
// the two put in each other's places (misplaced_letters): the Latin-2 pair,
// KOI8-R and KOI8-U (Ukrainian "і", "є", "ї", "ґ" where KOI8-R has box
// drawing; neither detector knows KOI8-U, both call it KOI8-R), ISO-8859-7
// and Windows-1253 ("Ά" at 0xB6 in one, 0xA2 in the other).
bool twin_may_read(const Family& family) {
    return !family.twin.empty() && (family.script == Script::Latin || family.script == Script::Cyrillic || family.script == Script::Greek);
}

constexpr auto kFamilies = std::to_array<Family>({
    {{"Shift_JIS", "SHIFT_JIS", "CP932", "windows-31j"}, Script::Japanese, {"CP932", "SHIFT_JISX0213"}},
    {{"EUC-JP", "EUC-JISX0213"}, Script::Japanese, {"EUC-JP", "EUC-JISX0213"}},
    {{"EUC-KR", "UHC", "CP949"}, Script::Korean, {"CP949", nullptr}},
    // Big5-HKSCS before CP950: both read most Big5, but CP950 reads Hong
    // Kong's and the ETEN extensions' "①", "／", "•" as other characters.
    {{"Big5", "BIG5", "BIG5-HKSCS", "CP950"}, Script::Chinese, {"BIG5-HKSCS", "CP950"}},
    {{"GB18030", "GB2312", "GBK", "HZ-GB-2312"}, Script::Chinese, {"GB18030", nullptr}},
    {{"EUC-TW"}, Script::Chinese, {"EUC-TW", nullptr}, false},
    {{"ISO-8859-1", "windows-1252", "WINDOWS-1252"}, Script::Latin, {"WINDOWS-1252", nullptr}},
    {{"ISO-8859-15"}, Script::Latin, {"ISO-8859-15", nullptr}, false},
    {{"ISO-8859-2"}, Script::Latin, {"ISO-8859-2", nullptr}, true, "windows-1250", true},
    {{"windows-1250", "WINDOWS-1250"}, Script::Latin, {"WINDOWS-1250", nullptr}, true, "ISO-8859-2", true},
    {{"ISO-8859-5"}, Script::Cyrillic, {"ISO-8859-5", nullptr}},
    {{"windows-1251", "WINDOWS-1251"}, Script::Cyrillic, {"WINDOWS-1251", nullptr}},
    {{"KOI8-R"}, Script::Cyrillic, {"KOI8-R", nullptr}, true, "KOI8-U"},
    {{"KOI8-U"}, Script::Cyrillic, {"KOI8-U", nullptr}, false, "KOI8-R"},
    {{"IBM866"}, Script::Cyrillic, {"IBM866", nullptr}, false},
    {{"ISO-8859-6"}, Script::Arabic, {"ISO-8859-6", nullptr}, true, "windows-1256"},
    {{"windows-1256", "WINDOWS-1256"}, Script::Arabic, {"WINDOWS-1256", nullptr}, true, "ISO-8859-6"},
    {{"ISO-8859-7"}, Script::Greek, {"ISO-8859-7", nullptr}, true, "windows-1253"},
    {{"windows-1253", "WINDOWS-1253"}, Script::Greek, {"WINDOWS-1253", nullptr}, true, "ISO-8859-7"},
    {{"ISO-8859-8", "ISO-8859-8-I", "windows-1255", "WINDOWS-1255"}, Script::Hebrew, {"WINDOWS-1255", nullptr}},
    {{"ISO-8859-9", "windows-1254", "WINDOWS-1254"}, Script::Latin, {"WINDOWS-1254", nullptr}},
    {{"TIS-620", "ISO-8859-11", "WINDOWS-874", "CP874"}, Script::Thai, {"CP874", nullptr}, false},
    {{"WINDOWS-1258"}, Script::Latin, {"WINDOWS-1258", nullptr}, false},
    {{"VISCII"}, Script::Latin, {"VISCII", nullptr}, false},
    {{"WINDOWS-1257", "ISO-8859-13"}, Script::Latin, {"WINDOWS-1257", "ISO-8859-13"}, false},
});

const Family* family_of(std::string_view name) {
    if (name.empty()) return nullptr;  // uchardet's "not told", and the tables' unused places
    for (const auto& family : kFamilies) {
        if (std::find(family.names.begin(), family.names.end(), name) != family.names.end()) return &family;
    }
    return nullptr;
}

struct DetectorCloser {
    void operator()(UCharsetDetector* detector) const { ucsdet_close(detector); }
};
struct UchardetCloser {
    void operator()(uchardet* detector) const { uchardet_delete(detector); }
};

// What one text's bytes beyond ASCII are in: the families to convert by, in
// order, and whether both detectors name the first.
struct Verdict {
    std::vector<const Family*> families;
    bool agreed = false;
    // What a run's own verdict must be to decide alone: both name it,
    // uchardet names one ICU does not know (ICU's silence says nothing), or
    // ICU alone is sure (a multi-byte text it reads throughout: uchardet may
    // say nothing of Korean with Hanja).
    bool decisive = false;
    // uchardet's family is among ICU's matches, though not its first.
    bool listed = false;
    // How many bytes beyond ASCII the verdict was told from.
    std::size_t evidence = 0;
    // Every family ICU's detector lists, however unsure.
    std::vector<const Family*> listed_by_icu;
};

// Two detectors, each weak where the other is strong: ICU's tells the
// multi-byte encodings well and the single-byte ones by language models that
// English around a pasted paragraph pulls towards Windows-1252, and that
// short texts leave below their threshold; uchardet tells those, and knows
// Thai and Vietnamese, which ICU does not, but answers nothing (or "UTF-8")
// where it is unsure. Their answers, read together:
// - both name one family: that;
// - they name twins (ISO-8859-7 and Windows-1253): the one Family::c1_tells
//   chooses, then the other;
// - uchardet's family is one ICU does not know, or one ICU lists among its
//   own matches: uchardet's, then ICU's first when it is confident;
// - only one answers (ICU at least kEncodingMinConfidence): that one;
// - else nothing: the text is not told.
constexpr int kIcuSureConfidence = 80;
constexpr std::size_t kIcuSampleBytes = 4096;

class Detectors {
public:
    Detectors() {
        UErrorCode status = U_ZERO_ERROR;
        icu_.reset(ucsdet_open(&status));
        if (U_FAILURE(status)) icu_.reset();
        uchardet_.reset(uchardet_new());
    }

    // How many bytes the detectors were given.
    std::size_t read_bytes = 0;

    Verdict detect(std::string_view sample) {
        read_bytes += sample.size();
        // One byte beyond ASCII tells nothing of its encoding.
        if (beyond_ascii(sample) < 2) return {};
        const auto icu = icu_matches(sample);
        const Family* second = uchardet_family(sample);
        const Family* first = icu.empty() ? nullptr : icu.front().family;
        const int first_confidence = icu.empty() ? 0 : icu.front().confidence;
        const bool confident = first != nullptr && first_confidence >= kEncodingMinConfidence;
        Verdict verdict;
        if (second != nullptr && second == first) {
            verdict.families = {first};
            verdict.agreed = true;
        } else if (second != nullptr && first != nullptr && first->twin == second->names[0]) {
            // The other twin after the chosen one: an ISO page that meets
            // a byte 0x80 to 0x9F reads no text, and the Windows one then does.
            verdict.families = first->c1_tells ? std::vector{first, second} : std::vector{second, first};
            verdict.agreed = true;
        } else if (second != nullptr) {
            const bool listed = std::any_of(icu.begin(), icu.end(), [&](const auto& match) { return match.family == second; });
            if (!second->icu_knows || listed || first == nullptr) {
                verdict.families.push_back(second);
                if (confident) verdict.families.push_back(first);
                verdict.decisive = !second->icu_knows && !confident;
                verdict.listed = listed;
            }
        } else if (confident) {
            verdict.families = {first};
            verdict.decisive = first_confidence >= kIcuSureConfidence;
        }
        verdict.decisive = verdict.decisive || verdict.agreed;
        verdict.evidence = beyond_ascii(sample);
        for (const auto& match : icu) {
            if (std::find(verdict.listed_by_icu.begin(), verdict.listed_by_icu.end(), match.family) == verdict.listed_by_icu.end()) {
                verdict.listed_by_icu.push_back(match.family);
            }
        }
        return verdict;
    }

private:
    struct Match {
        const Family* family;
        int confidence;
    };
    // ICU's matches that name a family, best first.
    std::vector<Match> icu_matches(std::string_view sample) {
        std::vector<Match> matches;
        if (!icu_) return matches;
        UErrorCode status = U_ZERO_ERROR;
        // ICU reads at most 8000 bytes of any text; 4 KiB of a run's lines
        // beyond ASCII tell it as well, at half the cost.
        sample = sample.substr(0, std::min<std::size_t>(sample.size(), kIcuSampleBytes));
        ucsdet_setText(icu_.get(), sample.data(), static_cast<std::int32_t>(sample.size()), &status);
        std::int32_t count = 0;
        const UCharsetMatch** all = ucsdet_detectAll(icu_.get(), &count, &status);
        if (U_FAILURE(status) || all == nullptr) return matches;
        for (std::int32_t i = 0; i < count; ++i) {
            UErrorCode own = U_ZERO_ERROR;
            const char* name = ucsdet_getName(all[i], &own);
            const int confidence = ucsdet_getConfidence(all[i], &own);
            if (U_FAILURE(own) || name == nullptr) continue;
            if (const Family* family = family_of(name)) matches.push_back({family, confidence});
        }
        return matches;
    }

    // uchardet's answer; none when it is unsure ("") or names what bytes
    // that are not UTF-8 cannot be.
    const Family* uchardet_family(std::string_view sample) {
        if (!uchardet_) return nullptr;
        uchardet_reset(uchardet_.get());
        if (uchardet_handle_data(uchardet_.get(), sample.data(), sample.size()) != 0) return nullptr;
        uchardet_data_end(uchardet_.get());
        const char* name = uchardet_get_charset(uchardet_.get());
        return name == nullptr ? nullptr : family_of(name);
    }

    std::unique_ptr<UCharsetDetector, DetectorCloser> icu_;
    std::unique_ptr<uchardet, UchardetCloser> uchardet_;
};

// ---- ISO-2022: 7-bit text read by its escapes ---------------------------------

struct Reading {
    std::string text;
    const char* encoding = nullptr;
    const Family* family = nullptr;
};


// A text of ISO-2022-JP, -KR or -CN is ASCII but for its escape sequences,
// and so valid UTF-8: it is told by those escapes before it is taken as
// ASCII or UTF-8, and read by them, in a whole file or in the paragraph of a
// README that holds it.
struct Iso2022Form {
    std::string_view escape;
    const char* iconv;
};
// JIS X 0208 (ESC $ B, ESC $ @), JIS X 0212 and GB 2312 in ISO-2022-JP-2;
// KS X 1001 (ESC $ ) C); GB 2312 and CNS 11643 (ESC $ ) A, ESC $ ) G).
constexpr Iso2022Form kIso2022Forms[] = {
    {"\x1B$B", "ISO-2022-JP-2"}, {"\x1B$@", "ISO-2022-JP-2"},   {"\x1B$(D", "ISO-2022-JP-2"},
    {"\x1B$)C", "ISO-2022-KR"},  {"\x1B$)A", "ISO-2022-CN-EXT"}, {"\x1B$)G", "ISO-2022-CN-EXT"},
};
// ISO-2022-KR and -CN name their character set once, at the top of the
// text, and then shift in and out of it (SO, SI) line by line.
constexpr std::string_view kIso2022KrHeader = "\x1B$)C";

// The escapes that designate a character set (ESC $ …, ESC ( …); a
// terminal's colour escapes (ESC [) are none.
bool has_escape(std::string_view bytes) {
    return bytes.find("\x1B$") != std::string_view::npos || bytes.find("\x1B(") != std::string_view::npos;
}

bool has_shift(std::string_view bytes) {
    return bytes.find('\x0E') != std::string_view::npos || bytes.find('\x0F') != std::string_view::npos;
}

// The text of 7-bit `bytes` read by the escapes they hold, or by the
// designation `header` the file made before them; nothing when they hold
// none or do not read.
std::optional<Reading> read_escaped(Converters& converters, std::string_view bytes, std::string_view header) {
    for (const auto& form : kIso2022Forms) {
        if (bytes.find(form.escape) == std::string_view::npos && form.escape != header) continue;
        // Shifted lines below the designation are read as if it stood before them.
        const bool designated_before = form.escape == header && bytes.find(form.escape) == std::string_view::npos;
        if (designated_before && !has_shift(bytes)) continue;
        const std::string with_header = designated_before ? std::string(header) + std::string(bytes) : std::string();
        if (auto text = convert_to_text(converters, form.iconv, designated_before ? std::string_view(with_header) : bytes)) {
            return Reading{std::move(*text), form.iconv};
        }
    }
    return std::nullopt;
}

// A whole file of 7-bit text read by its escapes.
std::optional<DecodedDocumentText> iso_2022_text(std::string_view bytes) {
    if (!has_escape(bytes) || !is_ascii(bytes)) return std::nullopt;
    Converters converters;
    if (auto reading = read_escaped(converters, bytes, {})) return DecodedDocumentText{std::move(reading->text), reading->encoding};
    return std::nullopt;
}

// ---- Whether a reading is made of its family's script ---------------------
//
// A single-byte code page converts any bytes, and a double-byte one most:
// that a run converts says little. A reading is taken only where its letters
// are those of the family's script: a Polish paragraph read as KOI8-R holds
// Cyrillic letters inside Latin words ("dostЙpu"), one read as Windows-1252
// signs inside words ("Je¿eli", "wyj¶cia"), KOI8-R read as Shift_JIS
// half-width katakana, Windows-1251 read as KOI8-R words whose first letter
// is small and the rest capitals ("пОЛНОСТЬЮ"), Cyrillic read as Latin words
// of accented letters only.

bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_letter(char32_t c) {
    if (c < 0x80) return is_ascii_letter(c);
    if (c == 0xAA || c == 0xBA) return false;  // "ª", "º": ordinal signs after digits, not letters of words
    if ((c >= 0x0410 && c <= 0x044F) || (c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7)) return true;
    const auto type = u_charType(static_cast<UChar32>(c));
    return u_isalpha(static_cast<UChar32>(c)) || type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK;
}

bool is_box_drawing(char32_t c) { return c >= 0x2500 && c <= 0x259F; }

// Never in a text of any script: private characters (CP950's for the
// ETEN extensions), box drawing, a replacement character.
bool is_junk(char32_t c, bool ideographic) {
    if ((c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000 || c == 0xFFFD) return true;
    return !ideographic && is_box_drawing(c);
}

// Whether a character between `before` and `after` stands inside a word of a
// script beyond ASCII: letters beyond ASCII on both sides, small ones where
// the script has cases. The sign reads box drawing inside a word as a letter
// of another code page; what else it can be is a table drawn without padding
// ("имя║значение"), which is the rare case it gets wrong (a capital after the
// frame, "Имя║Значение", and ASCII labels, "name║value", keep their table).
bool inside_word(char32_t before, char32_t after, bool cased) {
    const auto wide_letter = [&](char32_t c) {
        return c >= 0x80 && is_letter(c) && (!cased || u_islower(static_cast<UChar32>(c)));
    };
    return wide_letter(before) && wide_letter(after);
}

// Signs that stand beside letters in real text ("20°C", "№5", "Foo™").
bool is_sign_beside_letters(char32_t c) { return c == 0xB0 || c == 0xA9 || c == 0xAE || c == 0x2122 || c == 0x2116; }

// Signs a text of letters holds now and then ("5 €", "§ 3", "±2").
bool is_currency_or_mark(char32_t c) {
    return is_sign_beside_letters(c) || c == 0x20AC || c == 0xA3 || c == 0xA5 || c == 0xA2 || c == 0xA7 || c == 0xB1 || c == 0xD7;
}

// Punctuation that stands inside words ("don’t", the Hebrew geresh).
bool is_punctuation_in_words(char32_t c) {
    return c == 0x2019 || c == 0x02BC || c == 0x2010 || c == 0x2011 || c == 0xB7 || c == 0x05F3 || c == 0x05F4 || c == 0x2027;
}

bool is_double_byte(Script script) { return script == Script::Japanese || script == Script::Chinese || script == Script::Korean; }

bool in_script(UScriptCode code, Script script) {
    switch (script) {
    case Script::Latin: return code == USCRIPT_LATIN || code == USCRIPT_INHERITED;
    case Script::Cyrillic: return code == USCRIPT_CYRILLIC;
    case Script::Greek: return code == USCRIPT_GREEK;
    case Script::Hebrew: return code == USCRIPT_HEBREW;
    case Script::Arabic: return code == USCRIPT_ARABIC;
    case Script::Thai: return code == USCRIPT_THAI;
    case Script::Japanese: return code == USCRIPT_HAN || code == USCRIPT_HIRAGANA || code == USCRIPT_KATAKANA;
    case Script::Chinese: return code == USCRIPT_HAN || code == USCRIPT_BOPOMOFO;
    case Script::Korean: return code == USCRIPT_HANGUL || code == USCRIPT_HAN;
    }
    return false;
}

// The letters beyond ASCII of the languages written in the Latin-2 code
// pages, whose twins put some of them in each other's places: a reading
// whose letters one language holds is that language's, where a reading in
// the twin mixes letters of two ("Błšd": Polish "ł" with Czech "š").
constexpr std::string_view kLatin2Alphabets[] = {
    "ąćęłńóśźż",         // Polish
    "áčďéěíňóřšťúůýž",   // Czech
    "áäčďéíĺľňóôŕšťúýž", // Slovak
    "áéíóöőúüű",         // Hungarian
    "ăâîşţșț",           // Romanian
    "čćđšž",             // Croatian, Slovene
    "äöüß",              // German
};

bool in_alphabet(std::string_view alphabet, char32_t c) {
    text::Utf8Reader reader(alphabet);
    while (!reader.done()) {
        if (reader.next() == c) return true;
    }
    return false;
}

// How many of the Latin letters beyond ASCII of `text` no one of those
// languages holds with the others.
std::size_t letters_of_no_one_language(std::string_view text) {
    std::vector<char32_t> letters;
    text::Utf8Reader reader(text);
    while (!reader.done()) {
        const char32_t point = reader.next();
        if (point >= 0x80 && u_isalpha(static_cast<UChar32>(point))) letters.push_back(static_cast<char32_t>(u_tolower(static_cast<UChar32>(point))));
    }
    std::size_t best = 0;
    for (const auto alphabet : kLatin2Alphabets) {
        const auto held = static_cast<std::size_t>(std::count_if(letters.begin(), letters.end(), [&](char32_t c) { return in_alphabet(alphabet, c); }));
        best = std::max(best, held);
    }
    return letters.size() - best;
}

struct Fit {
    std::size_t good = 0;        // letters beyond ASCII of the script
    std::size_t bad = 0;         // what no text of it holds
    std::size_t half_width = 0;  // half-width katakana in a Japanese reading
    std::size_t wide_latin = 0, ascii_letters = 0;
    std::size_t odd = 0;  // signs beyond ASCII: "¦", "±", "¹", "´"
    std::size_t boxed = 0;  // box drawing inside words
    // Words of a small letter and then capitals only ("ζΑΚΜ"), and words
    // cased as a language writes them ("Αρχείο", "αρχείο"; a word in
    // capitals is neither).
    std::size_t small_then_capitals = 0, cased_words = 0;

    bool passes(Script script) const {
        if (bad * 10 > good + bad) return false;
        // One box drawing character inside a word is enough: it is a letter
        // of another code page ("пов╕домлятиме" is KOI8-U's "повідомлятиме"
        // read as KOI8-R), however few such letters the text has.
        if (boxed > 0) return false;
        if (script == Script::Japanese && half_width > good) return false;
        // Latin words are mostly ASCII letters; words of accented letters
        // only are another script read as Latin.
        if (script == Script::Latin && wide_latin >= 4 && wide_latin * 10 > (wide_latin + ascii_letters) * 6) return false;
        // Bytes beyond ASCII read as signs more than as letters: a
        // double-byte text read as a single-byte one ("·|·l·´").
        if (odd > 0 && odd * 2 > good) return false;
        // A Greek reading whose words are a small letter and then capitals
        // is KOI8-R read as ISO-8859-7: Russian capitalised words come out
        // that way and its small words in Greek capitals ("Файл config.ini
        // не найден" is "ζΑΚΜ config.ini ΞΕ ΞΑΚΔΕΞ"), and with ASCII words
        // between them the letters are too few for the faults to show.
        // What else it can be: a Greek word typed with Caps Lock on
        // ("αΡΧΕΙΟ") or a small prefix on an acronym; in Greek text those
        // stand among words cased as Greek writes them, which outnumber
        // them, and acronyms in capitals ("ΑΡΧΕΙΟ elf") count for neither.
        if (script == Script::Greek && small_then_capitals > 0 && small_then_capitals >= cased_words) return false;
        return true;
    }
};

// How the words of `text` are cased, for Fit::small_then_capitals.
void count_word_cases(std::string_view text, Fit& fit) {
    std::size_t letters = 0, capitals_after_first = 0;
    bool first_small = false;
    const auto end_word = [&] {
        if (letters >= 3 && first_small && capitals_after_first == letters - 1) ++fit.small_then_capitals;
        else if (letters >= 2 && capitals_after_first == 0) ++fit.cased_words;
        letters = capitals_after_first = 0;
    };
    text::Utf8Reader reader(text);
    while (!reader.done()) {
        const char32_t point = reader.next();
        if (point < 0x80 || !is_letter(point)) {
            end_word();
            continue;
        }
        const bool upper = u_isupper(static_cast<UChar32>(point));
        if (letters == 0) first_small = u_islower(static_cast<UChar32>(point));
        else if (upper) ++capitals_after_first;
        ++letters;
    }
    end_word();
}

// A reading is judged by its first this many bytes: a code page that is not
// the text's shows in every paragraph of it, and a whole file of one
// encoding is judged without a second pass over it.
constexpr std::size_t kAssessMaxBytes = 64 * 1024;
// A paragraph whose bytes are those of paragraphs read before it is judged
// by this much of its reading: what it is alike in was judged in them.
constexpr std::size_t kAssessAlikeBytes = 0;

// The script of a code point, without asking ICU for the blocks most
// readings are made of.
UScriptCode script_of(char32_t point) {
    if (point >= 0x3041 && point <= 0x3096) return USCRIPT_HIRAGANA;
    if (point >= 0x30A1 && point <= 0x30FA) return USCRIPT_KATAKANA;
    if (point >= 0x4E00 && point <= 0x9FFF) return USCRIPT_HAN;
    if (point >= 0xAC00 && point <= 0xD7A3) return USCRIPT_HANGUL;
    if (point >= 0x0410 && point <= 0x044F) return USCRIPT_CYRILLIC;
    if (point >= 0x05D0 && point <= 0x05EA) return USCRIPT_HEBREW;
    if (point >= 0x0E01 && point <= 0x0E3A) return USCRIPT_THAI;
    UErrorCode status = U_ZERO_ERROR;
    return uscript_getScript(static_cast<UChar32>(point), &status);
}

Fit assess(std::string_view text, Script script, std::size_t max_bytes = kAssessMaxBytes) {
    Fit fit;
    if (text.size() > max_bytes) {
        std::size_t cut = max_bytes;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text = text.substr(0, cut);
    }
    const bool ideographic = is_double_byte(script);
    const bool cased = script == Script::Latin || script == Script::Cyrillic || script == Script::Greek;
    const auto judge = [&](char32_t before, char32_t point, char32_t after) {
        if (point < 0x80) {
            if (is_ascii_letter(point)) ++fit.ascii_letters;
            return;
        }
        if (is_junk(point, ideographic)) {
            ++fit.bad;
            if (is_box_drawing(point) && inside_word(before, after, cased)) ++fit.boxed;
            return;
        }
        const UScriptCode code = script_of(point);
        if (ideographic) {
            if (point >= 0xFF61 && point <= 0xFF9F) ++fit.half_width;
            else if (in_script(code, script)) ++fit.good;
            else if (code == USCRIPT_HANGUL) ++fit.bad;  // Korean letters in a Japanese or Chinese reading
            return;
        }
        if (is_letter(point)) {
            if (!in_script(code, script)) {
                ++fit.bad;
            } else if (script != Script::Latin && (is_ascii_letter(before) || is_ascii_letter(after))) {
                ++fit.bad;  // a word of Latin and another script
            } else {
                ++fit.good;
                if (script == Script::Latin && code == USCRIPT_LATIN) ++fit.wide_latin;
            }
            // A small letter before a capital inside a word.
            if (cased && is_letter(before) && u_islower(static_cast<UChar32>(before)) && u_isupper(static_cast<UChar32>(point))) fit.bad += 2;
            return;
        }
        const auto type = u_charType(static_cast<UChar32>(point));
        const bool sign = type == U_MATH_SYMBOL || type == U_CURRENCY_SYMBOL || type == U_MODIFIER_SYMBOL ||
                          type == U_OTHER_SYMBOL || type == U_OTHER_NUMBER || point == 0xAA || point == 0xBA;
        const bool letter_before = is_letter(before), letter_after = is_letter(after);
        if (sign && !is_currency_or_mark(point)) ++fit.odd;
        if (sign && (letter_before || letter_after) && !is_sign_beside_letters(point)) ++fit.bad;
        else if (!sign && letter_before && letter_after && u_ispunct(static_cast<UChar32>(point)) && !is_punctuation_in_words(point)) ++fit.bad;
    };
    text::Utf8Reader reader(text);
    char32_t before = ' ', point = ' ';
    bool have = false;
    while (!reader.done()) {
        const char32_t next = reader.next();
        if (have) judge(before, point, next);
        before = point;
        point = next;
        have = true;
    }
    if (have) judge(before, point, ' ');
    if (script == Script::Greek) count_word_cases(text, fit);
    return fit;
}

// ---- Runs: where the bytes beyond ASCII are ---------------------------------

// A file's lines each hold ASCII only, well-formed UTF-8 beyond it, bytes of
// another encoding, or ISO-2022 escapes. A run is the lines of one paragraph
// (no blank line and no UTF-8 line between them) that hold bytes of another
// encoding, with the ASCII lines among them, or that hold escapes: a
// paragraph pasted from a KOI8-R file into an English README, a Latin-1 line
// into a UTF-8 note, an ISO-2022-JP mail into a README with an em dash.
struct Run {
    std::size_t begin = 0, end = 0;  // bytes of the file
    std::size_t beyond = 0;          // bytes beyond ASCII
    bool escaped = false;
};

enum class LineKind { Ascii, Blank, Utf8, Other, Escaped };

LineKind line_kind(std::string_view line, std::size_t beyond, bool shifts_read) {
    if (beyond == 0) {
        if (trim_white_space(line).empty()) return LineKind::Blank;
        return has_escape(line) || (shifts_read && has_shift(line)) ? LineKind::Escaped : LineKind::Ascii;
    }
    if (trim_white_space(line).empty()) return LineKind::Blank;
    return is_valid_utf8(line) ? LineKind::Utf8 : LineKind::Other;
}

// The file's lines, each with its line break.
std::vector<std::string_view> lines_of(std::string_view bytes) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < bytes.size();) {
        auto end = bytes.find('\n', start);
        end = end == std::string_view::npos ? bytes.size() : end + 1;
        lines.push_back(bytes.substr(start, end - start));
        start = end;
    }
    return lines;
}

std::vector<Run> foreign_runs(std::string_view bytes, bool shifts_read, bool* any_utf8) {
    std::vector<Run> runs;
    std::optional<Run> open;
    std::size_t at = 0;
    for (const auto line : lines_of(bytes)) {
        const std::size_t beyond = beyond_ascii(line);
        const auto kind = line_kind(line, beyond, shifts_read);
        if (kind == LineKind::Utf8) *any_utf8 = true;
        if (kind == LineKind::Other || kind == LineKind::Escaped) {
            const bool escaped = kind == LineKind::Escaped;
            if (open && open->escaped != escaped) {
                runs.push_back(*open);
                open.reset();
            }
            if (!open) open = Run{at, at, 0, escaped};
            open->end = at + line.size();
            open->beyond += beyond;
        } else if (kind != LineKind::Ascii && open) {
            runs.push_back(*open);
            open.reset();
        }
        at += line.size();
    }
    if (open) runs.push_back(*open);
    return runs;
}

// The lines of a run that hold bytes beyond ASCII, for the detectors: the
// English among them would pull them towards Windows-1252.
void append_sample(std::string& sample, std::string_view run, std::size_t limit) {
    for (const auto line : lines_of(run)) {
        if (sample.size() >= limit) return;
        if (!is_ascii(line)) sample.append(line.substr(0, limit - sample.size()));
    }
}

// The detectors read this much of a run, and of all the weak runs together:
// a paragraph's encoding shows in its first 256 KiB as in all of it.
constexpr std::size_t kDetectionMaxBytes = 256 * 1024;
// A run with fewer bytes beyond ASCII than this has no verdict of its own
// that may decide alone: a short heading of a Big5 file ("名稱", "語法") is
// Latin-1 to both detectors. It is read by its neighbours' encoding or by
// what the file's short runs together tell, wherever that reading is of its
// family's script, and by its own weak verdict only after them.
constexpr std::size_t kRunAloneMinBytes = 24;

// Whether the byte at `at` is one a double-byte code page may take as the
// ASCII second byte of a character (0x40 to 0x7E).
bool ascii_second_byte_at(std::string_view bytes, std::size_t at) {
    return at < bytes.size() && static_cast<unsigned char>(bytes[at]) >= 0x40 && static_cast<unsigned char>(bytes[at]) <= 0x7E;
}

// Calls `each(begin, end)` for each sequence of bytes beyond ASCII, until it
// answers false.
template <typename Each>
void each_sequence_beyond_ascii(std::string_view bytes, Each each) {
    for (std::size_t i = 0; i < bytes.size();) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) >= 0x80) ++end;
        if (!each(i, end)) return;
        i = end;
    }
}

// A double-byte text's sequences beyond ASCII are pairs whose second byte
// may be ASCII ("名" is 0xA6 0x57 in Big5, "W" its second half); a
// single-byte text's letters beyond ASCII stand one by one between ASCII
// letters, and one at a word's end is followed by a space or a stop. A run
// is taken as double-byte where no sequence of odd length is followed by
// what cannot be a second byte, and most of its bytes beyond ASCII stand in
// sequences of two or more.
//
// A run of lone bytes each before an ASCII one (Big5's "語法" is 0xBB "y"
// 0xAA "k") has only the first half of that shape, which a single-byte text
// shares ("\x81t\x8Dx": letters after bytes no code page tried reads), and
// there the letters are kept. They go with their bytes only where
// `beside_double_byte`: the file holds a paragraph told as a double-byte
// text. What else that can mean is a single-byte line in a Chinese or
// Japanese file, whose letters after such bytes are then lost with them; the
// line is counted as replaced either way.
bool double_byte_shaped(std::string_view bytes, bool beside_double_byte) {
    std::size_t in_long = 0, total = 0;
    bool shaped = true;
    each_sequence_beyond_ascii(bytes, [&](std::size_t begin, std::size_t end) {
        const std::size_t length = end - begin;
        total += length;
        if (length >= 2) in_long += length;
        if (length % 2 == 1 && !ascii_second_byte_at(bytes, end)) shaped = false;
        return shaped;
    });
    return shaped && total > 0 && (in_long * 2 >= total || beside_double_byte);
}

// The run's bytes with each sequence of bytes beyond ASCII replaced by one
// U+FFFD: its ASCII (option names, numbers, code) is kept. In a double-byte
// text the ASCII second byte of a sequence's last character goes with it:
// half a character is never kept as an ASCII letter.
std::string replaced_run(std::string_view bytes, bool double_byte, std::size_t* replaced) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            out += bytes[i++];
            continue;
        }
        std::size_t end = i;
        while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) >= 0x80) ++end;
        if (double_byte && (end - i) % 2 == 1 && ascii_second_byte_at(bytes, end)) ++end;
        out.append("\xEF\xBF\xBD");
        ++*replaced;
        i = end;
    }
    return out;
}

std::optional<Reading> read_family(Converters& converters, const Family& family, std::string_view bytes, Fit* fit,
                                   std::size_t assessed = kAssessMaxBytes) {
    for (const char* encoding : family.iconv) {
        if (encoding == nullptr) continue;
        auto text = convert_to_text(converters, encoding, bytes);
        if (!text) continue;
        *fit = assess(*text, family.script, assessed);
        if (!fit->passes(family.script)) return std::nullopt;
        return Reading{std::move(*text), encoding, &family};
    }
    return std::nullopt;
}

// The bytes beyond ASCII each family reads otherwise than its twin does
// (KOI8-R and KOI8-U differ in eight, the Greek pair in a dozen and the C1
// row): a run without any of them reads the same in both.
using ByteSet = std::array<bool, 128>;

const ByteSet& bytes_read_apart(const Family& family) {
    static const auto table = [] {
        std::array<ByteSet, kFamilies.size()> apart{};
        Converters converters;
        for (std::size_t f = 0; f < kFamilies.size(); ++f) {
            const Family* twin = family_of(kFamilies[f].twin);
            if (twin == nullptr) continue;
            for (std::size_t b = 0; b < 128; ++b) {
                const char byte = static_cast<char>(0x80 + b);
                const std::string_view one(&byte, 1);
                apart[f][b] = converters.convert(kFamilies[f].iconv[0], one) != converters.convert(twin->iconv[0], one);
            }
        }
        return apart;
    }();
    return table[static_cast<std::size_t>(&family - kFamilies.data())];
}

bool holds_bytes_read_apart(const Family& family, std::string_view bytes) {
    const auto& apart = bytes_read_apart(family);
    return std::any_of(bytes.begin(), bytes.end(), [&](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x80 && apart[byte - 0x80];
    });
}

// Greek "Ά" stands at 0xA2 in Windows-1253 and at 0xB6 in ISO-8859-7, where
// the other has "’" and "¶": a reading in the wrong one shows "’" opening a
// sentence ("’ρα" for "Άρα") or "¶" against a letter ("¶ρα"). What else they
// can be: an aphaeresis ("να ’ρθει") follows a word inside a sentence and is
// not counted; a sentence opened by it, or a pilcrow glued to a word, is the
// rare text this reads as the other twin's.
std::size_t misplaced_greek_alpha(std::string_view text) {
    std::size_t misplaced = 0;
    char32_t opener = '\n';  // the last character before spaces
    char32_t before = '\n';
    text::Utf8Reader reader(text);
    char32_t point = reader.done() ? U' ' : reader.next();
    while (true) {
        const char32_t after = reader.done() ? U' ' : reader.next();
        if (point == 0x2019 && after != ' ' && after != '\n' &&
            (opener == '\n' || opener == '.' || opener == '!' || opener == ';' || opener == ':' || opener == '(' || opener == 0xAB)) {
            ++misplaced;
        }
        // A mnemonic's underscore ("Ά_νοιγμα") stands as a letter does.
        if (point == 0xB6 && (is_letter(before) || is_letter(after) || after == '_')) ++misplaced;
        if (point != ' ' && point != '\t') opener = point;
        if (point == '\n') opener = '\n';
        before = point;
        if (reader.done() && after == ' ') break;
        point = after;
    }
    return misplaced;
}

// Box drawing against a letter: KOI8-U's "і" read as KOI8-R ("ув╕йти"), or
// KOI8-R's frame read as KOI8-U ("і══"); a label against the frame
// ("║Имя") is counted in both readings alike.
std::size_t box_drawing_beside_letters(std::string_view text) {
    std::size_t beside = 0;
    char32_t before = ' ';
    text::Utf8Reader reader(text);
    char32_t point = reader.done() ? U' ' : reader.next();
    while (true) {
        const bool last = reader.done();
        const char32_t after = last ? U' ' : reader.next();
        if (is_box_drawing(point) && (is_letter(before) || is_letter(after))) ++beside;
        before = point;
        if (last) break;
        point = after;
    }
    return beside;
}

// How many letters of a reading stand where its twin has another letter and
// it has none, or a letter of another language: the lower, the more the
// reading is its text's.
std::size_t misplaced_letters(const Family& family, std::string_view text) {
    switch (family.script) {
    case Script::Latin: return letters_of_no_one_language(text);
    case Script::Cyrillic: return box_drawing_beside_letters(text);
    case Script::Greek: return misplaced_greek_alpha(text);
    default: return 0;
    }
}

// A reading's misplaced letters and faults, to weigh it against its twin's
// (the lower, the better). For the KOI8 twins the faults are left out: the
// two differ only in box drawing, which one counts as a fault where the other
// reads a letter, so a text that names a box drawing character ("знаками ╔")
// would always go to KOI8-U; box drawing against letters tells them.
std::size_t twin_score(const Family& family, const Fit& fit, std::string_view text) {
    return misplaced_letters(family, text) + (family.script == Script::Cyrillic ? 0 : fit.bad);
}

// The run read by the first of the verdict's families whose reading is of
// its script, or by that family's twin where the twin's reading holds fewer
// misplaced letters (misplaced_letters) and faults: ISO-8859-2 reads
// Windows-1250's "ą" as "š", Windows-1250 ISO-8859-2's "ą" as "±"; KOI8-R
// reads KOI8-U's "і" as "╕". Both detectors name KOI8-R for Ukrainian: where
// the KOI8-R reading is no text at all (box drawing inside words), KOI8-U's
// is the only one.
std::optional<Reading> read_by(Converters& converters, const Verdict& verdict, std::string_view bytes,
                               std::size_t assessed = kAssessMaxBytes) {
    for (const Family* family : verdict.families) {
        Fit fit;
        auto reading = read_family(converters, *family, bytes, &fit, assessed);
        const Family* twin = twin_may_read(*family) ? family_of(family->twin) : nullptr;
        if (twin != nullptr && holds_bytes_read_apart(*family, bytes)) {
            Fit other;
            auto twin_reading = read_family(converters, *twin, bytes, &other);
            if (twin_reading && !reading) return twin_reading;
            // Where both are of their script ("muszą" or "muszš"), the
            // verdict's order: ICU's, by whether bytes 0x80 to 0x9F stand.
            if (twin_reading && twin_reading->text != reading->text) {
                // Judged on the whole run, as the twin's reading is.
                if (assessed < bytes.size()) fit = assess(reading->text, family->script);
                if (twin_score(*twin, other, twin_reading->text) < twin_score(*family, fit, reading->text)) {
                    return twin_reading;
                }
            }
        }
        if (reading) return reading;
    }
    return std::nullopt;
}

// The runs told alone, grouped by the family that read them, with how often
// each byte beyond ASCII stood in them: a later run whose bytes are those
// runs' bytes in those runs' proportions is read as they were without being
// detected again (a file of thousands of paragraphs in one encoding is
// detected a few times, not thousands). One byte value they never held
// (Windows-1250's "ą" beside ISO-8859-2's), or other proportions (KOI8-R's
// small letters where Windows-1251 has its capitals), and the run is
// detected alone.
struct Profile {
    Verdict verdict;
    const Family* family = nullptr;
    std::array<std::uint32_t, 128> counts{};
    std::size_t total = 0;
};

using ByteCounts = std::array<std::uint32_t, 128>;

// A profile is trusted once it holds this many bytes beyond ASCII.
constexpr std::size_t kProfileMinBytes = 512;

ByteCounts count_bytes(std::string_view bytes) {
    ByteCounts counts{};
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) ++counts[byte - 0x80];
    }
    return counts;
}

bool alike(const Profile& profile, const ByteCounts& counts, std::size_t total) {
    if (profile.total < kProfileMinBytes || total == 0) return false;
    std::size_t unseen = 0;
    std::array<double, 8> bands{};
    for (std::size_t b = 0; b < 128; ++b) {
        if (counts[b] > 0 && profile.counts[b] * 1000 < profile.total) unseen += counts[b];
        bands[b / 16] += static_cast<double>(counts[b]) / static_cast<double>(total) -
                         static_cast<double>(profile.counts[b]) / static_cast<double>(profile.total);
    }
    double distance = 0;
    for (const double band : bands) distance += band < 0 ? -band : band;
    return unseen * 20 <= total && distance <= 0.5;
}

void add_to(Profile& profile, const ByteCounts& counts, std::size_t total) {
    for (std::size_t b = 0; b < 128; ++b) profile.counts[b] += counts[b];
    profile.total += total;
}

// Whether a detected verdict may read a run by itself: both detectors give
// it (or ICU lists uchardet's among its matches), or uchardet gives one ICU
// cannot know on as many bytes as a run needs to tell alone. uchardet alone
// on a short run is most often wrong: of the short messages of Debian's
// catalogues it names a family ICU does not know for, 76 in 78 are Russian,
// Chinese or Korean it would read as Thai or DOS Cyrillic.
bool may_decide(const Verdict& verdict) {
    return verdict.agreed || verdict.listed || (verdict.decisive && verdict.evidence >= kRunAloneMinBytes);
}

// Whether a byte beyond ASCII stands alone before an ASCII byte a
// double-byte code page takes as a second byte (0x40 to 0x7E): Big5's "語法"
// is 0xBB "y" 0xAA "k". A single-byte text has it too, an accented letter
// before ASCII ones ("Müller"): the sign only says a double-byte reading is
// possible, never which.
bool has_ascii_second_byte(std::string_view bytes) {
    bool found = false;
    each_sequence_beyond_ascii(bytes, [&](std::size_t begin, std::size_t end) {
        found = (end - begin) % 2 == 1 && ascii_second_byte_at(bytes, end);
        return !found;
    });
    return found;
}

// The weak runs nothing read, where no verdict decides (a manual page whose
// only text beyond ASCII is two Big5 headings, "名稱" and "語法": four
// characters, Latin-1 to uchardet, anything to ICU): read by the one family
// among those the detectors name for them all (uchardet's and every one ICU
// lists) whose reading of every such run is of its script, where that family
// is a double-byte one and the runs hold a byte beyond ASCII before an ASCII
// second byte. The sign is that only one of the named families reads them
// at all: a single-byte text ("Müller") is read by its Latin family too,
// and where two families read the runs, they stay untold.
template <typename Pool>
void read_by_the_only_double_byte_reader(Converters& converters, std::string_view bytes, const std::vector<Run>& runs,
                                         const std::vector<std::size_t>& weak, Pool& pool,
                                         std::vector<std::optional<Reading>>& readings,
                                         std::vector<std::optional<Verdict>>& told_by) {
    std::vector<std::size_t> unread;
    bool second_byte = false;
    for (const std::size_t i : weak) {
        if (readings[i] || runs[i].escaped) continue;
        unread.push_back(i);
        second_byte = second_byte || has_ascii_second_byte(bytes.substr(runs[i].begin, runs[i].end - runs[i].begin));
    }
    if (unread.empty() || !second_byte) return;
    const Verdict& together = pool();
    if (may_decide(together)) return;
    std::vector<const Family*> named = together.families;
    for (const Family* family : together.listed_by_icu) {
        if (std::find(named.begin(), named.end(), family) == named.end()) named.push_back(family);
    }
    const Family* only = nullptr;
    std::vector<std::optional<Reading>> only_readings;
    for (const Family* family : named) {
        std::vector<std::optional<Reading>> these;
        for (const std::size_t i : unread) {
            auto reading = read_by(converters, Verdict{.families = {family}}, bytes.substr(runs[i].begin, runs[i].end - runs[i].begin));
            if (!reading) break;
            these.push_back(std::move(reading));
        }
        if (these.size() < unread.size()) continue;
        if (only != nullptr) return;  // two readers: nothing tells which
        only = family;
        only_readings = std::move(these);
    }
    if (only == nullptr || !is_double_byte(only->script)) return;
    for (std::size_t k = 0; k < unread.size(); ++k) {
        readings[unread[k]] = std::move(only_readings[k]);
        told_by[unread[k]] = Verdict{.families = {only}};
    }
}

DecodedDocumentText decode_by_runs(std::string_view bytes) {
    bool any_utf8 = false;
    // Shift characters are read as ISO-2022-KR only below its designation.
    const auto header_at = bytes.find(kIso2022KrHeader);
    const auto runs = foreign_runs(bytes, header_at != std::string_view::npos, &any_utf8);
    Detectors detectors;
    Converters converters;

    std::vector<std::optional<Reading>> readings(runs.size());
    std::vector<std::optional<Verdict>> told_by(runs.size());  // the verdict a told run was read by
    std::vector<std::optional<Verdict>> own(runs.size());
    std::vector<Profile> profiles;
    std::vector<std::size_t> weak;

    // Runs long enough to tell alone: each by its own verdict where both
    // detectors give it and its reading is of the family's script.
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const auto& run = runs[i];
        const auto run_bytes = bytes.substr(run.begin, run.end - run.begin);
        if (run.escaped) {
            const auto header = header_at != std::string_view::npos && header_at < run.end ? kIso2022KrHeader : std::string_view();
            readings[i] = read_escaped(converters, run_bytes, header);
            continue;
        }
        if (run.beyond < kRunAloneMinBytes) {
            weak.push_back(i);
            continue;
        }
        const auto counts = count_bytes(run_bytes);
        bool read = false;
        for (auto& profile : profiles) {
            if (!alike(profile, counts, run.beyond)) continue;
            // Bytes alike those of runs told and judged: read as they were.
            Verdict by{.families = {profile.family}};
            if (auto reading = read_by(converters, by, run_bytes, kAssessAlikeBytes)) {
                readings[i] = std::move(reading);
                told_by[i] = profile.verdict;
                add_to(profile, counts, run.beyond);
                read = true;
            }
            break;
        }
        if (read) continue;
        std::string sample;
        append_sample(sample, run_bytes, kDetectionMaxBytes);
        own[i] = detectors.detect(sample);
        if (may_decide(*own[i])) {
            if (auto reading = read_by(converters, *own[i], run_bytes)) {
                const Family* family = reading->family;
                readings[i] = std::move(reading);
                told_by[i] = own[i];
                auto profile = std::find_if(profiles.begin(), profiles.end(), [&](const Profile& p) { return p.family == family; });
                if (profile == profiles.end()) {
                    profiles.push_back({*own[i], family, {}, 0});
                    profile = profiles.end() - 1;
                }
                add_to(*profile, counts, run.beyond);
                continue;
            }
        }
        weak.push_back(i);
    }

    // The weak runs together: one verdict for what a file's short runs tell
    // (a Big5 man page's headings), each byte read once for it.
    std::optional<Verdict> pooled;
    const auto pool = [&]() -> const Verdict& {
        if (!pooled) {
            std::string together;
            for (const std::size_t i : weak) {
                if (together.size() >= kDetectionMaxBytes) break;
                append_sample(together, bytes.substr(runs[i].begin, runs[i].end - runs[i].begin), kDetectionMaxBytes);
            }
            // A file's one weak run is its own pool.
            if (weak.size() == 1 && !own[weak.front()]) own[weak.front()] = detectors.detect(together);
            pooled = weak.size() == 1 ? *own[weak.front()] : detectors.detect(together);
        }
        return *pooled;
    };
    // A weak run: by a neighbour's verdict (the told run before it, then
    // after it), by the weak runs' together, by its own; each only where its
    // reading is of the family's script. None, and it is not read. Where the
    // weak runs are several and together hold as much as a run needs to tell
    // alone, their verdict comes first: it is made of the run's own bytes,
    // and a neighbour of the same script in another code page reads it
    // without a fault to see (French after a Czech paragraph: "ŕ" for "à").
    std::size_t weak_bytes = 0;
    for (const std::size_t i : weak) weak_bytes += runs[i].beyond;
    const bool pool_first = weak.size() >= 2 && weak_bytes >= kRunAloneMinBytes;
    for (const std::size_t i : weak) {
        const auto& run = runs[i];
        const auto run_bytes = bytes.substr(run.begin, run.end - run.begin);
        const auto try_by = [&](const Verdict& candidate) {
            auto reading = read_by(converters, candidate, run_bytes);
            if (!reading) return false;
            readings[i] = std::move(reading);
            told_by[i] = candidate;
            return true;
        };
        bool read = pool_first && may_decide(pool()) && try_by(pool());
        for (std::size_t j = i; j-- > 0 && !read;) {
            if (told_by[j]) {
                read = try_by(*told_by[j]);
                break;
            }
        }
        for (std::size_t j = i + 1; j < runs.size() && !read; ++j) {
            if (told_by[j]) {
                read = try_by(*told_by[j]);
                break;
            }
        }
        if (!read && !pool_first && may_decide(pool())) read = try_by(pool());
        if (!read) {
            // Its own verdict last, detected only now: most short runs are
            // read by their neighbours' or the pool's.
            if (!own[i]) {
                std::string sample;
                append_sample(sample, run_bytes, kDetectionMaxBytes);
                own[i] = detectors.detect(sample);
            }
            if (may_decide(*own[i])) try_by(*own[i]);
        }
    }
    read_by_the_only_double_byte_reader(converters, bytes, runs, weak, pool, readings, told_by);

    const bool beside_double_byte = std::any_of(readings.begin(), readings.end(), [](const std::optional<Reading>& reading) {
        return reading && reading->family != nullptr && is_double_byte(reading->family->script);
    });
    DecodedDocumentText decoded;
    decoded.text.reserve(bytes.size() + bytes.size() / 2);
    std::size_t at = 0, untold_bytes = 0, told_runs = 0;
    const char* main_encoding = nullptr;
    bool controls_between = false;
    const auto append_between = [&](std::string_view between) {
        controls_between = controls_between || std::any_of(between.begin(), between.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte == 0xC2 || (byte < 0x80 && is_control(byte));
        });
        decoded.text.append(between);
    };
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const auto& run = runs[i];
        append_between(bytes.substr(at, run.begin - at));
        const auto run_bytes = bytes.substr(run.begin, run.end - run.begin);
        if (readings[i]) {
            decoded.text.append(readings[i]->text);
            if (main_encoding == nullptr) main_encoding = readings[i]->encoding;
            ++told_runs;
        } else if (run.escaped) {
            // Escapes that read as nothing: the text without them, counted.
            std::string kept(run_bytes);
            std::erase_if(kept, [](char c) { return c == '\x1B' || c == '\x0E' || c == '\x0F'; });
            append_between(kept);
            ++decoded.replaced;
        } else {
            append_between(replaced_run(run_bytes, double_byte_shaped(run_bytes, beside_double_byte), &decoded.replaced));
            untold_bytes += run_bytes.size();
        }
        at = run.end;
    }
    append_between(bytes.substr(at));
    decoded.detected = detectors.read_bytes;
    // A file whose text is mostly in what could not be told is no text to
    // read: left out, rather than read as a skeleton of its ASCII.
    if (told_runs == 0 && !any_utf8 && untold_bytes * 2 > bytes.size()) {
        throw DocumentEncodingError("the text's encoding cannot be told");
    }
    decoded.encoding = any_utf8 || main_encoding == nullptr ? "UTF-8" : main_encoding;
    // The ASCII and UTF-8 parts may hold control characters too (the runs'
    // readings were checked when read).
    if (controls_between) {
        auto text = as_text(std::move(decoded.text));
        if (!text) throw DocumentEncodingError("the text's encoding cannot be told");
        decoded.text = std::move(*text);
    }
    return decoded;
}

}  // namespace

DecodedDocumentText decode_document_text_noting(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    else if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
        const bool little = bytes[0] == '\xFF';
        bytes.remove_prefix(2);
        const char* encoding = little ? "UTF-16LE" : "UTF-16BE";
        if (auto text = convert_once(encoding, bytes)) return {std::move(*text), encoding};
        throw DocumentEncodingError("the text is marked as UTF-16 but is not");
    }
    if (bytes.starts_with("\x84\x31\x95\x33")) {
        // GB 18030's own byte-order mark.
        bytes.remove_prefix(4);
        if (auto text = convert_to_text("GB18030", bytes)) return {std::move(*text), "GB18030"};
        throw DocumentEncodingError("the text is marked as GB 18030 but is not");
    }
    // A zero byte is valid UTF-8 but in no text file: it is UTF-16 without
    // its mark, or no text.
    if (bytes.find('\0') != std::string_view::npos) {
        if (const char* encoding = unmarked_utf16(bytes)) {
            if (auto text = convert_to_text(encoding, bytes)) return {std::move(*text), encoding};
        }
        throw DocumentEncodingError("the text's encoding cannot be told");
    }
    if (auto text = iso_2022_text(bytes)) return std::move(*text);
    // Escapes in a file that holds UTF-8 too (an ISO-2022-JP paragraph in
    // a README with an em dash) are read paragraph by paragraph.
    if (!has_escape(bytes) && is_valid_utf8(bytes)) return {std::string(bytes), "UTF-8"};
    return decode_by_runs(bytes);
}

std::string decode_document_text(std::string_view bytes) { return decode_document_text_noting(bytes).text; }

}  // namespace qorva
