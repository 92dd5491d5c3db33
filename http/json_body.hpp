// JSON bodies and path parameters of HTTP requests.
#pragma once

#include <charconv>
#include <string>
#include <string_view>
#include <utility>

#include "http/types.hpp"
#include "core/json.hpp"

namespace qorva {

// A 200 response whose body is `value` as compact JSON.
HttpResponse json_response(const Json& value, std::uint16_t status = 200);

// The request body as JSON: 415 unless the content type is a JSON media
// type, 400 when malformed, 422 for a duplicate member.
Json read_json_body(const HttpRequest& request);

// The frame's one 422 answer for a body that is JSON but not the record:
// "Failed to deserialize the JSON body into the target type: ", the
// reader's fault and " at line N column M" in `body`, at the end of the
// member the fault names, or of the whole document when it names none.
RequestRejection json_shape_rejection(std::string_view body, const JsonShapeError& error);

// The one decoder of JSON bodies: the body through read_json_body, then
// `read` on the parsed value; any JsonShapeError it throws becomes
// json_shape_rejection, so every route answers a misfit body alike.
template <class Read>
auto decode_json_body(const HttpRequest& request, Read&& read) {
    const Json body = read_json_body(request);
    try {
        return std::forward<Read>(read)(body);
    } catch (const JsonShapeError& error) {
        throw json_shape_rejection(request.body, error);
    }
}

// decode_json_body for a body object named `record_name`, read through a
// RecordReader.
template <class Read>
auto read_json_record(const HttpRequest& request, std::string_view record_name, Read&& read) {
    return decode_json_body(request, [&](const Json& body) {
        const RecordReader reader(body, record_name);
        return read(reader);
    });
}

// Query strings are read by QueryRecord (http/query_record.hpp).

// Path parameter as text, or as an integer; 400 "Invalid URL: …" when it
// does not read as the declared type.
const std::string& path_param(const HttpRequest& request, const std::string& name);
std::int64_t path_param_i64(const HttpRequest& request, const std::string& name);
std::uint64_t path_param_u64(const HttpRequest& request, const std::string& name);

// Percent-decoding; nullopt for a malformed escape. `plus_as_space` for query text.
std::optional<std::string> percent_decode(std::string_view text, bool plus_as_space);

}  // namespace qorva
