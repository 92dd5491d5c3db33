#include "core/error.hpp"

#include <gtest/gtest.h>

namespace qorva {
namespace {

TEST(MessageFromCode, DerivesMessagesFromCodes) {
    const std::pair<const char*, const char*> cases[] = {
        {"server.configurationInvalid", "Server configuration invalid."},
        {"http.notFound", "HTTP not found."},
        {"product.notFound", "Product not found."},
        {"blogArticle.title.required", "Blog article title required."},
        {"model.apiKeyNotStored", "Model api key not stored."},
        {"internal.error", "Internal error."},
        {"ws.invalidMessage", "Ws invalid message."},
        {"v2Api.failed", "V2 api failed."},
        {"HTTPError", "Httperror."},
        {"docs_export-failed", "Docs export failed."},
        {"...", "Request failed."},
        {"", "Request failed."},
        {"http", "HTTP."},
        {"HTTP.timeout", "HTTP timeout."},
        {"proxy.http", "Proxy http."},
        {"a1B", "A1 b."},
        {"ABC", "Abc."},
        {"2fa.required", "2fa required."},
        {"产品.notFound", "Request failed."},
    };
    for (const auto& [code, message] : cases) {
        EXPECT_EQ(message_from_code(code), message) << code;
    }
}

TEST(SanitizeErrorCode, KeepsValidCodesAndReplacesOthers) {
    EXPECT_EQ(sanitize_error_code("product.notFound"), "product.notFound");
    EXPECT_EQ(sanitize_error_code("docs_export-failed"), "docs_export-failed");
    EXPECT_EQ(sanitize_error_code(""), "internal.error");
    EXPECT_EQ(sanitize_error_code("product.not found"), "internal.error");
    EXPECT_EQ(sanitize_error_code("产品.notFound"), "internal.error");
    EXPECT_EQ(sanitize_error_code("a/b"), "internal.error");
}

TEST(ApiError, ConstructorsSetStatusAndDerivedMessage) {
    const std::pair<ApiError, int> cases[] = {
        {bad_request("x.y"), 400},       {unauthorized("x.y"), 401},
        {forbidden("x.y", "detail"), 403}, {not_found("x.y"), 404},
        {conflict("x.y"), 409},          {bad_gateway("x.y"), 502},
    };
    for (const auto& [error, status] : cases) {
        EXPECT_EQ(error.status(), status);
        EXPECT_EQ(error.code(), "x.y");
        EXPECT_EQ(error.message(), "X y.");
        EXPECT_FALSE(error.field().has_value());
    }
    const ApiError empty = bad_request("");
    EXPECT_EQ(empty.code(), "internal.error");
    EXPECT_EQ(empty.message(), "Internal error.");
}

TEST(ApiError, DetailIsDiscarded) {
    EXPECT_EQ(bad_gateway_with_detail("model.testFailed", "provider said: secret-key-123"), bad_gateway("model.testFailed"));
    EXPECT_EQ(bad_gateway_with_detail("model.testFailed", "x").body(), bad_gateway("model.testFailed").body());
    EXPECT_EQ(not_found_with_detail("a.b", "x"), not_found("a.b"));
}

TEST(ApiError, BodyHasMembersInOrder) {
    EXPECT_EQ(not_found("product.notFound").body(), R"({"code":"product.notFound","message":"Product not found."})");
    EXPECT_EQ(bad_request("blogArticle.status.invalid").with_field("status").body(),
              R"({"code":"blogArticle.status.invalid","message":"Blog article status invalid.","field":"status"})");
}

TEST(ApiError, InternalErrorHidesTheFailure) {
    const ApiError error = internal_error_from(std::runtime_error("disk /secret/path exploded"));
    EXPECT_EQ(error.status(), 500);
    EXPECT_EQ(error.body(), R"({"code":"internal.error","message":"Internal error."})");
}

TEST(ApiError, ErrorFromExceptionKeepsApiErrors) {
    const auto kept = error_from_exception(std::make_exception_ptr(conflict("chapter.busy")));
    EXPECT_EQ(kept, conflict("chapter.busy"));
    const auto other = error_from_exception(std::make_exception_ptr(std::logic_error("boom")));
    EXPECT_EQ(other.status(), 500);
    const auto unknown = error_from_exception(std::make_exception_ptr(42));
    EXPECT_EQ(unknown.code(), "internal.error");
}

}  // namespace
}  // namespace qorva
