// What a batch start keeps per batch for its worker and its resume.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "services/exploration/start/start.hpp"

namespace qorva::exploration {

struct BatchRunSettings {
    // The start request of every item session; the worker sets each item's node.
    StartExplorationInput start;
    // Persistent rules from the user's notes, added to every item session.
    std::vector<std::string> rules;
    // Nodes the user asked to leave alone (subtrees expanded).
    std::set<std::int64_t> ignored_node_ids;
};

}  // namespace qorva::exploration
