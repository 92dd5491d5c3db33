// The backlog of answers waiting for slow clients.
#include "http/answer_backlog.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qorva {
namespace {

// Steps on a backlog of limit 100: which connections are shed.
TEST(AnswerBacklog, TheConnectionsWaitingLongestAreShedUntilTheRestFits) {
    enum Op { add, remove, progress, leave };
    struct Step {
        int entry;
        Op op;
        // The add and remove steps alone read this; progress and leave steps omit it.
        std::size_t bytes = 0;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::set<int> shed;
        std::size_t total;  // counted at the end, shed ones included until they leave
    };
    // In "one that took bytes since is younger", entry 0 adds 60 and entry 1 adds 30, then
    // progress on entry 0 makes entry 1 the one waiting longest. Adding 20 for entry 2 gives 110,
    // over 100, so entry 1 is shed and the remaining 80 fits. The total still reads 110, because
    // entry 1 has not left.
    const std::vector<Case> cases = {
        {"under the limit", {{0, add, 60}, {1, add, 30}}, {}, 90},
        {"exactly the limit", {{0, add, 60}, {1, add, 40}}, {}, 100},
        {"the older of two", {{0, add, 60}, {1, add, 50}}, {0}, 110},
        {"as many as it takes, oldest first", {{0, add, 30}, {1, add, 30}, {2, add, 30}, {3, add, 80}}, {0, 1, 2}, 170},
        {"one that took bytes since is younger", {{0, add, 60}, {1, add, 30}, {0, progress}, {2, add, 20}}, {1}, 110},
        {"an emptied one starts waiting again", {{0, add, 60}, {1, add, 30}, {0, remove, 60}, {0, add, 20}, {2, add, 60}},
         {1}, 110},
        {"a lone answer over the limit stays", {{0, add, 150}}, {}, 150},
        {"until another arrives", {{0, add, 150}, {1, add, 10}}, {0}, 160},
        {"one holding nothing is never shed", {{0, add, 10}, {0, remove, 10}, {1, add, 60}, {2, add, 50}}, {1}, 110},
        {"a shed one that leaves frees its bytes", {{0, add, 60}, {1, add, 50}, {0, leave}}, {0}, 50},
        {"a shed one is shed once", {{0, add, 60}, {1, add, 50}, {1, add, 10}}, {0}, 120},
    };
    for (const auto& c : cases) {
        auto backlog = std::make_shared<AnswerBacklog>(100);
        std::vector<std::unique_ptr<AnswerBacklog::Entry>> entries;
        // A multiset keeps repeats, so a connection shed twice shows up in the size check below
        // even though the set comparison would hide it.
        std::multiset<int> shed;
        // The callback only records the index and leaves the entry joined, so a shed entry's bytes
        // stay counted until a leave step.
        for (int i = 0; i < 4; ++i) entries.push_back(backlog->join([&shed, i] { shed.insert(i); }));
        for (const auto& step : c.steps) {
            auto& entry = entries[static_cast<std::size_t>(step.entry)];
            switch (step.op) {
            case add: entry->add(step.bytes); break;
            case remove: entry->remove(step.bytes); break;
            case progress: entry->progressed(); break;
            // Destroying the entry is how a connection leaves, so no later step of the case may
            // use that index.
            case leave: entry.reset(); break;
            }
        }
        EXPECT_EQ(std::set<int>(shed.begin(), shed.end()), c.shed) << c.name;
        EXPECT_EQ(shed.size(), c.shed.size()) << c.name;
        EXPECT_EQ(backlog->total(), c.total) << c.name;
        entries.clear();
        // Entries destroyed while still holding bytes must give them back.
        EXPECT_EQ(backlog->total(), 0u) << c.name;
    }
}

}  // namespace
}  // namespace qorva
