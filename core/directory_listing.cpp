/*
 * Lists a folder in name order by filling a bounded heap while it iterates and sorting that heap
 * at the end. The form without a bound passes SIZE_MAX, and the throwing form turns the error code
 * into an exception.
 */
#include "core/directory_listing.hpp"

#include <algorithm>
#include <cstdint>

#include "core/error.hpp"

namespace qorva {

namespace fs = std::filesystem;

namespace {

bool name_before(const fs::directory_entry& a, const fs::directory_entry& b) {
    return a.path().filename().native() < b.path().filename().native();
}

}  // namespace

std::vector<fs::directory_entry> sorted_directory_entries(const fs::path& folder, std::error_code& error) {
    return sorted_directory_entries(folder, error, SIZE_MAX);
}

std::vector<fs::directory_entry> sorted_directory_entries(const fs::path& folder, std::error_code& error,
                                                          std::size_t keep) {
    // A heap whose top is the last name kept: a name before it takes its place.
    std::vector<fs::directory_entry> entries;
    error.clear();
    // With nothing to keep, front() below would read an empty vector.
    if (keep == 0) return entries;
    // With keep 2 and names c, a, b the heap fills with c and a; b sorts before the top c and
    // replaces it, leaving a, b.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (entries.size() < keep) {
            entries.push_back(*it);
            std::push_heap(entries.begin(), entries.end(), name_before);
        } else if (name_before(*it, entries.front())) {
            std::pop_heap(entries.begin(), entries.end(), name_before);
            entries.back() = *it;
            std::push_heap(entries.begin(), entries.end(), name_before);
        }
    }
    // Also reached after a failed read, so a partial result is sorted too.
    std::sort_heap(entries.begin(), entries.end(), name_before);
    return entries;
}

std::vector<fs::directory_entry> sorted_directory_entries(const fs::path& folder) {
    std::error_code error;
    auto entries = sorted_directory_entries(folder, error);
    if (error) throw internal_error_from("cannot list " + folder.string() + ": " + error.message());
    return entries;
}

}  // namespace qorva
