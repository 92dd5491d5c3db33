#include "core/directory_listing.hpp"

#include <algorithm>

#include "core/error.hpp"

namespace qorva {

namespace fs = std::filesystem;

std::vector<fs::directory_entry> sorted_directory_entries(const fs::path& folder, std::error_code& error) {
    std::vector<fs::directory_entry> entries;
    error.clear();
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) entries.push_back(*it);
    std::sort(entries.begin(), entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
        return a.path().filename().native() < b.path().filename().native();
    });
    return entries;
}

std::vector<fs::directory_entry> sorted_directory_entries(const fs::path& folder) {
    std::error_code error;
    auto entries = sorted_directory_entries(folder, error);
    if (error) throw internal_error_from("cannot list " + folder.string() + ": " + error.message());
    return entries;
}

}  // namespace qorva
