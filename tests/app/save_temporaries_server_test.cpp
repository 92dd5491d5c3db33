// The real server program started over docs folders where saves of a killed
// run left their temporary files: the start removes those, and only those,
// in every product's docs folder it reaches without a link. A writer's file
// shaped like a temporary's name, and one an older build left without its
// mark, are kept: only the mark proves a file the server's.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "core/atomic_file.hpp"
#include "core/secret.hpp"
#include "db/migration/migration.hpp"
#include "db/pool.hpp"
#include "support/product_rows.hpp"
#include "support/server_process.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;

// The id of a process that has ended: a save under it can never finish.
pid_t ended_process_id() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

TEST(SaveTemporariesServer, TheStartRemovesWhatKilledSavesLeftAndNothingElse) {
    qorva::testing::TempDir dir;
    const pid_t dead_id = ended_process_id();
    const std::string dead = std::to_string(dead_id);
    const std::string alive = std::to_string(::getpid());
    // The key the server will read from its data folder, and another data
    // folder's: names marked as the server's saves mark them, and as a
    // server of another data folder over the same project would.
    fs::create_directories(dir / "data");
    const auto other_key = load_or_create_secret_key(std::nullopt, dir / "other-data");
    set_atomic_write_mark_key(other_key);
    const auto other_servers = atomic_write_temporary_name("10.md", dead_id, 4);
    set_atomic_write_mark_key(load_or_create_secret_key(std::nullopt, dir / "data"));
    const auto own = [](const char* name, pid_t writer, unsigned long long count) {
        return atomic_write_temporary_name(name, writer, count);
    };
    const auto own_5 = own("5.md", dead_id, 925);
    const auto moved_mark = "11.md" + own_5.substr(own_5.find(".tmp."));
    const fs::path docs = dir / "shop/qorva-docs/en";
    // Outside every product: reached from the docs folder only through links.
    const fs::path elsewhere = dir / "elsewhere";
    const fs::path linked_project = dir / "linked";
    fs::create_directories(docs / "chapters");
    fs::create_directories(docs / "nodes/3/recordings");
    fs::create_directories(elsewhere);
    fs::create_directories(dir / "real-linked/qorva-docs/en/chapters");
    fs::create_directory_symlink(dir / "real-linked", linked_project);
    fs::create_directory_symlink(elsewhere, docs / "chapters/outside");

    struct Planted {
        fs::path path;
        bool removed;
    };
    const Planted planted[] = {
        {docs / "chapters" / own_5, true},
        {docs / own("outline.md", dead_id, 0), true},
        {docs / "nodes/3/recordings" / own("meta.json", dead_id, 17), true},
        // A save of a process still running may be between write and rename.
        {docs / "chapters" / own("6.md", ::getpid(), 3), false},
        // The writer's own files, whatever they look like: shaped like a
        // temporary's name, under a process id that has ended or any other.
        {docs / "chapters/5.md", false},
        {docs / "chapters/notes.tmp", false},
        {docs / ("chapters/5.md.tmp." + dead), false},
        {docs / "chapters/draft.tmp.1.x", false},
        {docs / "notes/plan.tmp.2025.12", false},
        {docs / "chapters/minutes.tmp.2024.12", false},
        {docs / "images/2024/backup.tmp.1999.3", false},
        {docs / ("chapters/minutes.tmp." + dead + ".12"), false},
        // An older build's temporary, unmarked: nothing proves it the server's.
        {docs / ("chapters/5.md.tmp." + dead + ".925"), false},
        {docs / ("chapters/6.md.tmp." + alive + ".3"), false},
        // A mark of another name, or of another data folder's server.
        {docs / "chapters" / moved_mark, false},
        {docs / "chapters" / other_servers, false},
        // Through a link inside the docs folder, or a docs folder reached through one.
        {elsewhere / own("7.md", dead_id, 1), false},
        {dir / "real-linked/qorva-docs/en/chapters" / own("8.md", dead_id, 1), false},
    };
    for (const auto& p : planted) qorva::testing::write_text_file(p.path, "words");
    // A folder with a temporary's name is no save's.
    const auto folder_named = docs / "chapters" / own("9.md", dead_id, 2);
    fs::create_directories(folder_named);

    {
        auto pool = db::connect_database(dir / "data/qorva.sqlite");
        db::apply_pending_migrations(*pool);
        for (const auto& [name, project] : {std::pair{"Shop", dir / "shop"}, std::pair{"Linked", linked_project}}) {
            db::ProductRow row;
            row.name = row.title = name;
            row.document_language = "en";
            row.root_path = project.string();
            row.docs_path = (project / "qorva-docs/en").string();
            row.project_type = "web";
            row.created_at = row.updated_at = "2026-01-01T00:00:00.000Z";
            qorva::testing::insert_product_row(*pool, row);
        }
    }
    qorva::testing::ServerProcess server(dir.path(), 0, std::map<std::string, std::string>{});
    ASSERT_TRUE(server.wait_until_serving()) << server.stderr_text();
    EXPECT_TRUE(qorva::testing::wait_until([&] { return !fs::exists(planted[0].path); }, std::chrono::seconds(30)))
        << server.stderr_text();
    for (const auto& p : planted) {
        EXPECT_EQ(!fs::exists(p.path), p.removed) << p.path;
        if (!p.removed && fs::exists(p.path)) {
            EXPECT_EQ(qorva::testing::read_text_file(p.path), "words") << p.path;
        }
    }
    EXPECT_TRUE(fs::is_directory(folder_named));
}

}  // namespace
}  // namespace qorva
