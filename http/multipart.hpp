// A streaming reader of "multipart/form-data" bodies: parts are met one at
// a time and their data is read in chunks as it arrives, so a large file
// part never has to be held in memory. Beast has no such reader.
//
//   MultipartReader form(*multipart_boundary(content_type), request.read_body);
//   while (auto part = form.next_part()) {
//       if (part->name != "file") continue;      // the rest of it is skipped
//       while (std::size_t n = form.read(buffer, sizeof buffer)) …
//   }
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qorva {

// The body is not a well-formed multipart form (or ended early).
class MultipartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The boundary of a "multipart/form-data" content type, or nothing.
std::optional<std::string> multipart_boundary(std::string_view content_type);

struct MultipartPart {
    std::string name;                       // the form field's name
    std::optional<std::string> file_name;   // as the client sent it, unchecked
    std::optional<std::string> content_type;
};

class MultipartReader {
public:
    // `source` reads body bytes as HttpRequest::read_body does (0 at the end).
    MultipartReader(std::string boundary, std::function<std::size_t(char*, std::size_t)> source);

    // Skips what is left of the current part and reads the next part's
    // headers; nothing after the closing delimiter. Throws MultipartError,
    // and lets the source's own errors through.
    std::optional<MultipartPart> next_part();

    // Up to `size` bytes of the current part's data; 0 at its end.
    std::size_t read(char* out, std::size_t size);

private:
    bool fill();  // more bytes from the source; false at its end
    std::size_t data_available() const;

    std::string delimiter_;  // "\r\n--" + boundary
    std::function<std::size_t(char*, std::size_t)> source_;
    std::string buffer_;
    std::size_t position_ = 0;
    bool source_done_ = false;
    bool in_part_ = false;
    bool finished_ = false;
};

}  // namespace qorva
