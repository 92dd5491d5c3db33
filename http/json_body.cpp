#include "http/json_body.hpp"

namespace qorva {
namespace {

// "application/json", "application/json; charset=utf-8", "application/problem+json".
bool is_json_content_type(const std::optional<std::string>& value) {
    if (!value) return false;
    std::string type = value->substr(0, value->find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.erase(0, 1);
    for (auto& c : type) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    if (type == "application/json") return true;
    return type.rfind("application/", 0) == 0 && type.size() > 5 && type.compare(type.size() - 5, 5, "+json") == 0;
}

constexpr std::string_view kShapeRefusal = "Failed to deserialize the JSON body into the target type: ";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

HttpResponse json_response(const Json& value, std::uint16_t status) {
    return HttpResponse::json_text(status, to_json_text(value));
}

Json read_json_body(const HttpRequest& request) {
    if (!is_json_content_type(request.header("content-type"))) {
        throw RequestRejection(415, "Expected request with `Content-Type: application/json`");
    }
    try {
        return parse_json_strict(request.body);
    } catch (const JsonSyntaxError& error) {
        throw RequestRejection(400, std::string("Failed to parse the request body as JSON: ") + error.what());
    } catch (const JsonShapeError& error) {
        // A duplicate member: the strict reader's text already says where.
        throw RequestRejection(422, std::string(kShapeRefusal) + error.what());
    }
}

RequestRejection json_shape_rejection(std::string_view body, const JsonShapeError& error) {
    // A fault that names no member concerns the value as a whole (a record
    // given as a number, an array of the wrong length): it is placed at the
    // end of the document, so every 422 says where.
    const std::string fault = error.path() ? describe_json_fault(body, error)
                                           : describe_json_fault(body, JsonShapeError(error.what(), std::string()));
    return RequestRejection(422, std::string(kShapeRefusal) + fault);
}

std::optional<std::string> percent_decode(std::string_view text, bool plus_as_space) {
    // Most paths have nothing to decode: copied whole.
    if (text.find('%') == std::string_view::npos && (!plus_as_space || text.find('+') == std::string_view::npos)) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else if (c == '+' && plus_as_space) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

const std::string& path_param(const HttpRequest& request, const std::string& name) {
    const auto it = request.path_params.find(name);
    if (it == request.path_params.end()) {
        throw RequestRejection(400, "Invalid URL: missing path parameter `" + name + "`");
    }
    return it->second;
}

namespace {

// The whole parameter as a decimal number of type T; `type_name` names T in
// the refusal, as clients already read it.
template <class T>
T path_param_number(const HttpRequest& request, const std::string& name, std::string_view type_name) {
    const std::string& text = path_param(request, name);
    T value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) {
        throw RequestRejection(400, "Invalid URL: Cannot parse `" + text + "` to a `" + std::string(type_name) + "`");
    }
    return value;
}

}  // namespace

std::int64_t path_param_i64(const HttpRequest& request, const std::string& name) {
    return path_param_number<std::int64_t>(request, name, "i64");
}

std::uint64_t path_param_u64(const HttpRequest& request, const std::string& name) {
    return path_param_number<std::uint64_t>(request, name, "u64");
}

}  // namespace qorva
