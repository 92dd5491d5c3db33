// The pure rules of a batch of form actions: merged feedback and the
// outcomes that stop the batch.
#include <gtest/gtest.h>

#include "services/exploration/actions/bridge_batch.hpp"

namespace qorva::exploration {
namespace {

// The two inputs share "Name is required", which appears once in the result, and the order of
// first sight is kept. No input sets its status, so Mixed can only come from the merge working it
// out again from the combined errors and messages. The time 40 survives the later 90, and the
// first input's missing time does not block it.
TEST(ActBatchRules, FeedbackMergesOnceEachAndKeepsTheFirstTime) {
    PageFeedback merged;
    PageFeedback first;
    first.validation_errors = {"Name is required"};
    PageFeedback second;
    second.validation_errors = {"Name is required", "E-mail is invalid"};
    second.messages = {"Saved"};
    second.feedback_at_ms = 40;
    PageFeedback third;
    third.feedback_at_ms = 90;
    for (const auto* f : {&first, &second, &third}) merge_page_feedback(merged, *f);
    EXPECT_EQ(merged.validation_errors, (std::vector<std::string>{"Name is required", "E-mail is invalid"}));
    EXPECT_EQ(merged.messages, (std::vector<std::string>{"Saved"}));
    EXPECT_EQ(merged.feedback_at_ms, 40);
    EXPECT_EQ(merged.status, FeedbackStatus::Mixed);
}

// The rows fix a precedence: the delivery outcome comes first, then validation errors, then
// messages, then a changed form. NoEffect and Unsettled alone do not stop a batch.
TEST(ActBatchRules, StopReasonsInOrder) {
    const auto output = [](DeliveryStatus delivery, std::vector<std::string> errors, std::vector<std::string> messages,
                           bool form_changed) {
        ActOutput out;
        out.delivery_status = delivery;
        out.feedback.validation_errors = std::move(errors);
        out.feedback.messages = std::move(messages);
        // Derives the status from the two lists just set, so status and lists agree when the rule
        // reads them.
        refresh_feedback_status(out.feedback);
        out.stability.form_structure_changed = form_changed;
        return out;
    };
    using D = DeliveryStatus;
    struct Case {
        ActOutput output;
        std::optional<std::string_view> expected;
    };
    // Several rows also carry weaker signals, so they test rank and not mere presence: the Failed
    // row has errors, a message and a changed form, yet must give actionFailed.
    const std::vector<Case> cases = {
        {output(D::Failed, {"bad"}, {"m"}, true), "actionFailed"},
        {output(D::Uncertain, {}, {}, false), "actionUncertain"},
        {output(D::Settled, {"bad"}, {"m"}, true), "validationFeedback"},
        {output(D::Feedback, {}, {"Saved"}, true), "pageMessage"},
        {output(D::Settled, {}, {}, true), "formChanged"},
        {output(D::NoEffect, {}, {}, false), std::nullopt},
        {output(D::Unsettled, {}, {}, false), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(batch_stop_reason(c.output), c.expected);
}

}  // namespace
}  // namespace qorva::exploration
