/*
 * Shortens an experience record by writing trial copies and measuring the YAML each one produces.
 * Whole scenarios are cut first; only if a single scenario is still too long are its steps cut.
 * Both stages share one halving search, which keeps the longest text found to fit.
 */
#include "services/exploration/ir/experience_fit.hpp"

#include <optional>

#include "services/exploration/ir/ir_read.hpp"
#include "services/exploration/ir/ir_write.hpp"

namespace qorva::exploration {
namespace {

std::optional<std::string> fitting_text(const ExperienceRecord& record) {
    try {
        std::string text = experience_record_to_yaml(record);
        if (text.size() <= kExperienceTextLimit) return text;
    } catch (const std::exception&) {
        // A write that fails counts as a text that does not fit.
    }
    return std::nullopt;
}

// Dropping entries from the end never makes the text longer, so the longest
// prefix that fits is found by halving instead of writing every length.
template <class Shrink>
std::optional<std::string> longest_fitting(std::size_t total, const Shrink& with_count) {
    // Needs a total of at least 2. With 5 entries the range is 1 to 4: if 2 fits and 3 does not,
    // the search ends with the text for 2.
    std::size_t low = 1;
    std::size_t high = total - 1;
    std::optional<std::string> best;
    while (low <= high && high >= 1) {
        const std::size_t middle = low + (high - low) / 2;
        if (auto fitted = fitting_text(with_count(middle))) {
            best = std::move(fitted);
            low = middle + 1;
        } else {
            // Not even one entry fits, so there is nothing smaller to try.
            if (middle == 1) break;
            high = middle - 1;
        }
    }
    return best;
}

}  // namespace

std::string fit_experience_yaml(std::string_view text) {
    if (text.size() <= kExperienceTextLimit) return std::string(text);
    ExperienceRecord record;
    try {
        record = read_experience_record_yaml(text);
    } catch (const std::exception&) {
        return {};
    }
    if (record.scenarios.size() > 1) {
        const auto fitted = longest_fitting(record.scenarios.size(), [&](std::size_t count) {
            // Each trial cuts its own copy, leaving the record whole for the next count.
            ExperienceRecord shorter = record;
            shorter.scenarios.resize(count);
            return shorter;
        });
        if (fitted) return *fitted;
        // Even the first scenario alone was too long, so it is kept for the cut by steps.
        record.scenarios.resize(1);
    }
    // At least one step is kept, and setup and the other members are never cut.
    if (record.scenarios.size() == 1 && record.scenarios.front().steps.size() > 1) {
        const auto fitted = longest_fitting(record.scenarios.front().steps.size(), [&](std::size_t count) {
            ExperienceRecord shorter = record;
            shorter.scenarios.front().steps.resize(count);
            return shorter;
        });
        if (fitted) return *fitted;
    }
    return {};
}

}  // namespace qorva::exploration
