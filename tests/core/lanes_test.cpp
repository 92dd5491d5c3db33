// The one lane mechanism without a network: who holds a place, who waits,
// who is handed the place when a holder goes, when a wait is over, and what
// a group of lanes holds together.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/lanes.hpp"

namespace qorva {
namespace {

using namespace std::chrono_literals;

// The waiters told they were let in, by the key they asked for.
struct Told {
    std::set<const Lanes::Waiter*> granted;
    Lanes::Granted call() {
        return [this](const std::shared_ptr<Lanes::Waiter>& waiter) { granted.insert(waiter.get()); };
    }
    bool of(const std::shared_ptr<Lanes::Waiter>& waiter) const { return granted.contains(waiter.get()); }
};

Lanes::Pass at_once(Lanes& lanes, const std::string& key, std::size_t workers = 0, Lanes::Rekey rekey = {}) {
    auto entry = lanes.enter(key, workers, std::move(rekey));
    EXPECT_TRUE(entry.pass) << key << " was not let in at once";
    return std::move(entry.pass);
}

std::shared_ptr<Lanes::Waiter> waits(Lanes& lanes, Told& told, const std::string& key, std::size_t workers = 0,
                                     Lanes::Rekey rekey = {}) {
    auto entry = lanes.enter(key, workers, std::move(rekey), told.call());
    EXPECT_FALSE(entry.pass) << key << " was let in at once";
    EXPECT_NE(entry.waiter, nullptr) << key << " was refused";
    return entry.waiter;
}

// A lane of two: the third and later wait in line. Each holder that goes
// hands its place to the oldest waiter still in line, and tells it; a
// waiter that gave up is passed over; the lane's count of holders stays at
// its bound while anyone waits, and the lane is gone once the last leaves.
TEST(Lanes, AHolderThatGoesHandsItsPlaceToTheOldestWaiter) {
    const auto lanes = Lanes::make(2);
    Told told;
    std::vector<Lanes::Pass> holders;
    for (int n = 0; n < 2; ++n) holders.push_back(at_once(*lanes, "fs:1"));
    const auto first = waits(*lanes, told, "fs:1");
    const auto second = waits(*lanes, told, "fs:1");
    const auto third = waits(*lanes, told, "fs:1");
    EXPECT_EQ(lanes->count("fs:1"), std::make_pair(std::size_t{2}, std::size_t{3}));

    holders[0].release();
    EXPECT_TRUE(told.of(first)) << "the oldest waiter was not told";
    EXPECT_FALSE(told.of(second));
    ASSERT_TRUE(lanes->stop_waiting(first)) << "the oldest was not handed the place";
    holders[0] = lanes->take(first);
    EXPECT_EQ(lanes->count("fs:1"), std::make_pair(std::size_t{2}, std::size_t{2}));

    // The second gives up: the next place goes past it to the third.
    EXPECT_FALSE(lanes->stop_waiting(second));
    holders[1].release();
    EXPECT_FALSE(told.of(second));
    EXPECT_TRUE(told.of(third));
    holders[1] = lanes->take(third);

    holders.clear();
    EXPECT_EQ(lanes->count("fs:1"), std::make_pair(std::size_t{0}, std::size_t{0}));
    Lanes::Pass last = at_once(*lanes, "fs:1");
}

// A lane's bound is its own: one of one place and one of the default
// beside it, and a busy lane keeps nobody of another lane waiting.
TEST(Lanes, EachLaneCountsItsOwnHoldersUpToItsOwnBound) {
    const auto lanes = Lanes::make(2);
    Told told;
    Lanes::Pass platform = at_once(*lanes, "platform", 1);
    const auto waiting = waits(*lanes, told, "platform", 1);
    Lanes::Pass a = at_once(*lanes, "fs:2");
    Lanes::Pass b = at_once(*lanes, "fs:2");
    const auto third = waits(*lanes, told, "fs:2");
    Lanes::Pass c = at_once(*lanes, "fs:3");
    EXPECT_FALSE(lanes->stop_waiting(waiting));
    EXPECT_FALSE(lanes->stop_waiting(third));
}

// A wait is over once its line has stood still for the wait: a place freed
// counts it again from then, so a line that keeps moving never ends it,
// and one whose holders never leave ends it the wait after its entry.
TEST(Lanes, AWaitCountsFromTheLastMoveOfItsLine) {
    const auto lanes = Lanes::make(1);
    Told told;
    constexpr auto kWait = 10s;
    Lanes::Pass stuck = at_once(*lanes, "fs:hung");
    const auto behind_stuck = waits(*lanes, told, "fs:hung");
    const auto stuck_until = lanes->deadline(behind_stuck, kWait);
    EXPECT_LE(stuck_until, Lanes::Clock::now() + kWait) << "a line that stands still gave more than the wait";

    Lanes::Pass moving = at_once(*lanes, "fs:slow");
    const auto first = waits(*lanes, told, "fs:slow");
    const auto second = waits(*lanes, told, "fs:slow");
    const auto before = lanes->deadline(second, kWait);
    std::this_thread::sleep_for(20ms);
    moving.release();  // the line moves: the first is let in
    ASSERT_TRUE(told.of(first));
    moving = lanes->take(first);
    const auto after = lanes->deadline(second, kWait);
    EXPECT_GE(after - before, 20ms) << "a place freed did not count the wait again";
    EXPECT_EQ(lanes->deadline(behind_stuck, kWait), stuck_until) << "another lane's move counted for a stuck one";
    EXPECT_FALSE(lanes->stop_waiting(behind_stuck));
    EXPECT_FALSE(lanes->stop_waiting(second));
}

// A holder that gave up on a peer that never answered hands its place on,
// but its line has not moved: the waits behind it are counted on from
// before, so a line that empties only at its holders' bounds ends in time.
TEST(Lanes, APlaceGivenUpUnansweredLetsTheNextInWithoutMovingTheLine) {
    const auto lanes = Lanes::make(1);
    Told told;
    constexpr auto kWait = 10s;
    Lanes::Pass silent = at_once(*lanes, "platform");
    const auto first = waits(*lanes, told, "platform");
    const auto second = waits(*lanes, told, "platform");
    const auto before = lanes->deadline(second, kWait);
    std::this_thread::sleep_for(20ms);
    silent.release_unanswered();
    ASSERT_TRUE(told.of(first)) << "the place was not handed on";
    silent = lanes->take(first);
    EXPECT_EQ(lanes->deadline(second, kWait), before) << "a place given up unanswered counted as a move";
    EXPECT_FALSE(lanes->stop_waiting(second));
}

// Lanes of things that may not answer hold at most the group's cap
// together. Past it, a group that refuses the surplus tells the next entry
// at once (while lanes outside the group go on), and one that queues lets
// the oldest waiter of any of its lanes in as a place frees.
TEST(Lanes, AGroupBoundsWhatAllItsLanesHoldTogether) {
    const auto shares = [](std::string_view key) { return key.starts_with("share:"); };
    {
        const auto lanes = Lanes::make(2, {.member = shares, .cap = 3, .refuse_surplus = true});
        std::vector<Lanes::Pass> held;
        held.push_back(at_once(*lanes, "share:a"));
        held.push_back(at_once(*lanes, "share:a"));
        held.push_back(at_once(*lanes, "share:b"));
        EXPECT_EQ(lanes->group_held(), 3u);
        EXPECT_TRUE(lanes->enter("share:c").refused()) << "past the cap an entry was not refused at once";
        EXPECT_TRUE(lanes->enter("share:b").refused());
        Told told;
        const auto in_line = waits(*lanes, told, "share:a");  // behind its own lane's holders
        Lanes::Pass local = at_once(*lanes, "fs:local");
        Lanes::Pass local2 = at_once(*lanes, "fs:local");
        held[0].release();
        EXPECT_TRUE(told.of(in_line)) << "a freed place of the group did not go to its lane's waiter";
        Lanes::Pass next = lanes->take(in_line);
        EXPECT_EQ(lanes->group_held(), 3u);
        held[2].release();
        Lanes::Pass c = at_once(*lanes, "share:c");
    }
    {
        const auto lanes = Lanes::make(2, {.member = shares, .cap = 3, .refuse_surplus = false});
        Told told;
        Lanes::Pass slow1 = at_once(*lanes, "share:slow");
        Lanes::Pass slow2 = at_once(*lanes, "share:slow");
        Lanes::Pass elsewhere = at_once(*lanes, "share:elsewhere");
        const auto slow3 = waits(*lanes, told, "share:slow");
        const auto local = waits(*lanes, told, "share:local");
        const auto other = waits(*lanes, told, "share:other");
        elsewhere.release();
        // The slow share's lane is full by its own bound: the place of the
        // group goes to the oldest waiter of a lane with room.
        EXPECT_FALSE(told.of(slow3)) << "a slow share's job took a place beyond its own lane";
        EXPECT_TRUE(told.of(local));
        EXPECT_FALSE(told.of(other));
        Lanes::Pass in = lanes->take(local);
        slow1.release();
        EXPECT_TRUE(told.of(slow3)) << "the share's own place did not go to its own next";
        Lanes::Pass next = lanes->take(slow3);
        EXPECT_FALSE(lanes->stop_waiting(other));
    }
}

// A group that knows its lanes' quiet bounds counts only what does not
// answer now. Healthy calls that are slow (four model answers in flight, a
// platform call) count for nothing, so a share's request is let in beside
// them; a share's calls count until the share has answered, and a call
// answered on the way (Lanes::answered) counts no more. Once the calls that
// do not answer reach the cap, what answers (a share heard from, a lane
// outside the group, an idle peer) is still let in, a share never heard
// from has one try at a time, the next one waits for that try instead of
// being refused for it, and a share whose call was given up unanswered is
// refused with itself named first.
TEST(Lanes, AGroupWithQuietBoundsCountsOnlyWhatDoesNotAnswerNow) {
    const auto member = [](std::string_view key) { return key != "fs:local"; };
    const auto quiet = [](std::string_view key) -> Lanes::Group::Quiet {
        if (key.starts_with("share:")) return {1h, false};
        return {1h, true};  // a peer within its bound
    };
    const auto lanes = Lanes::make(2, {.member = member, .cap = 2, .refuse_surplus = true, .quiet = quiet});
    lanes->set_bounds([](std::string_view key) -> std::size_t { return key == "model" ? 4 : 0; });
    std::vector<Lanes::Pass> model;
    for (int i = 0; i < 4; ++i) model.push_back(at_once(*lanes, "model"));
    Lanes::Pass platform = at_once(*lanes, "platform");
    EXPECT_EQ(lanes->group_not_answering(), 0u) << "slow calls of peers within their bounds were counted";

    // A share's first call counts until it is answered.
    Lanes::Pass first_read = at_once(*lanes, "share:answering");
    EXPECT_EQ(lanes->group_not_answering(), 1u);
    {
        const Lanes::Working working(first_read.held());
        Lanes::answered();
    }
    EXPECT_EQ(lanes->group_not_answering(), 0u) << "a call answered on the way still counted";
    first_read.release();
    EXPECT_TRUE(lanes->answering_now("share:answering"));

    // Two calls into a share that never answers reach the cap.
    std::vector<Lanes::Pass> hung;
    hung.push_back(at_once(*lanes, "share:hung"));
    hung.push_back(at_once(*lanes, "share:hung"));
    ASSERT_EQ(lanes->group_not_answering(), 2u);
    enum class Then { in, waits, refused };
    struct Case {
        const char* key;
        Then then;
    };
    const Case cases[] = {
        {"share:answering", Then::in},  // it answered a moment ago
        {"fs:local", Then::in},         // outside the group
        {"database", Then::in},         // an idle peer
        {"share:unknown1", Then::in},   // the one try of a share never heard from
        {"share:unknown2", Then::waits},  // waits until that try is over
    };
    std::vector<Lanes::Pass> in;
    std::vector<std::shared_ptr<Lanes::Waiter>> waiting;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        auto entry = lanes->enter(c.key);
        EXPECT_EQ(static_cast<bool>(entry.pass), c.then == Then::in);
        EXPECT_EQ(entry.waiter != nullptr, c.then == Then::waits);
        if (entry.pass) in.push_back(std::move(entry.pass));
        if (entry.waiter) waiting.push_back(entry.waiter);
    }
    // The hung share frees nothing. One of its calls given up at its own
    // bound makes it a share that was asked and did not answer: refused at
    // once, itself named first.
    hung[0].release_unanswered();
    const auto refused = lanes->enter("share:hung");
    ASSERT_TRUE(refused.refused()) << "a share whose call was given up unanswered was let in";
    ASSERT_FALSE(refused.not_answering.empty());
    EXPECT_EQ(refused.not_answering.front(), "share:hung") << "the refusal named the wrong cause";
    for (const auto& waiter : waiting) lanes->stop_waiting(waiter);
}

// A peer's call that goes its quiet bound without a byte counts; one that
// keeps answering however long it takes does not, nor does its lane refuse
// anyone. A line that stands still for its quiet bound counts all its
// places, answered or not: its holders never leave.
TEST(Lanes, APeerPastItsQuietBoundCountsAndOneThatKeepsAnsweringDoesNot) {
    constexpr auto kQuiet = 50ms;
    const auto lanes =
        Lanes::make(1, {.member = [](std::string_view) { return true; },
                        .cap = 1,
                        .refuse_surplus = true,
                        .quiet = [&](std::string_view) -> Lanes::Group::Quiet { return {kQuiet, true}; }});
    Lanes::Pass silent = at_once(*lanes, "model:silent");
    Lanes::Pass talking = at_once(*lanes, "model:talking");
    for (int i = 0; i < 4; ++i) {
        std::this_thread::sleep_for(kQuiet / 2);
        const Lanes::Working working(talking.held());
        Lanes::answered();
    }
    EXPECT_EQ(lanes->group_not_answering(), 1u) << "the call that kept answering was counted, or the silent one not";
    EXPECT_TRUE(lanes->answering_now("model:talking"));
    EXPECT_FALSE(lanes->answering_now("model:silent"));
    EXPECT_TRUE(lanes->enter("model:idle").pass) << "an idle peer was refused for what another holds";

    // A waiter behind the call that keeps answering: its line moves,
    // however long the waiter has waited.
    Told told;
    const auto behind = waits(*lanes, told, "model:talking");
    for (int i = 0; i < 4; ++i) {
        std::this_thread::sleep_for(kQuiet / 2);
        const Lanes::Working working(talking.held());
        Lanes::answered();
    }
    EXPECT_EQ(lanes->group_not_answering(), 1u) << "a line behind a call that keeps answering was counted";
    EXPECT_TRUE(lanes->answering_now("model:talking"));
    // The call goes silent: the line stands still and counts.
    std::this_thread::sleep_for(2 * kQuiet);
    EXPECT_EQ(lanes->group_not_answering(), 2u) << "a line that stood still was not counted";
    EXPECT_FALSE(lanes->answering_now("model:talking"));
    EXPECT_FALSE(lanes->stop_waiting(behind));
}

// The group's rule past its cap, read on the entering lane's own signs.
// Two calls into a share that never answers hold the cap past their quiet
// bound. A share with no recent answer (read once and left idle past its
// bound, or never read) is no share that does not answer: a page open of
// it (six requests at once) lets one in as its try and keeps the others
// waiting behind it, none refused; the try's answer lets them all in. A
// try that goes its bound without an answer makes its share one that was
// asked and did not answer: refused at once, named first, also for a quiet
// bound after the try was given up, and tried again after that. A second quiet
// share waits for the first one's try, and is let in when that try answers
// or when its bound is over (time alone: follow()).
TEST(Lanes, AQuietLaneIsTriedByOneCallWhileTheRestOfItsLineWaits) {
    constexpr auto kQuiet = 250ms;
    constexpr std::size_t kPageOpen = 6;  // three chapters, the outline, the requirements, the preview
    const auto make = [&] {
        auto lanes = Lanes::make(kPageOpen, {.member = [](std::string_view key) { return key.starts_with("share:"); },
                                             .cap = 2,
                                             .refuse_surplus = true,
                                             .quiet = [&](std::string_view) -> Lanes::Group::Quiet {
                                                 return {kQuiet, false};
                                             }});
        return lanes;
    };
    enum class Try { answers, hangs };
    struct Case {
        const char* name;
        bool read_before;  // read once (answered), then left idle past its bound
        Try then;
    };
    const Case cases[] = {
        {"read once, then idle", true, Try::answers},
        {"never read since the start", false, Try::answers},
        {"read once, then hangs", true, Try::hangs},
        {"never read, hangs", false, Try::hangs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lanes = make();
        if (c.read_before) at_once(*lanes, "share:healthy").release();
        std::vector<Lanes::Pass> hung;
        hung.push_back(at_once(*lanes, "share:hung"));
        hung.push_back(at_once(*lanes, "share:hung"));
        std::this_thread::sleep_for(2 * kQuiet);
        ASSERT_EQ(lanes->group_not_answering(), 2u);
        ASSERT_FALSE(lanes->answering_now("share:healthy"));

        Told told;
        Lanes::Pass first = at_once(*lanes, "share:healthy");
        std::vector<std::shared_ptr<Lanes::Waiter>> rest;
        for (std::size_t i = 1; i < kPageOpen; ++i) rest.push_back(waits(*lanes, told, "share:healthy"));
        if (c.then == Try::answers) {
            first.release();
            for (const auto& waiter : rest) EXPECT_TRUE(told.of(waiter)) << "the try answered, its line stayed";
            std::vector<Lanes::Pass> passes;
            for (const auto& waiter : rest) passes.push_back(lanes->take(waiter));
            EXPECT_TRUE(lanes->answering_now("share:healthy"));
            EXPECT_TRUE(lanes->enter("share:healthy").pass) << "a share that answered was not let in";
        } else {
            std::this_thread::sleep_for(2 * kQuiet);
            const auto refused = lanes->enter("share:healthy");
            ASSERT_TRUE(refused.refused()) << "a share asked that did not answer was let in";
            ASSERT_FALSE(refused.not_answering.empty());
            EXPECT_EQ(refused.not_answering.front(), "share:healthy") << "the refusal named another lane first";
            // Given up at its own bound, the try still counts against the
            // share for a quiet bound; past it, the oldest waiter is the
            // next try, and only it.
            first.release_unanswered();
            lanes->follow();
            EXPECT_FALSE(told.of(rest[0])) << "a share whose try was just given up was tried again at once";
            EXPECT_TRUE(lanes->enter("share:healthy").refused());
            std::this_thread::sleep_for(2 * kQuiet);
            lanes->follow();
            EXPECT_TRUE(told.of(rest[0])) << "a share given up once was never tried again";
            for (std::size_t i = 1; i < rest.size(); ++i) {
                EXPECT_FALSE(told.of(rest[i]));
                EXPECT_FALSE(lanes->stop_waiting(rest[i]));
            }
            Lanes::Pass again = lanes->take(rest[0]);
        }
        // Refused at once only for what the hung share did itself.
        EXPECT_TRUE(lanes->enter("share:hung").refused());
    }

    // Two quiet shares at once: the second waits for the first's try.
    for (const bool first_answers : {true, false}) {
        SCOPED_TRACE(first_answers ? "the first try answers" : "the first try goes its bound");
        const auto lanes = make();
        std::vector<Lanes::Pass> hung;
        hung.push_back(at_once(*lanes, "share:hung"));
        hung.push_back(at_once(*lanes, "share:hung"));
        std::this_thread::sleep_for(2 * kQuiet);
        Told told;
        Lanes::Pass a = at_once(*lanes, "share:a");
        const auto b = waits(*lanes, told, "share:b");
        if (first_answers) {
            a.release();
        } else {
            lanes->follow();
            EXPECT_FALSE(told.of(b)) << "a second try went in while the first was within its bound";
            std::this_thread::sleep_for(2 * kQuiet);
            lanes->follow();
        }
        EXPECT_TRUE(told.of(b)) << "the second share never had its try";
        Lanes::Pass b_pass = lanes->take(b);
    }
}

// A streaming peer that keeps answering, with a line behind it older than
// its quiet bound: nothing of it counts against the cap, so a share's call
// beside it that went its bound unanswered is still below the cap and let
// in, and a share's page open is let in whole.
TEST(Lanes, ALineBehindAStreamingPeerThatAnswersIsNotStandingStill) {
    constexpr auto kQuiet = 250ms;
    const auto lanes = Lanes::make(
        4, {.member = [](std::string_view) { return true; },
            .cap = 2,
            .refuse_surplus = true,
            .quiet = [&](std::string_view key) -> Lanes::Group::Quiet {
                return {kQuiet, !key.starts_with("share:")};
            }});
    lanes->set_bounds([](std::string_view key) -> std::size_t { return key == "model" ? 2 : 0; });
    std::vector<Lanes::Pass> chats;
    chats.push_back(at_once(*lanes, "model"));
    chats.push_back(at_once(*lanes, "model"));
    Told told;
    const auto queued = waits(*lanes, told, "model");
    Lanes::Pass slow_share = at_once(*lanes, "share:slow");
    for (int i = 0; i < 6; ++i) {
        std::this_thread::sleep_for(kQuiet / 3);
        for (auto& chat : chats) {
            const Lanes::Working working(chat.held());
            Lanes::answered();
        }
    }
    EXPECT_EQ(lanes->group_not_answering(), 1u) << "the streaming calls were counted from their waiter's entry";
    EXPECT_TRUE(lanes->answering_now("model"));
    EXPECT_TRUE(lanes->enter("share:slow").pass) << "refused below the cap";
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(lanes->enter("share:idle").pass) << "a share kept to one try below the cap";
    EXPECT_NE(lanes->enter("model").waiter, nullptr) << "a new chat was not kept in its line";
    EXPECT_FALSE(told.of(queued));
}

// A lane with room whose waiter waits for a place of its group (a group
// that queues): its wait counts from the group's last freed place too, so
// a group that keeps moving never ends it.
TEST(Lanes, AWaitForAPlaceOfTheGroupCountsFromTheGroupsLastMove) {
    const auto lanes = Lanes::make(2, {.member = [](std::string_view) { return true; }, .cap = 2,
                                       .refuse_surplus = false});
    Told told;
    constexpr auto kWait = 10s;
    Lanes::Pass x = at_once(*lanes, "x");
    Lanes::Pass y = at_once(*lanes, "y");
    const auto oldest = waits(*lanes, told, "z");
    const auto next = waits(*lanes, told, "v");
    const auto before = lanes->deadline(next, kWait);
    std::this_thread::sleep_for(20ms);
    x.release();  // the group moves: its oldest waiter is let in
    ASSERT_TRUE(told.of(oldest));
    Lanes::Pass z = lanes->take(oldest);
    EXPECT_GE(lanes->deadline(next, kWait) - before, 20ms) << "the group's move did not count the wait again";
    EXPECT_FALSE(lanes->stop_waiting(next));
}

// A share mounted over a folder after its requests were let in: once the
// keys move, the requests that hold the local lane (stuck in the share)
// are counted in the share's lane, the local lane's waiter is let in and
// told, and a later local request gets in at once; a waiter whose lane
// moved waits in its new lane, and leaves it when it gives up.
TEST(Lanes, EntriesFollowTheirLaneWhenTheKeysMove) {
    std::map<std::string, std::string> where = {{"a", "fs:local"}, {"b", "fs:local"}, {"c", "fs:local"},
                                                {"d", "fs:local"}, {"e", "fs:local"}};
    std::uint64_t epoch = 0;
    const auto lanes = Lanes::make(2);
    lanes->set_epoch([&] { return epoch; });
    const auto rekey = [&](const std::string& request) -> Lanes::Rekey {
        return [&where, request] { return std::optional<std::string>(where.at(request)); };
    };
    Told told;
    std::vector<Lanes::Pass> held;
    for (const auto* request : {"a", "b"}) held.push_back(at_once(*lanes, "fs:local", 0, rekey(request)));
    const auto local_waiter = waits(*lanes, told, "fs:local", 0, rekey("c"));
    const auto moving_waiter = waits(*lanes, told, "fs:local", 0, rekey("d"));

    // The share is mounted over a and b's folder, and d's.
    where["a"] = where["b"] = where["d"] = "fs:share";
    ++epoch;
    Lanes::Pass other = at_once(*lanes, "fs:other");  // any entry counts the lanes again
    EXPECT_EQ(lanes->count("fs:share"), std::make_pair(std::size_t{2}, std::size_t{1}));
    EXPECT_TRUE(told.of(local_waiter)) << "the local waiter stayed behind requests that left its lane";
    ASSERT_TRUE(lanes->stop_waiting(local_waiter));
    Lanes::Pass local = lanes->take(local_waiter);
    EXPECT_EQ(lanes->count("fs:local"), std::make_pair(std::size_t{1}, std::size_t{0}));
    Lanes::Pass later = at_once(*lanes, "fs:local", 0, rekey("e"));

    EXPECT_FALSE(told.of(moving_waiter)) << "a waiter moved into a full lane was let in";
    EXPECT_FALSE(lanes->stop_waiting(moving_waiter));
    EXPECT_EQ(lanes->count("fs:share"), std::make_pair(std::size_t{2}, std::size_t{0}));

    // The share's holders end: their places are the share's.
    held.clear();
    EXPECT_EQ(lanes->count("fs:share"), std::make_pair(std::size_t{0}, std::size_t{0}));
    EXPECT_EQ(lanes->count("fs:local"), std::make_pair(std::size_t{2}, std::size_t{0}));
}

}  // namespace
}  // namespace qorva
