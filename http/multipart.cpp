/*
 * Reads a multipart/form-data body piece by piece from a source callback, without holding the
 * whole body in memory. multipart_boundary takes the boundary from the Content-Type; the reader
 * then alternates between next_part, which parses a part's headers, and read, which hands out its
 * data. Both work on one buffer that fill extends and compacts, with position_ marking the first
 * unconsumed byte. Malformed or truncated input ends in a MultipartError.
 */
#include "http/multipart.hpp"

#include <algorithm>
#include <cstring>

#include "core/text.hpp"

namespace qorva {
namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
// With the four bytes put in front of it, a boundary of this length makes a delimiter of 74 bytes.
constexpr std::size_t kMaxBoundary = 70;

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Parameters of a header value ("form-data; name=\"a\"; filename=b"), by
// lower-cased name; quoted values lose their quotes and backslash escapes.
std::optional<std::string> header_parameter(std::string_view value, std::string_view wanted) {
    // What stands before the first semicolon, such as "form-data", is not a parameter and is
    // passed over.
    std::size_t at = value.find(';');
    while (at != std::string_view::npos) {
        ++at;
        while (at < value.size() && (value[at] == ' ' || value[at] == '\t')) ++at;
        const std::size_t equals = value.find('=', at);
        if (equals == std::string_view::npos) return std::nullopt;
        const std::string_view name = trim(value.substr(at, equals - at));
        std::size_t cursor = equals + 1;
        while (cursor < value.size() && (value[cursor] == ' ' || value[cursor] == '\t')) ++cursor;
        std::string parsed;
        // Inside quotes a semicolon is ordinary text: filename="a;b.txt" gives a;b.txt. The search
        // for the next parameter resumes behind the closing quote.
        if (cursor < value.size() && value[cursor] == '"') {
            ++cursor;
            bool closed = false;
            while (cursor < value.size()) {
                const char c = value[cursor++];
                if (c == '\\' && cursor < value.size()) {
                    parsed += value[cursor++];
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    parsed += c;
                }
            }
            if (!closed) throw MultipartError("unterminated quoted parameter");
            at = value.find(';', cursor);
        } else {
            const std::size_t end = value.find(';', cursor);
            parsed = std::string(trim(value.substr(cursor, end == std::string_view::npos ? std::string_view::npos : end - cursor)));
            at = end;
        }
        // The first parameter of that name wins, and what follows it is not examined.
        if (text::equals_ignoring_ascii_case(name, wanted)) return parsed;
    }
    return std::nullopt;
}

}  // namespace

// Gives no value for another media type and for a missing, empty, overlong or badly quoted
// boundary, so callers have one case to handle and no exception from the quoting.
std::optional<std::string> multipart_boundary(std::string_view content_type) {
    const std::size_t semicolon = content_type.find(';');
    if (!text::equals_ignoring_ascii_case(trim(content_type.substr(0, semicolon)), "multipart/form-data")) return std::nullopt;
    std::optional<std::string> boundary;
    try {
        boundary = header_parameter(content_type, "boundary");
    } catch (const MultipartError&) {
        return std::nullopt;
    }
    if (!boundary || boundary->empty() || boundary->size() > kMaxBoundary) return std::nullopt;
    // A quoted value can contain line breaks, which do not belong in a delimiter that has to sit
    // on one line.
    if (boundary->find_first_of("\r\n") != std::string::npos) return std::nullopt;
    return boundary;
}

MultipartReader::MultipartReader(std::string boundary, std::function<std::size_t(char*, std::size_t)> source)
    : delimiter_("\r\n--" + boundary), source_(std::move(source)) {
    // The body's first delimiter has no line break before it; one is
    // assumed, so every delimiter looks the same.
    buffer_ = "\r\n";
}

// Returns false once the source has ended. It may move or reallocate buffer_, so string_views into
// it must be taken anew after a call.
bool MultipartReader::fill() {
    if (source_done_) return false;
    // Consumed bytes are dropped only when they make up at least half of the buffer, which keeps
    // the cost of moving the rest low.
    if (position_ > 0 && position_ >= buffer_.size() / 2) {
        buffer_.erase(0, position_);
        position_ = 0;
    }
    const std::size_t old_size = buffer_.size();
    buffer_.resize(old_size + kChunk);
    const std::size_t got = source_(buffer_.data() + old_size, kChunk);
    // The buffer was grown by a full chunk in advance; this cuts it back to what arrived. Zero
    // bytes mean the end of the source, which is not asked again.
    buffer_.resize(old_size + got);
    if (got == 0) source_done_ = true;
    return got > 0;
}

// Bytes of the current part that can be handed out for certain: everything
// before a delimiter, or before the tail that could still begin one.
std::size_t MultipartReader::data_available() const {
    const std::string_view rest = std::string_view(buffer_).substr(position_);
    const std::size_t found = rest.find(delimiter_);
    if (found != std::string_view::npos) return found;
    if (source_done_) return rest.size();
    // With the delimiter "\r\n--X" (5 bytes) and "abcdefgh" in the buffer, 3 bytes are released
    // and 5 held back until more input shows whether a delimiter starts there.
    return rest.size() > delimiter_.size() ? rest.size() - delimiter_.size() : 0;
}

