/*
 * Builds an answer's head as text in one string, and for a small answer adds the body behind it,
 * so the caller can send it without a serializer.
 */
#include "http/answer_bytes.hpp"

#include <charconv>

#include <boost/beast/http/status.hpp>

namespace qorva::http_detail {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;

void append_field(std::string& out, std::string_view name, std::string_view value) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
}

}  // namespace

bool append_answer_head(std::string& out, const HttpResponse& response, bool keep_alive, std::uint64_t body_size) {
    // Beast refuses a code outside three digits; it keeps that answer.
    if (bodiless_status(response.status) || response.status > 999) return false;
    // Every field is checked before the first append, which is why a false return leaves the
    // caller's buffer unchanged.
    for (const auto& [name, value] : response.headers) {
        if (beast::iequals(name, "connection") || beast::iequals(name, "content-length") ||
            beast::iequals(name, "transfer-encoding")) {
            return false;
        }
    }
    // Room for any 64-bit number (at most 20 digits), so to_chars cannot run out of space and its
    // error code is not read.
    char digits[24];
    out += "HTTP/1.1 ";
    const auto status_end = std::to_chars(digits, digits + sizeof digits, unsigned{response.status}).ptr;
    out.append(digits, status_end);
    out += ' ';
    const auto reason = http::obsolete_reason(http::int_to_status(response.status));
    out.append(reason.data(), reason.size());
    out += "\r\n";
    // Two passes, as in copy_head: the order of fields must match on both paths.
    for (const auto& [name, value] : response.headers)
        if (beast::iequals(name, "content-type")) append_field(out, name, value);
    for (const auto& [name, value] : response.headers)
        if (!beast::iequals(name, "content-type")) append_field(out, name, value);
    // Where Beast's keep_alive(false) and prepare_payload put them: last.
    if (!keep_alive) out += "Connection: close\r\n";
    // The status digits were already copied out, so the buffer can be reused.
    const auto length_end = std::to_chars(digits, digits + sizeof digits, body_size).ptr;
    append_field(out, "Content-Length", std::string_view(digits, static_cast<std::size_t>(length_end - digits)));
    out += "\r\n";
    return true;
}

bool append_whole_answer(std::string& out, const HttpResponse& response, bool keep_alive, std::string_view body) {
    // A five-byte body gives "Content-Length: 5", the blank line, then those five bytes; a refused
    // head adds no body either.
    if (!append_answer_head(out, response, keep_alive, body.size())) return false;
    out += body;
    return true;
}

}  // namespace qorva::http_detail
