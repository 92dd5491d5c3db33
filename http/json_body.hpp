// JSON bodies, query strings and path parameters of HTTP requests.
#pragma once

#include <charconv>
#include <map>
#include <string>

#include "http/types.hpp"
#include "core/json.hpp"

namespace qorva {

// A 200 response whose body is `value` as compact JSON.
HttpResponse json_response(const Json& value, std::uint16_t status = 200);

// The request body as JSON: 415 unless the content type is a JSON media
// type, 400 when malformed, 422 for a duplicate member.
Json read_json_body(const HttpRequest& request);

// Reads the body as one record: `read` gets a RecordReader for the body
// object named `record_name`; any JsonShapeError it throws becomes 422
// with the line and column of the member it names.
template <class Read>
auto read_json_record(const HttpRequest& request, std::string_view record_name, Read&& read) {
    const Json body = read_json_body(request);
    try {
        RecordReader reader(body, record_name);
        return read(reader);
    } catch (const JsonShapeError& error) {
        throw RequestRejection(422, std::string("Failed to deserialize the JSON body into the target type: ") +
                                        describe_json_fault(request.body, error));
    }
}

// Decoded query parameters ("a=1&b=x%20y"); a later duplicate wins.
std::map<std::string, std::string> parse_query(std::string_view query);
// Throws 400 "Failed to deserialize query string: …" when the text cannot be decoded.
std::map<std::string, std::string> read_query(const HttpRequest& request);

// Path parameter as text, or as an integer; 400 "Invalid URL: …" when it
// does not read as the declared type.
const std::string& path_param(const HttpRequest& request, const std::string& name);
std::int64_t path_param_i64(const HttpRequest& request, const std::string& name);

// Percent-decoding; nullopt for a malformed escape. `plus_as_space` for query text.
std::optional<std::string> percent_decode(std::string_view text, bool plus_as_space);

}  // namespace qorva
