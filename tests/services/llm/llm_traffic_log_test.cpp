// The traffic records of one model call, read back from the channel files.
#include <gtest/gtest.h>

#include "fakes/fake_llm_provider_client.hpp"
#include "core/logging.hpp"
#include "services/llm/llm_client.hpp"
#include "services/llm/outbound_http.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

using nlohmann::json;

// Logging is set up once per process; every test reads only its own new lines.
const std::filesystem::path& logs_dir() {
    // Both statics are built on the first call, the directory first because the set-up reads its
    // path. Later calls only hand back the same path, so all tests of the process write to one set
    // of files.
    static testing::TempDir dir;
    static const bool initialised = [] {
        init_logging(dir.path(), "warn", {kAllLogChannels.begin(), kAllLogChannels.end()});
        return true;
    }();
    (void)initialised;
    return dir.path();
}

// Marks the end of a channel file when built and later gives back what was appended after that
// mark. It has to be built before the call under test, or that call's records fall before the mark
// and are missed.
class LogTail {
public:
    explicit LogTail(const std::string& channel) : path_(logs_dir() / (channel + ".log")) {
        // Flushing comes before measuring: records of an earlier test still queued in the writer
        // would otherwise land behind the mark and be counted as this test's.
        written_out();
        std::error_code ignored;
        // A channel file that does not exist yet counts as empty, so reading starts at 0.
        offset_ = std::filesystem::exists(path_) ? std::filesystem::file_size(path_, ignored) : 0;
    }
    // The mark does not move: a second call returns the earlier records again, followed by any
    // newer ones.
    std::vector<json> lines() const {
        written_out();
        std::vector<json> out;
        if (!std::filesystem::exists(path_)) return out;
        const std::string text = testing::read_text_file(path_).substr(offset_);
        std::size_t start = 0;
        while (start < text.size()) {
            // Each record is one line of JSON ended by a newline. With "{}\n{}\n" start goes 0, 3,
            // 6 and the loop ends at size 6. A line that does not parse throws and fails the test.
            const auto end = text.find('\n', start);
            out.push_back(json::parse(text.substr(start, end - start)));
            start = end + 1;
        }
        return out;
    }

private:
    // The channel files are written behind by the log's writer thread.
    static void written_out() {
        if (auto* state = published_channel_log_state()) state->flush();
    }

    std::filesystem::path path_;
    std::uintmax_t offset_ = 0;
};

class LlmTrafficLog : public ::testing::Test {
protected:
    void SetUp() override { logs_dir(); }
    ModelConfig config() const {
        ModelConfig c;
        c.provider = "fake";
        c.model = "m-1";
        // The same text is put into a request body and searched for in the files, so the two
        // literals have to stay equal.
        c.api_key = "sk-secret-key-123";
        c.base_url = provider.base_url("/v1");
        return c;
    }
    testing::FakeLlmProvider provider;
    OutboundHttpClient client;
};

