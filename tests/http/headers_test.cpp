// Headers of a request and an answer: names without regard to case, a
// header set again replaced where it stands, the values of one name in the
// order they came.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "http/types.hpp"

namespace qorva {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs pairs_of(const HeaderMap& headers) { return Pairs(headers.begin(), headers.end()); }

TEST(Headers, SetHeaderReplacesEveryValueOfTheNameWhateverItsCase) {
    struct Case {
        const char* name;
        Pairs added;  // emplaced first, as a request's fields are
        Pairs set;    // then set_header, in order
        Pairs expected;
    };
    const std::vector<Case> cases = {
        {"distinct names sort without case", {}, {{"b-Name", "1"}, {"A-name", "2"}, {"c", "3"}},
         {{"A-name", "2"}, {"b-Name", "1"}, {"c", "3"}}},
        {"set again in another case", {}, {{"Content-Type", "text/plain"}, {"content-type", "text/html"}},
         {{"content-type", "text/html"}}},
        {"repeated values all go", {{"Vary", "a"}, {"vary", "b"}, {"X", "x"}}, {{"VARY", "c"}},
         {{"VARY", "c"}, {"X", "x"}}},
        {"a neighbour stays", {{"a", "1"}, {"c", "3"}}, {{"B", "2"}, {"b", "two"}},
         {{"a", "1"}, {"b", "two"}, {"c", "3"}}},
    };
    for (const auto& c : cases) {
        HttpResponse response;
        for (const auto& [name, value] : c.added) response.headers.emplace(name, value);
        for (const auto& [name, value] : c.set) response.set_header(name, value);
        EXPECT_EQ(pairs_of(response.headers), c.expected) << c.name;
    }
}

TEST(Headers, ARepeatedRequestHeaderKeepsItsOrderAndTheFirstAnswers) {
    HttpRequest request;
    for (const auto& [name, value] : Pairs{{"Cookie", "1"}, {"host", "h"}, {"cookie", "2"}, {"COOKIE", "3"}}) {
        request.headers.emplace(name, value);
    }
    EXPECT_EQ(request.header("cookie"), "1");
    EXPECT_EQ(request.header("HOST"), "h");
    EXPECT_EQ(request.header("origin"), std::nullopt);
    const auto [first, last] = request.headers.equal_range("Cookie");
    EXPECT_EQ(Pairs(first, last), (Pairs{{"Cookie", "1"}, {"cookie", "2"}, {"COOKIE", "3"}}));
}

}  // namespace
}  // namespace qorva
