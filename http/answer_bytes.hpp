// The bytes of an answer's head, and of a whole small answer, as the frame
// writes them. Beast's serializer walks a chain of buffer views for every
// answer; a small answer, which is most of them, is cheaper written from one
// buffer built in a single pass. Both paths must give the same bytes.
#pragma once

#include <cstdint>
#include <string>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/message.hpp>

#include "http/types.hpp"

namespace qorva::http_detail {

// Status codes whose answers never carry a body.
inline bool bodiless_status(unsigned status) { return status < 200 || status == 204 || status == 304; }

// Sets the Beast message's status line and fields from `from`.
template <class Body>
void copy_head(const HttpResponse& from, boost::beast::http::response<Body>& to, bool keep_alive) {
    namespace beast = boost::beast;
    to.result(from.status);
    to.version(11);
    // The content type leads, as a file answer names it before its caching;
    // the others follow in the map's order.
    for (const auto& [name, value] : from.headers)
        if (beast::iequals(name, "content-type")) to.insert(name, value);
    for (const auto& [name, value] : from.headers)
        if (!beast::iequals(name, "content-type")) to.insert(name, value);
    to.keep_alive(keep_alive);
}

// Appends to `out` exactly what copy_head, prepare_payload and the
// serializer give for `response` with its string body. False, with `out`
// as it was, for an answer this does not cover: one with a body-less
// status or a code of more than three digits, or whose own fields Beast
// would rewrite (Connection, Content-Length, Transfer-Encoding).
// `body` is the answer's body: its string, or a text it shares.
bool append_whole_answer(std::string& out, const HttpResponse& response, bool keep_alive, std::string_view body);

// The head alone, for a body of `body_size` bytes sent after it (a file).
bool append_answer_head(std::string& out, const HttpResponse& response, bool keep_alive, std::uint64_t body_size);

}  // namespace qorva::http_detail
