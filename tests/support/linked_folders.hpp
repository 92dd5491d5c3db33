// Project folders whose docs folder is reached through a symbolic link, the
// ways a cloned repository or a user's own hands lay them out, and a record
// of a folder's entries to show that nothing in it changed.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace qorva::testing {

// Every entry below `folder` (links as links) with the bytes of its files.
inline std::map<std::string, std::string> folder_tree(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const auto relative = fs::relative(it->path(), folder).string();
        if (it->is_symlink()) out[relative] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file()) out[relative] = read_text_file(it->path());
        else out[relative] = "folder";
    }
    return out;
}

// A folder someone else keeps: private notes, a home page, and the legacy
// bookkeeping folder a docs store would move into ".cache/history".
inline void fill_other_folder(const std::filesystem::path& folder) {
    write_text_file(folder / "private-notes.md", "# not for the docs site\n");
    write_text_file(folder / "README.md", "# someone else's home\n");
    write_text_file(folder / ".history" / "notes.txt", "kept where it is");
}

struct LinkedDocsLayout {
    const char* name;
    // The link is made after the product has its real docs folder.
    bool after_creation;
    // Lays out `project` so that <project>/qorva-docs/en leads into another
    // folder, and returns that folder, whose entries must stay as they are.
    std::function<std::filesystem::path(const std::filesystem::path& dir, const std::filesystem::path& project)>
        arrange;
};

inline const std::vector<LinkedDocsLayout>& linked_docs_layouts() {
    namespace fs = std::filesystem;
    static const std::vector<LinkedDocsLayout> layouts{
        {"qorva-docs is a link", false,
         [](const fs::path& dir, const fs::path& project) {
             fill_other_folder(dir / "other" / "en");
             fs::create_directories(project);
             fs::create_directory_symlink(dir / "other", project / "qorva-docs");
             return dir / "other";
         }},
        {"the language folder is a link", false,
         [](const fs::path& dir, const fs::path& project) {
             fill_other_folder(dir / "other");
             fs::create_directories(project / "qorva-docs");
             fs::create_directory_symlink(dir / "other", project / "qorva-docs" / "en");
             return dir / "other";
         }},
        {"the language folder became a link after it was used", true,
         [](const fs::path& dir, const fs::path& project) {
             fs::rename(project / "qorva-docs" / "en", dir / "moved-away");
             fill_other_folder(dir / "other");
             fs::create_directory_symlink(dir / "other", project / "qorva-docs" / "en");
             return dir / "other";
         }},
        {"qorva-docs links to a folder inside the project", false,
         [](const fs::path&, const fs::path& project) {
             fill_other_folder(project / "notes" / "en");
             fs::create_directory_symlink(project / "notes", project / "qorva-docs");
             return project / "notes";
         }},
    };
    return layouts;
}

}  // namespace qorva::testing
