/*
 * Tests how error codes and caught exceptions become ApiError values, and how much of a failure's
 * text gets out by each route. A code is checked, its message is derived from it, and both form
 * the JSON body. Details and causes stay out of that body: they go to the log through an installed
 * text filter, and a cause is also kept by the capture active on the thread. The filter and the
 * log outputs outlive a single test, so the tests that use them set the filter first and remove it
 * at the end.
 */
#include "core/error.hpp"

#include <cerrno>
#include <filesystem>
#include <functional>
#include <system_error>
#include <thread>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spdlog/sinks/ostream_sink.h>

#include "core/internal_failure_capture.hpp"
#include "core/json.hpp"
#include "core/log.hpp"

namespace qorva {
namespace {

TEST(MessageFromCode, DerivesMessagesFromCodes) {
    // Separators and a capital after a lower-case letter or digit start a new word, so a1B gives
    // "A1 b."; a run of capitals is not split, so HTTPError gives "Httperror.". The word http is
    // written in capitals only when it comes first. A code with no words, or with non-ASCII
    // characters, falls back to "Request failed."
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
    // One bad character costs the whole code: nothing is stripped or escaped, the fixed
    // internal.error takes its place.
    EXPECT_EQ(sanitize_error_code(""), "internal.error");
    EXPECT_EQ(sanitize_error_code("product.not found"), "internal.error");
    EXPECT_EQ(sanitize_error_code("产品.notFound"), "internal.error");
    EXPECT_EQ(sanitize_error_code("a/b"), "internal.error");
}

TEST(ApiError, ConstructorsSetStatusAndDerivedMessage) {
    // The detail given to forbidden must leave no trace in the message, so it shares the
    // expectations of the calls without one.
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
    // The code is replaced before the message is derived. In the other order an empty code would
    // give "Request failed.", the answer message_from_code has for it.
    const ApiError empty = bad_request("");
    EXPECT_EQ(empty.code(), "internal.error");
    EXPECT_EQ(empty.message(), "Internal error.");
}

TEST(ApiError, DetailNeverReachesTheAnswer) {
    // Equality ignores the detail as well, which lets tests compare an error with its plain form
    // even when the code under test attached one.
    EXPECT_EQ(bad_gateway_with_detail("model.testFailed", "provider said: secret-key-123"), bad_gateway("model.testFailed"));
    EXPECT_EQ(bad_gateway_with_detail("model.testFailed", "x").body(), bad_gateway("model.testFailed").body());
    EXPECT_EQ(not_found_with_detail("a.b", "x"), not_found("a.b"));
}

// A system error is told by what happened to the storage, whichever way it
// came: no room, a read-only disk, no rights, a failing share, a folder
// where a file should be; any other system error stays an internal error.
TEST(InternalErrorFrom, AStorageFailureIsToldByWhatHappened) {
    // Each case throws its exception instead of handing it over, so internal_error_from receives
    // it as callers do, through a std::exception reference, and has to find the system error
    // behind that base type.
    struct Case {
        const char* name;
        std::function<void()> fail;
        int status;
        const char* code;
    };
    // The same storage failure can arrive as a filesystem_error or a plain system_error, in the
    // generic or the system category, and must get one answer. The last case carries the text of
    // ENOSPC in a runtime_error and still gives 500: the error code decides, never the wording.
    const Case cases[] = {
        {"a file write, ENOSPC",
         [] { throw std::filesystem::filesystem_error("cannot write", std::error_code(ENOSPC, std::generic_category())); },
         507, "storage.diskFull"},
        {"a quota, EDQUOT", [] { throw std::system_error(EDQUOT, std::generic_category(), "write"); }, 507,
         "storage.diskFull"},
        {"a system error of the system category",
         [] { throw std::system_error(ENOSPC, std::system_category(), "write"); }, 507, "storage.diskFull"},
        {"a read-only disk, EROFS",
         [] { throw std::filesystem::filesystem_error("cannot write", std::error_code(EROFS, std::generic_category())); },
         507, "storage.readOnly"},
        {"no rights, EACCES", [] { throw std::system_error(EACCES, std::generic_category(), "open"); }, 403,
         "storage.accessDenied"},
        {"an I/O error", [] { throw std::system_error(EIO, std::generic_category(), "read"); }, 503, "storage.ioError"},
        {"a share gone, ENOTCONN", [] { throw std::system_error(ENOTCONN, std::generic_category(), "read"); }, 503,
         "storage.ioError"},
        {"a folder read as a file, EISDIR", [] { throw std::system_error(EISDIR, std::generic_category(), "read"); },
         409, "storage.notAFile"},
        {"another system error", [] { throw std::system_error(EINVAL, std::generic_category(), "write"); }, 500,
         "internal.error"},
        {"no system error", [] { throw std::runtime_error("No space left on device"); }, 500, "internal.error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.fail();
            // Reached only if the case threw nothing; FAIL returns from the test, so the remaining
            // cases do not run.
            FAIL();
        } catch (const std::exception& failure) {
            const ApiError error = internal_error_from(failure);
            EXPECT_EQ(error.status(), c.status);
            EXPECT_EQ(error.code(), c.code);
        }
    }
    EXPECT_EQ(disk_full_error().message(), "Storage disk full.");
}

TEST(ApiError, BodyHasMembersInOrder) {
    // The bodies are compared as raw text, so member order counts: code, message, then field,
    // which is left out altogether when unset.
    EXPECT_EQ(not_found("product.notFound").body(), R"({"code":"product.notFound","message":"Product not found."})");
    EXPECT_EQ(bad_request("blogArticle.status.invalid").with_field("status").body(),
              R"({"code":"blogArticle.status.invalid","message":"Blog article status invalid.","field":"status"})");
}

// A reason is for the records that outlive the request; the answer to the
// request stays the code's own.
TEST(ApiError, AReasonJoinsTheMessageOnlyWhereAsked) {
    const ApiError plain = bad_gateway("docs.runnerUnavailable");
    EXPECT_EQ(plain.message_with_reason(), "Docs runner unavailable.");
    // The message's own full stop gives way to a colon and the reason, and a stop is added only if
    // the reason lacks one. "Node 20.1.0 is too old" gains a stop, while a reason ending in "." or
    // the Chinese "。" is kept as it is. An empty reason leaves the message unchanged, without a
    // dangling colon.
    const struct {
        const char* reason;
        const char* joined;
    } cases[] = {
        {"Node 20.1.0 is too old", "Docs runner unavailable: Node 20.1.0 is too old."},
        {"ends with a stop.", "Docs runner unavailable: ends with a stop."},
        {"登录被拒绝。", "Docs runner unavailable: 登录被拒绝。"},
        {"", "Docs runner unavailable."},
    };
    for (const auto& c : cases) {
        const ApiError error = bad_gateway("docs.runnerUnavailable").with_reason(c.reason);
        EXPECT_EQ(error.message_with_reason(), c.joined) << c.reason;
        // Attaching a reason must not alter the body or the plain message, since only
        // message_with_reason may show it.
        EXPECT_EQ(error.body(), plain.body()) << c.reason;
        EXPECT_EQ(error.message(), plain.message());
    }
}

TEST(ApiError, InternalErrorHidesTheFailure) {
    const ApiError error = internal_error_from(std::runtime_error("disk /secret/path exploded"));
    EXPECT_EQ(error.status(), 500);
    EXPECT_EQ(error.body(), R"({"code":"internal.error","message":"Internal error."})");
}

TEST(ApiError, ErrorFromExceptionKeepsApiErrors) {
    // An ApiError passes through unchanged, so a 409 thrown deep in a call stays a 409. Other
    // exceptions become the internal error, and so does a thrown int, which has no what() to read.
    const auto kept = error_from_exception(std::make_exception_ptr(conflict("chapter.busy")));
    EXPECT_EQ(kept, conflict("chapter.busy"));
    const auto other = error_from_exception(std::make_exception_ptr(std::logic_error("boom")));
    EXPECT_EQ(other.status(), 500);
    const auto unknown = error_from_exception(std::make_exception_ptr(42));
    EXPECT_EQ(unknown.code(), "internal.error");
}

// Work that ends with the internal error names its cause from the capture
// it held: the latest internal error made on its thread while it lived, as
// the log shows it, only the innermost capture recording, none once it ends.
TEST(InternalFailureCapture, KeepsTheLatestCauseForTheInnermostCaptureOnItsThread) {
    // A capture holds the cause as logged, and without a filter the log shows only [withheld].
    // This filter passes text through unchanged so that the causes can be compared.
    install_failure_text_filter([](std::string_view text) { return std::string(text); });
    InternalFailureCapture outer;
    EXPECT_FALSE(outer.last_cause().has_value());
    (void)internal_error_from("first cause");
    (void)error_from_exception(std::make_exception_ptr(std::runtime_error("line one\nline two")));
    // The second error replaced the first, and its line break became a space, which keeps a cause
    // on one line.
    EXPECT_EQ(outer.last_cause(), "line one line two");
    {
        InternalFailureCapture inner;
        (void)error_from_exception(std::make_exception_ptr(42));
        // A thrown int has no text, so the cause is recorded as an empty string. That differs from
        // the empty optional seen before any internal error was made.
        EXPECT_EQ(inner.last_cause(), "");
        // The join makes sure the other thread's error exists before the check; otherwise the test
        // could pass merely by looking too early.
        std::thread([&] { (void)internal_error_from("another thread's cause"); }).join();
        EXPECT_EQ(inner.last_cause(), "");
    }
    // The inner capture's causes do not leak outward: the outer one still holds what it recorded
    // before, and resumes recording once the inner has ended.
    EXPECT_EQ(outer.last_cause(), "line one line two");
    (void)internal_error_from("after the inner one");
    EXPECT_EQ(outer.last_cause(), "after the inner one");
    (void)conflict("chapter.busy");
    // A conflict is not an internal error, so making one leaves the recorded cause alone.
    EXPECT_EQ(outer.last_cause(), "after the inner one");
    install_failure_text_filter(nullptr);
}

// What the error log gets from failure texts: nothing unfiltered, nothing
// for an empty detail, and never the input a JSON reader stopped at.
TEST(ApiError, FailureTextsReachTheLogOnlyThroughTheFilter) {
    // Outputs can be installed once per process.
    static std::ostringstream out;
    // A static initialiser runs once even if the test is repeated in the same process. The stream
    // is static too, because the sink keeps a reference to it after the test returns. Passing true
    // makes the sink flush after each record, so the text can be read at once.
    static const bool installed = [] {
        LogLevels levels;
        levels.global = spdlog::level::debug;
        return install_log_outputs({std::make_shared<spdlog::sinks::ostream_sink_mt>(out, true)}, levels);
    }();
    ASSERT_TRUE(installed);
    // Drops whatever installing the outputs may have written, so the checks start from an empty
    // stream.
    out.str("");
    // Returns the text logged since the last call and empties the stream, so each check sees only
    // its own records.
    const auto taken = [] {
        std::string text = out.str();
        out.str("");
        return text;
    };

    // With no filter installed the records still appear, with code and status, but the free text
    // is replaced by [withheld].
    install_failure_text_filter(nullptr);
    (void)bad_gateway_with_detail("outline.codexFailed", "agent printed sk-unfiltered");
    (void)internal_error_from("disk /private gone");
    const std::string withheld = taken();
    EXPECT_NE(withheld.find("code=outline.codexFailed status=502 detail=[withheld]"), std::string::npos) << withheld;
    EXPECT_NE(withheld.find("code=internal.error description=Internal error. cause=[withheld]"), std::string::npos);
    EXPECT_EQ(withheld.find("sk-unfiltered"), std::string::npos);
    EXPECT_EQ(withheld.find("/private"), std::string::npos);

    install_failure_text_filter([](std::string_view text) { return std::string(text); });
    (void)forbidden("http.hostNotAllowed");
    (void)conflict_with_detail("chapter.busy", "");
    // An error without a detail, or with an empty one, writes no record at all, even with a filter
    // that lets everything through.
    EXPECT_EQ(taken(), "");

    // The JSON readers quote what they stopped at; the cause keeps the rest.
    struct Quoting {
        const char* name;
        std::function<void()> fails;
        std::string logged;
    };
    // The expected texts end in a line break, which proves that nothing follows the kept part,
    // such as the reader's quote of its last input. Positions survive: in the first case the
    // opening quote is column 11, the 15 characters of the value fill 12 to 26, and the text ends
    // at 27. A shape error is cut harder, down to its path, because its message can quote the
    // value anywhere.
    const std::vector<Quoting> quoting = {
        {"nlohmann reader", [] { [[maybe_unused]] auto v = nlohmann::json::parse(std::string(R"({"apiKey":"sk-typed-secret)")); },
         "cause=[json.exception.parse_error.101] parse error at line 1, column 27: syntax error while parsing value - "
         "invalid string: missing closing quote\n"},
        {"strict reader", [] { [[maybe_unused]] auto v = parse_json_strict(R"({"password":"sk-typed-secret)"); },
         "cause=parse error at line 1, column 29: syntax error while parsing value - invalid string: missing closing "
         "quote\n"},
        {"record shape",
         [] { throw JsonShapeError("invalid type: string \"sk-typed-secret\", expected u32", "settings.port"); },
         "cause=JSON record fault at settings.port\n"},
        {"record shape without a path",
         [] { throw JsonShapeError("unknown variant `sk-typed-secret`, expected one of `a`, `b`"); },
         "cause=JSON record fault\n"},
    };
    for (const auto& c : quoting) {
        SCOPED_TRACE(c.name);
        try {
            c.fails();
            ADD_FAILURE() << "no failure";
        } catch (const std::exception& failure) {
            EXPECT_EQ(internal_error_from(failure).code(), "internal.error");
        }
        // Taken once into a variable, because taken() empties the stream and both checks need the
        // same text.
        const std::string logged = taken();
        EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
        EXPECT_EQ(logged.find("sk-typed-secret"), std::string::npos) << logged;
    }

    (void)error_from_exception(std::make_exception_ptr(std::runtime_error("database is locked")));
    // Exceptions that are not JSON faults keep their whole text, subject only to the filter.
    EXPECT_NE(taken().find("cause=database is locked"), std::string::npos);
    install_failure_text_filter(nullptr);
}

}  // namespace
}  // namespace qorva
