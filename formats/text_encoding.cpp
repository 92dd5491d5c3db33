#include "formats/text_encoding.hpp"

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>

#include <iconv.h>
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
    while (in_left > 0) {
        char* to = out.data() + written;
        std::size_t out_left = out.size() - written;
        const std::size_t done = ::iconv(converter, &in, &in_left, &to, &out_left);
        written = out.size() - out_left;
        if (done != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        failed = true;  // EILSEQ, or EINVAL for a sequence cut at the end
        break;
    }
    ::iconv_close(converter);
    if (failed) return std::nullopt;
    out.resize(written);
    return out;
}

// Whether decoded text holds nothing a text file never does: no zero
// character, no control character but tab, line and page breaks.
bool reads_as_text(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r' && byte != '\f') || byte == 0x7F) return false;
    }
    return true;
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

// How the lines of a text that is not valid UTF-8 read as UTF-8: lines
// with characters beyond ASCII, all well formed (`good`), and lines with
// a byte sequence that is not UTF-8 (`bad`).
struct Utf8Census {
    std::size_t good = 0;
    std::size_t bad = 0;
};

Utf8Census utf8_census(std::string_view bytes) {
    Utf8Census census;
    bool wide = false, broken = false;
    const auto end_line = [&] {
        if (broken) ++census.bad;
        else if (wide) ++census.good;
        wide = broken = false;
    };
    text::Utf8Reader reader(bytes);
    while (!reader.done()) {
        bool valid = false;
        const char32_t point = reader.next(&valid);
        if (!valid) broken = true;
        else if (point == '\n') end_line();
        else if (point >= 0x80) wide = true;
    }
    end_line();
    return census;
}

// UTF-8 with a few lines of another encoding pasted in (a name copied from
// a Latin-1 file, a line from a GBK one): most of the lines that hold
// characters beyond ASCII are well-formed UTF-8. A file wholly in another
// encoding is almost never: its bytes beyond ASCII seldom fall into UTF-8's
// lead and continuation pattern line after line.
bool mostly_utf8(std::string_view bytes) {
    const auto census = utf8_census(bytes);
    return census.good >= 2 && census.good >= 2 * census.bad;
}

// The text the detector reads: the whole of it up to this bound; past it,
// only the lines that hold bytes beyond ASCII (an ASCII-heavy file tells
// its encoding only where those are), until the bound.
constexpr std::size_t kDetectionMaxBytes = 1024 * 1024;

std::string detection_sample(std::string_view bytes) {
    if (bytes.size() <= kDetectionMaxBytes) return std::string(bytes);
    std::string sample;
    std::size_t start = 0;
    while (start < bytes.size() && sample.size() < kDetectionMaxBytes) {
        auto end = bytes.find('\n', start);
        end = end == std::string_view::npos ? bytes.size() : end + 1;
        const auto line = bytes.substr(start, std::min(end - start, kDetectionMaxBytes - sample.size()));
        for (const char c : line) {
            if (static_cast<unsigned char>(c) >= 0x80) {
                sample.append(line);
                break;
            }
        }
        start = end;
    }
    return sample;
}

// iconv's name for an encoding the detector tells, the one the Windows
// tools of its language write (a superset of the standard one), or null
// for what no text file of ours is in (UTF-32, EBCDIC, UTF-16, which a
// file without zero bytes cannot be).
const char* iconv_name(std::string_view detected) {
    struct Name {
        std::string_view detected;
        const char* iconv;
    };
    static constexpr Name kNames[] = {
        {"Shift_JIS", "CP932"},        {"EUC-JP", "EUC-JP"},           {"EUC-KR", "CP949"},
        {"Big5", "CP950"},             {"GB18030", "GB18030"},         {"ISO-8859-1", "WINDOWS-1252"},
        {"ISO-8859-2", "ISO-8859-2"},  {"ISO-8859-5", "ISO-8859-5"},   {"ISO-8859-6", "ISO-8859-6"},
        {"ISO-8859-7", "ISO-8859-7"},  {"ISO-8859-8", "ISO-8859-8"},   {"ISO-8859-8-I", "ISO-8859-8"},
        {"ISO-8859-9", "WINDOWS-1254"}, {"windows-1250", "WINDOWS-1250"}, {"windows-1251", "WINDOWS-1251"},
        {"windows-1252", "WINDOWS-1252"}, {"windows-1253", "WINDOWS-1253"}, {"windows-1254", "WINDOWS-1254"},
        {"windows-1255", "WINDOWS-1255"}, {"windows-1256", "WINDOWS-1256"}, {"KOI8-R", "KOI8-R"},
    };
    for (const auto& name : kNames) {
        if (name.detected == detected) return name.iconv;
    }
    return nullptr;
}

struct DetectorCloser {
    void operator()(UCharsetDetector* detector) const { ucsdet_close(detector); }
};

// The encoding ICU's detector tells with at least kEncodingMinConfidence,
// as iconv names it; null when it tells none so.
const char* detected_encoding(std::string_view bytes) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCharsetDetector, DetectorCloser> detector(ucsdet_open(&status));
    if (U_FAILURE(status)) return nullptr;
    // The detector reads the sample while it detects: it must outlive the match.
    const std::string sample = detection_sample(bytes);
    ucsdet_setText(detector.get(), sample.data(), static_cast<std::int32_t>(sample.size()), &status);
    const UCharsetMatch* match = ucsdet_detect(detector.get(), &status);
    if (U_FAILURE(status) || match == nullptr) return nullptr;
    const int confidence = ucsdet_getConfidence(match, &status);
    const char* name = ucsdet_getName(match, &status);
    if (U_FAILURE(status) || name == nullptr || confidence < kEncodingMinConfidence) return nullptr;
    return iconv_name(name);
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
        if (auto text = convert_strictly("GB18030", bytes); text && reads_as_text(*text)) return {std::move(*text), "GB18030"};
        throw DocumentEncodingError("the text is marked as GB 18030 but is not");
    }
    // A zero byte is valid UTF-8 but in no text file: it is UTF-16 without
    // its mark, or no text.
    if (bytes.find('\0') != std::string_view::npos) {
        if (const char* encoding = unmarked_utf16(bytes)) {
            if (auto text = convert_strictly(encoding, bytes); text && reads_as_text(*text)) return {std::move(*text), encoding};
        }
        throw DocumentEncodingError("the text's encoding cannot be told");
    }
    if (is_valid_utf8(bytes)) return {std::string(bytes), "UTF-8"};
    if (mostly_utf8(bytes)) {
        DecodedDocumentText decoded{{}, "UTF-8"};
        decoded.text.reserve(bytes.size());
        text::Utf8Reader reader(bytes);
        bool replacing = false;
        while (!reader.done()) {
            const std::size_t start = reader.position();
            bool valid = false;
            reader.next(&valid);
            // One replacement character for each run of stray bytes.
            if (valid) decoded.text.append(bytes.substr(start, reader.position() - start));
            else if (!replacing) {
                decoded.text.append("\xEF\xBF\xBD");
                ++decoded.replaced;
            }
            replacing = !valid;
        }
        if (reads_as_text(decoded.text)) return decoded;
        throw DocumentEncodingError("the text's encoding cannot be told");
    }
    if (const char* encoding = detected_encoding(bytes)) {
        if (auto text = convert_strictly(encoding, bytes); text && reads_as_text(*text)) return {std::move(*text), encoding};
    }
    throw DocumentEncodingError("the text's encoding cannot be told");
}

std::string decode_document_text(std::string_view bytes) { return decode_document_text_noting(bytes).text; }

}  // namespace qorva
