// The view records as the realtime events carry them, and the wire form
// every event and reply is sent in.
#include <gtest/gtest.h>

#include "realtime/wire_text.hpp"
#include "services/clone/steps.hpp"
#include "services/docs_export/jobs.hpp"
#include "services/exploration/live/views.hpp"
#include "services/outline/jobs/progress.hpp"
#include "services/screenshot_refresh/refresh_job.hpp"

namespace qorva {
namespace {

// A reader of the JSON must tell an absent member from a null one, so each record's choice is
// pinned.
TEST(EventRecords, OptionalMembersAreNullOrLeftOutAsEachRecordSays) {
    OutlineProgress progress{"scan", "Reading", std::nullopt};
    EXPECT_EQ(to_json(progress).dump(), R"({"kind":"scan","text":"Reading"})");
    progress.text_i18n = localized_message_new("outline.scan");
    // The C++ member text_i18n goes out as "textI18n", and a message without parameters or
    // fallback is just its code.
    EXPECT_EQ(to_json(progress)["textI18n"].dump(), R"({"code":"outline.scan"})");

    EXPECT_EQ(to_json(CloneStepView{"copy", "done", std::nullopt}).dump(), R"({"id":"copy","status":"done"})");

    ExplorationEventView event;
    event.sequence = 1;
    // An empty screenshot list is left out entirely, not sent as [].
    EXPECT_FALSE(to_json(event).contains("screenshots"));
    event.screenshots.push_back({7, "page", "a.png"});
    EXPECT_EQ(to_json(event)["screenshots"].dump(), R"([{"id":7,"kind":"page","name":"a.png"}])");

    const Json job = to_json(docs_export::DocsExportJobView{});
    EXPECT_TRUE(job.at("fileName").is_null());
    EXPECT_TRUE(job.at("errorCode").is_null());
    EXPECT_TRUE(job.at("errorMessage").is_null());
    EXPECT_TRUE(to_json(ScreenshotRefreshJobView{}).at("report").is_null());

    // One record uses both forms: the session id is null, while the error code and workflow are
    // absent. Its empty contextNotes still appears as an array, unlike screenshots above.
    const Json idle = to_json(ExplorationStateView{});
    EXPECT_TRUE(idle.at("sessionId").is_null());
    EXPECT_FALSE(idle.contains("lastErrorCode"));
    EXPECT_FALSE(idle.contains("workflow"));
    EXPECT_TRUE(idle.at("contextNotes").is_array());
}

TEST(EventRecords, WireTextSortsMembersAtEveryLevelWhileTheRecordKeepsItsOrder) {
    docs_export::DocsExportJobView job;
    job.id = "e1";
    job.product_id = 3;
    const Json value = to_json(job);
    EXPECT_EQ(value.begin().key(), "id");  // the HTTP form lists "id" first

    // "type" is given first here, yet "job" must lead the wire text.
    const std::string wire = to_wire_text(Json{{"type", "docs-export.updated"}, {"job", value}});
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(wire.rfind(R"({"job":{"basePath":"","defaultTheme":"","errorCode":null,)", 0), 0u) << wire;
    // "status" closes the inner object and "type" the outer one, which shows the sorting at both
    // levels.
    EXPECT_NE(wire.find(R"("stage":"preparing","status":"queued"},"type":"docs-export.updated"})"), std::string::npos) << wire;
    EXPECT_EQ(wire.find(' '), std::string::npos);
}

TEST(EventRecords, WireTextReplacesInvalidUtf8) {
    // The literal is split after \xff because a hex escape would take the following "a" as another
    // digit. The bad byte becomes U+FFFD, the bytes ef bf bd, and the "a" survives.
    EXPECT_EQ(to_wire_text(Json{{"payload", std::string("\xff" "a")}}), "{\"payload\":\"\xef\xbf\xbd" "a\"}");
}

}  // namespace
}  // namespace qorva