TEST_F(LlmTrafficLog, OneCallWritesRequestAndResponseRecordsWithSecretsRedacted) {
    LogTail llm("llm");
    LogTail outbound("outbound");
    provider.script_json(200, {{"ok", true}});
    // The prefix has 22 characters and the data 100, which gives the 122 in the expected
    // placeholder.
    const std::string image = "data:image/png;base64," + std::string(100, 'A');
    const json body = {{"model", "m-1"}, {"api_key", "sk-secret-key-123"}, {"image", image}};
    send_llm_request(client, config(), "chat/completions", "chat", body);

    const auto llm_lines = llm.lines();
    ASSERT_EQ(llm_lines.size(), 2u);
    const json& request = llm_lines[0];
    EXPECT_EQ(request["event"], "llm request");
    EXPECT_EQ(request["channel"], "llm");
    EXPECT_EQ(request["level"], "info");
    EXPECT_EQ(request["method"], "HTTP");
    EXPECT_EQ(request["operation"], "chat");
    EXPECT_EQ(request["url"], provider.base_url("/v1/chat/completions"));
    EXPECT_EQ(request["provider"], "fake");
    EXPECT_EQ(request["model"], "m-1");
    EXPECT_EQ(request["body"]["api_key"], "[REDACTED]");
    EXPECT_EQ(request["body"]["image"], "[inline image omitted: 122 characters]");
    const json& response = llm_lines[1];
    EXPECT_EQ(response["event"], "llm response");
    EXPECT_EQ(response["status"], 200);
    EXPECT_EQ(response["body"], json({{"ok", true}}));
    EXPECT_TRUE(response["elapsedMs"].is_number_unsigned());

    const auto outbound_lines = outbound.lines();
    ASSERT_EQ(outbound_lines.size(), 2u);
    EXPECT_EQ(outbound_lines[0]["event"], "outbound request");
    EXPECT_EQ(outbound_lines[0]["method"], "POST");
    // The size is that of the body as sent, with the full image and key, not of the shortened copy
    // in the llm record.
    EXPECT_EQ(outbound_lines[0]["requestBytes"], body.dump().size());
    EXPECT_EQ(outbound_lines[1]["event"], "outbound response");
    EXPECT_EQ(outbound_lines[1]["responseBytes"], json({{"ok", true}}).dump().size());

    // the key appears nowhere in the files
    for (const char* file : {"llm.log", "outbound.log"}) {
        // Searches the whole files, not just the new lines, so records left by earlier tests are
        // covered as well.
        EXPECT_EQ(testing::read_text_file(logs_dir() / file).find("sk-secret-key-123"), std::string::npos) << file;
    }
    // the provider got the full image
    EXPECT_EQ(provider.last_request_body()["image"], image);
}

TEST_F(LlmTrafficLog, AnswerThatIsNotJsonIsLoggedAsCutText) {
    LogTail llm("llm");
    // Of 25,000 characters the record keeps the first 20,000, as a JSON string.
    provider.script(testing::FakeStep{500, std::string(25'000, 'x'), 0, 0, "text/html"});
    EXPECT_THROW(send_llm_request(client, config(), "responses", "responses", json::object()), LlmError);
    // An empty body fails the call even with status 200, yet its response is still recorded, with
    // "" as body. Two calls make four records, the responses at 1 and 3.
    provider.script(testing::FakeStep{200, ""});
    EXPECT_THROW(send_llm_request(client, config(), "responses", "responses", json::object()), LlmError);
    const auto lines = llm.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1]["body"], std::string(20'000, 'x'));
    EXPECT_EQ(lines[3]["body"], "");
}

TEST_F(LlmTrafficLog, TransportFailureWritesFailureRecordsAndBlankBaseUrlNothing) {
    LogTail llm("llm");
    LogTail outbound("outbound");
    ModelConfig blank = config();
    blank.base_url = " ";
    EXPECT_THROW(send_llm_request(client, blank, "responses", "responses", json::object()), LlmError);
    // The refusal comes before the request record is written. The outbound tail was opened before
    // this call too, so its two lines further down belong to the second call alone.
    EXPECT_TRUE(llm.lines().empty());

    ModelConfig unreachable = config();
    // Nothing is expected to listen on a port just found free, so the connection itself fails and
    // the record must not say it timed out.
    unreachable.base_url = "http://127.0.0.1:" + std::to_string(testing::free_loopback_port());
    EXPECT_THROW(send_llm_request(client, unreachable, "responses", "responses", json::object()), LlmError);
    const auto llm_lines = llm.lines();
    ASSERT_EQ(llm_lines.size(), 2u);
    EXPECT_EQ(llm_lines[1]["event"], "llm request failed");
    EXPECT_EQ(llm_lines[1]["timedOut"], false);
    EXPECT_TRUE(llm_lines[1]["error"].is_string());
    const auto outbound_lines = outbound.lines();
    ASSERT_EQ(outbound_lines.size(), 2u);
    EXPECT_EQ(outbound_lines[1]["event"], "outbound request failed");
}

TEST_F(LlmTrafficLog, TimeOutIsFlagged) {
    LogTail outbound("outbound");
    // The client gives up after 300 ms while the provider waits 1200 ms, so the time-out strikes
    // well before an answer.
    OutboundHttpClient quick(std::chrono::milliseconds(300));
    provider.script(testing::FakeStep{200, "{}", 1200});
    EXPECT_THROW(send_llm_request(quick, config(), "responses", "responses", json::object()), LlmError);
    const auto lines = outbound.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1]["timedOut"], true);
}

}  // namespace
}  // namespace qorva