// May return fewer bytes than asked for; 0 means the part has ended, or that size was 0.
std::size_t MultipartReader::read(char* out, std::size_t size) {
    if (!in_part_ || size == 0) return 0;
    while (true) {
        const std::size_t available = data_available();
        const std::string_view rest = std::string_view(buffer_).substr(position_);
        if (available > 0) {
            const std::size_t n = std::min(size, available);
            std::memcpy(out, rest.data(), n);
            position_ += n;
            return n;
        }
        if (rest.starts_with(delimiter_)) {
            in_part_ = false;  // the delimiter is consumed by next_part()
            return 0;
        }
        // Reached when the bytes left are too few to tell data from a delimiter. With the source
        // at its end no closing delimiter can follow, so the part is cut short.
        if (!fill()) throw MultipartError("the body ended inside a part");
    }
}

std::optional<MultipartPart> MultipartReader::next_part() {
    if (finished_) return std::nullopt;
    char scratch[kChunk];
    // Data the caller did not read is discarded, so a part can be skipped by asking for the next
    // one.
    if (in_part_) {
        while (read(scratch, sizeof scratch) > 0) {
        }
    } else {
        // Before the first part: skip any preamble up to the first delimiter.
        while (true) {
            // Also runs after read() has returned 0 for a part: the delimiter then lies right at
            // position_ and is found at once.
            const std::string_view rest = std::string_view(buffer_).substr(position_);
            const std::size_t found = rest.find(delimiter_);
            if (found != std::string_view::npos) {
                position_ += found;
                break;
            }
            // Skipped text is let go except for a tail as long as the delimiter, which may be
            // split across two fills.
            if (rest.size() > delimiter_.size()) position_ += rest.size() - delimiter_.size();
            if (!fill()) throw MultipartError("no multipart delimiter in the body");
        }
    }
    // Both branches leave position_ at the start of a delimiter.
    position_ += delimiter_.size();

    // "--" closes the form; otherwise optional blanks and a line break.
    while (buffer_.size() - position_ < 2) {
        if (!fill()) throw MultipartError("the body ended after a delimiter");
    }
    // Whatever follows the closing delimiter is left unread, and later calls return no part.
    if (buffer_.compare(position_, 2, "--") == 0) {
        finished_ = true;
        return std::nullopt;
    }
    while (true) {
        const std::size_t line_end = buffer_.find("\r\n", position_);
        if (line_end != std::string::npos) {
            if (!trim(std::string_view(buffer_).substr(position_, line_end - position_)).empty()) {
                throw MultipartError("text after a delimiter");
            }
            position_ = line_end + 2;
            break;
        }
        if (buffer_.size() - position_ > kMaxHeaderBytes || !fill()) throw MultipartError("malformed delimiter line");
    }

    std::size_t headers_end = std::string::npos;
    while (true) {
        // Must come before the search for an empty line, which would otherwise run on into the
        // part's data. Such a part is then refused for its missing Content-Disposition.
        if (buffer_.compare(position_, 2, "\r\n") == 0) {
            headers_end = position_;  // a part without headers
            break;
        }
        headers_end = buffer_.find("\r\n\r\n", position_);
        if (headers_end != std::string::npos) {
            // Keeps the last header's line break inside the block. If the empty line is found at
            // 150, headers_end is 152 and the data starts at 154.
            headers_end += 2;
            break;
        }
        if (buffer_.size() - position_ > kMaxHeaderBytes) throw MultipartError("part headers too large");
        if (!fill()) throw MultipartError("the body ended inside part headers");
    }
    // Checked again because a single fill can bring in a whole header block that is over the
    // limit.
    if (headers_end - position_ > kMaxHeaderBytes) throw MultipartError("part headers too large");

    MultipartPart part;
    bool disposition_seen = false;
    // A view into buffer_, so fill() must not be called until the headers are parsed.
    std::string_view headers = std::string_view(buffer_).substr(position_, headers_end - position_);
    while (!headers.empty()) {
        const std::size_t end = headers.find("\r\n");
        const std::string_view line = headers.substr(0, end);
        headers.remove_prefix(end == std::string_view::npos ? headers.size() : end + 2);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) throw MultipartError("malformed part header");
        const std::string_view name = trim(line.substr(0, colon));
        const std::string_view value = trim(line.substr(colon + 1));
        if (text::equals_ignoring_ascii_case(name, "content-disposition")) {
            if (!text::equals_ignoring_ascii_case(trim(value.substr(0, value.find(';'))), "form-data")) {
                throw MultipartError("part is not form data");
            }
            auto field = header_parameter(value, "name");
            if (!field) throw MultipartError("part without a field name");
            part.name = std::move(*field);
            // Stays without a value if there is no filename parameter, which differs from an empty
            // file name.
            part.file_name = header_parameter(value, "filename");
            disposition_seen = true;
        } else if (text::equals_ignoring_ascii_case(name, "content-type")) {
            part.content_type = std::string(value);
        }
    }
    if (!disposition_seen) throw MultipartError("part without Content-Disposition");
    // Steps over the empty line; with no headers at all, headers_end was position_ and the same
    // two bytes are skipped.
    position_ = headers_end + 2;
    in_part_ = true;
    return part;
}

}  // namespace qorva
