/*
 * Looks headers up and sets them, and builds the plain text, JSON and bodiless responses.
 * HeaderNameLess gives the order of names in which "Content-Type" and "content-type" are equal;
 * lookups hand back a copy of the value, or nullopt when the name is absent.
 */
#include "server/http_types.hpp"

#include <algorithm>

namespace qorva {
namespace {
// Folds only A to Z; other bytes pass unchanged whatever the locale, so the ordering stays the
// same in every process.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool HeaderNameLess::operator()(std::string_view a, std::string_view b) const noexcept {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return lower(x) < lower(y); });
}

std::optional<std::string> HttpRequest::header(std::string_view name) const {
    const auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

HttpResponse& HttpResponse::set_header(std::string name, std::string value) {
    // emplace does not overwrite an entry that is already there, so without the erase a second
    // call for a name would not replace its value.
    headers.erase(name);
    headers.emplace(std::move(name), std::move(value));
    return *this;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    const auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

HttpResponse HttpResponse::text(std::uint16_t status, std::string body) {
    HttpResponse response;
    response.status = status;
    response.set_header("content-type", "text/plain; charset=utf-8");
    response.body = std::move(body);
    return response;
}

HttpResponse HttpResponse::json_text(std::uint16_t status, std::string json_body) {
    HttpResponse response;
    response.status = status;
    response.set_header("content-type", "application/json");
    response.body = std::move(json_body);
    return response;
}

HttpResponse HttpResponse::empty(std::uint16_t status) {
    HttpResponse response;
    response.status = status;
    return response;
}

}  // namespace qorva
