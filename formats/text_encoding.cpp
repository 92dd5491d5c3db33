#include "formats/text_encoding.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <iconv.h>
#include <uchardet/uchardet.h>
#include <unicode/ucsdet.h>

#include "core/text.hpp"

namespace qorva {
namespace {

// The bytes converted from `encoding` to UTF-8, or nothing when any byte
// sequence is not of that encoding (no substitution, no transliteration).
std::optional<std::string> convert_strictly(const char* encoding, std::string_view bytes) {
    const iconv_t converter = ::iconv_open("UTF-8", encoding);
    if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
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
    ::iconv_close(converter);
    if (failed) return std::nullopt;
    out.resize(written);
    return out;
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
    std::size_t controls = 0, characters = 0;
    text::Utf8Reader reader(decoded);
    while (!reader.done()) {
        const char32_t point = reader.next();
        ++characters;
        if (point >= 0x80 && point <= 0x9F) return std::nullopt;
        if (is_control(point)) ++controls;
    }
    if (controls == 0) return decoded;
    if (controls * 256 > characters) return std::nullopt;
    std::erase_if(decoded, [](char c) { return is_control(static_cast<unsigned char>(c)); });
    return decoded;
}

std::optional<std::string> convert_to_text(const char* encoding, std::string_view bytes) {
    auto converted = convert_strictly(encoding, bytes);
    if (!converted) return std::nullopt;
    return as_text(std::move(*converted));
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
struct Family {
    std::array<std::string_view, 4> names;  // as ICU and uchardet spell them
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
    bool c1_tells = false;
};

constexpr auto kFamilies = std::to_array<Family>({
    {{"Shift_JIS", "SHIFT_JIS", "CP932", "windows-31j"}, {"CP932", "SHIFT_JISX0213"}},
    {{"EUC-JP", "EUC-JISX0213"}, {"EUC-JP", "EUC-JISX0213"}},
    {{"EUC-KR", "UHC", "CP949"}, {"CP949", nullptr}},
    {{"Big5", "BIG5", "BIG5-HKSCS", "CP950"}, {"BIG5-HKSCS", "CP950"}},
    {{"GB18030", "GB2312", "GBK", "HZ-GB-2312"}, {"GB18030", nullptr}},
    {{"EUC-TW"}, {"EUC-TW", nullptr}, false},
    {{"ISO-8859-1", "windows-1252", "WINDOWS-1252"}, {"WINDOWS-1252", nullptr}},
    {{"ISO-8859-15"}, {"ISO-8859-15", nullptr}, false},
    {{"ISO-8859-2"}, {"ISO-8859-2", nullptr}, true, "windows-1250", true},
    {{"windows-1250", "WINDOWS-1250"}, {"WINDOWS-1250", nullptr}, true, "ISO-8859-2", true},
    {{"ISO-8859-5"}, {"ISO-8859-5", nullptr}},
    {{"windows-1251", "WINDOWS-1251"}, {"WINDOWS-1251", nullptr}},
    {{"KOI8-R"}, {"KOI8-R", nullptr}},
    {{"IBM866"}, {"IBM866", nullptr}, false},
    {{"ISO-8859-6"}, {"ISO-8859-6", nullptr}, true, "windows-1256"},
    {{"windows-1256", "WINDOWS-1256"}, {"WINDOWS-1256", nullptr}, true, "ISO-8859-6"},
    {{"ISO-8859-7"}, {"ISO-8859-7", nullptr}, true, "windows-1253"},
    {{"windows-1253", "WINDOWS-1253"}, {"WINDOWS-1253", nullptr}, true, "ISO-8859-7"},
    {{"ISO-8859-8", "ISO-8859-8-I", "windows-1255", "WINDOWS-1255"}, {"WINDOWS-1255", nullptr}},
    {{"ISO-8859-9", "windows-1254", "WINDOWS-1254"}, {"WINDOWS-1254", nullptr}},
    {{"TIS-620", "ISO-8859-11", "WINDOWS-874", "CP874"}, {"CP874", nullptr}, false},
    {{"WINDOWS-1258"}, {"WINDOWS-1258", nullptr}, false},
    {{"VISCII"}, {"VISCII", nullptr}, false},
    {{"WINDOWS-1257", "ISO-8859-13"}, {"WINDOWS-1257", "ISO-8859-13"}, false},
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
    // Both name it, or ICU alone is sure (a multi-byte text it reads
    // throughout: uchardet may say nothing of Korean with Hanja).
    bool strong = false;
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

class Detectors {
public:
    Detectors() {
        UErrorCode status = U_ZERO_ERROR;
        icu_.reset(ucsdet_open(&status));
        if (U_FAILURE(status)) icu_.reset();
        uchardet_.reset(uchardet_new());
    }

    Verdict detect(std::string_view sample) {
        // One byte beyond ASCII tells nothing of its encoding.
        if (beyond_ascii(sample) < 2) return {};
        const auto icu = icu_matches(sample);
        const Family* second = uchardet_family(sample);
        const Family* first = nullptr;
        int first_confidence = 0;
        for (const auto& [family, confidence] : icu) {
            if (first == nullptr) {
                first = family;
                first_confidence = confidence;
            }
        }
        const bool confident = first != nullptr && first_confidence >= kEncodingMinConfidence;
        Verdict verdict;
        if (second != nullptr && second == first) {
            verdict.families = {first};
            verdict.agreed = verdict.strong = true;
        } else if (second != nullptr && first != nullptr && first->twin == second->names[0]) {
            // The other twin after the chosen one: an ISO page that meets
            // a byte 0x80 to 0x9F reads no text, and the Windows one then does.
            verdict.families = first->c1_tells ? std::vector{first, second} : std::vector{second, first};
            verdict.agreed = verdict.strong = true;
        } else if (second != nullptr) {
            const bool listed = std::any_of(icu.begin(), icu.end(), [&](const auto& match) { return match.first == second; });
            if (!second->icu_knows || listed || first == nullptr) {
                verdict.families.push_back(second);
                if (confident) verdict.families.push_back(first);
            }
        } else if (confident) {
            verdict.families = {first};
            verdict.strong = first_confidence >= kIcuSureConfidence;
        }
        return verdict;
    }

private:
    // ICU's matches that name a family, best first.
    std::vector<std::pair<const Family*, int>> icu_matches(std::string_view sample) {
        std::vector<std::pair<const Family*, int>> matches;
        if (!icu_) return matches;
        UErrorCode status = U_ZERO_ERROR;
        ucsdet_setText(icu_.get(), sample.data(), static_cast<std::int32_t>(sample.size()), &status);
        std::int32_t count = 0;
        const UCharsetMatch** all = ucsdet_detectAll(icu_.get(), &count, &status);
        if (U_FAILURE(status) || all == nullptr) return matches;
        for (std::int32_t i = 0; i < count; ++i) {
            UErrorCode own = U_ZERO_ERROR;
            const char* name = ucsdet_getName(all[i], &own);
            const int confidence = ucsdet_getConfidence(all[i], &own);
            if (U_FAILURE(own) || name == nullptr) continue;
            if (const Family* family = family_of(name)) matches.emplace_back(family, confidence);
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

// A text of ISO-2022-JP, -KR or -CN is ASCII but for its escape sequences,
// and so valid UTF-8: it is told by those escapes before it is taken as
// ASCII, and read by them.
std::optional<DecodedDocumentText> iso_2022_text(std::string_view bytes) {
    if (bytes.find("\x1B$") == std::string_view::npos && bytes.find("\x1B(") == std::string_view::npos) {
        return std::nullopt;
    }
    if (!is_ascii(bytes)) return std::nullopt;
    struct Form {
        std::string_view escape;
        const char* iconv;
    };
    // JIS X 0208 (ESC $ B, ESC $ @), JIS X 0212 and GB 2312 in ISO-2022-JP-2;
    // KS X 1001 (ESC $ ) C); GB 2312 and CNS 11643 (ESC $ ) A, ESC $ ) G).
    static constexpr Form kForms[] = {
        {"\x1B$B", "ISO-2022-JP-2"}, {"\x1B$@", "ISO-2022-JP-2"},   {"\x1B$(D", "ISO-2022-JP-2"},
        {"\x1B$)C", "ISO-2022-KR"},  {"\x1B$)A", "ISO-2022-CN-EXT"}, {"\x1B$)G", "ISO-2022-CN-EXT"},
    };
    for (const auto& form : kForms) {
        if (bytes.find(form.escape) == std::string_view::npos) continue;
        if (auto text = convert_to_text(form.iconv, bytes)) return DecodedDocumentText{std::move(*text), form.iconv};
    }
    return std::nullopt;
}

// ---- Runs: where the bytes beyond ASCII are ---------------------------------

// A file's lines each hold ASCII only, well-formed UTF-8 beyond it, or bytes
// of another encoding. A run of the other kind is the lines of one paragraph
// (no blank line and no UTF-8 line between them) that hold such bytes, with
// the ASCII lines among them: a paragraph pasted from a KOI8-R file into an
// English README, a Latin-1 line into a UTF-8 note. Each run is read in the
// encoding its own bytes tell, or, where they are too few to tell, in the one
// the file's other runs together tell.
struct Run {
    std::size_t begin = 0, end = 0;  // bytes of the file
    std::string sample;              // its lines beyond ASCII, for the detectors
};

enum class LineKind { Ascii, Blank, Utf8, Other };

LineKind line_kind(std::string_view line) {
    if (trim_white_space(line).empty()) return LineKind::Blank;
    if (is_ascii(line)) return LineKind::Ascii;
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

// The detectors read this much of a run, and of all the runs together.
constexpr std::size_t kDetectionMaxBytes = 1024 * 1024;
// A run with fewer bytes beyond ASCII than this is read by what the file
// tells wherever that reads it: alone, a short heading of a Big5 file may
// look like Latin-1 to both detectors.
constexpr std::size_t kRunAloneMinBytes = 64;

std::vector<Run> foreign_runs(std::string_view bytes, bool* any_utf8) {
    std::vector<Run> runs;
    std::optional<Run> open;
    std::size_t at = 0;
    for (const auto line : lines_of(bytes)) {
        const auto kind = line_kind(line);
        if (kind == LineKind::Utf8) *any_utf8 = true;
        if (kind == LineKind::Other) {
            if (!open) open = Run{at, at, {}};
            open->end = at + line.size();
            if (open->sample.size() < kDetectionMaxBytes) open->sample.append(line.substr(0, kDetectionMaxBytes - open->sample.size()));
        } else if (kind != LineKind::Ascii && open) {
            runs.push_back(std::move(*open));
            open.reset();
        }
        at += line.size();
    }
    if (open) runs.push_back(std::move(*open));
    return runs;
}

// The run's bytes with each sequence of bytes beyond ASCII replaced by one
// U+FFFD: its ASCII (option names, numbers, code) is kept.
std::string replaced_run(std::string_view bytes, std::size_t* replaced) {
    std::string out;
    out.reserve(bytes.size());
    bool replacing = false;
    for (const char c : bytes) {
        const bool beyond = static_cast<unsigned char>(c) >= 0x80;
        if (!beyond) out += c;
        else if (!replacing) {
            out.append("\xEF\xBF\xBD");
            ++*replaced;
        }
        replacing = beyond;
    }
    return out;
}

struct Reading {
    std::string text;
    const char* encoding = nullptr;
};

std::optional<Reading> read_by(const Verdict& verdict, std::string_view bytes) {
    for (const Family* family : verdict.families) {
        for (const char* encoding : family->iconv) {
            if (encoding == nullptr) continue;
            if (auto text = convert_to_text(encoding, bytes)) return Reading{std::move(*text), encoding};
        }
    }
    return std::nullopt;
}

DecodedDocumentText decode_by_runs(std::string_view bytes) {
    bool any_utf8 = false;
    const auto runs = foreign_runs(bytes, &any_utf8);
    Detectors detectors;
    std::string together;
    for (const auto& run : runs) {
        if (together.size() >= kDetectionMaxBytes) break;
        together.append(std::string_view(run.sample).substr(0, kDetectionMaxBytes - together.size()));
    }
    // One run is the whole of what the file tells.
    const Verdict file = detectors.detect(together);
    DecodedDocumentText decoded;
    decoded.text.reserve(bytes.size() + bytes.size() / 2);
    std::size_t at = 0, untold_bytes = 0, told_runs = 0;
    const char* main_encoding = nullptr;
    for (const auto& run : runs) {
        decoded.text.append(bytes.substr(at, run.begin - at));
        const auto run_bytes = bytes.substr(run.begin, run.end - run.begin);
        // Where the file's runs together tell no one encoding for sure (two
        // paragraphs pasted from files in two encodings), a run's own
        // verdict stands over the file's when both detectors give it and
        // the run is long enough to tell alone (a paragraph, not a heading
        // of four characters); a weaker one only where the file's does not
        // read the run.
        // The run is detected alone only where its verdict may count: a
        // file of thousands of paragraphs in one encoding is detected once.
        std::optional<Verdict> own;
        const auto own_verdict = [&]() -> const Verdict& {
            if (!own) own = runs.size() == 1 ? file : detectors.detect(run.sample);
            return *own;
        };
        std::optional<Reading> reading;
        if (!file.strong && beyond_ascii(run.sample) >= kRunAloneMinBytes && own_verdict().agreed) {
            reading = read_by(*own, run_bytes);
        }
        if (!reading) reading = read_by(file, run_bytes);
        if (!reading) reading = read_by(own_verdict(), run_bytes);
        if (reading) {
            decoded.text.append(reading->text);
            if (main_encoding == nullptr) main_encoding = reading->encoding;
            ++told_runs;
        } else {
            decoded.text.append(replaced_run(run_bytes, &decoded.replaced));
            untold_bytes += run_bytes.size();
        }
        at = run.end;
    }
    decoded.text.append(bytes.substr(at));
    // A file whose text is mostly in what could not be told is no text to
    // read: left out, rather than read as a skeleton of its ASCII.
    if (told_runs == 0 && !any_utf8 && untold_bytes * 2 > bytes.size()) {
        throw DocumentEncodingError("the text's encoding cannot be told");
    }
    decoded.encoding = any_utf8 || main_encoding == nullptr ? "UTF-8" : main_encoding;
    // The ASCII and UTF-8 parts may hold control characters too.
    auto text = as_text(std::move(decoded.text));
    if (!text) throw DocumentEncodingError("the text's encoding cannot be told");
    decoded.text = std::move(*text);
    return decoded;
}

}  // namespace

DecodedDocumentText decode_document_text_noting(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    else if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
        const bool little = bytes[0] == '\xFF';
        bytes.remove_prefix(2);
        const char* encoding = little ? "UTF-16LE" : "UTF-16BE";
        if (auto text = convert_strictly(encoding, bytes)) return {std::move(*text), encoding};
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
    if (is_valid_utf8(bytes)) return {std::string(bytes), "UTF-8"};
    return decode_by_runs(bytes);
}

std::string decode_document_text(std::string_view bytes) { return decode_document_text_noting(bytes).text; }

}  // namespace qorva
