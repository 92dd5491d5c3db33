/*
 * Checks the interface files from packing to HTTP response. The first tests compress a folder,
 * look names up in the sorted table built from it and render that table as C++ source; the next
 * check the table built into the program and the content types. The folder tests share a fixture
 * that builds a small interface folder, and they cover reading from it, falling back to the
 * built-in table file by file, and the status and headers that serve_ui_file gives. The last test
 * replaces the lookup with a recorder to pin the order in which candidate paths are tried.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.hpp"
#include "http/ui/embedded.hpp"
#include "http/static_files.hpp"
#include "http/ui/ui_pack.hpp"

namespace qorva {
namespace {

using qorva::testing::TempDir;
using qorva::testing::write_text_file;
namespace fs = std::filesystem;

TEST(UiPack, RawDeflateRoundTripsAndRefusesDamage) {
    const std::string text(100000, 'q');
    const auto packed = deflate_raw(text + "end");
    // 100003 bytes of almost pure repetition shrink to a small fraction, so a result under 1000
    // shows real compression rather than stored blocks.
    EXPECT_LT(packed.size(), 1000u);
    EXPECT_EQ(inflate_raw(packed), text + "end");
    EXPECT_EQ(inflate_raw(deflate_raw("")), "");
    // Half a stream ends before its final block does. That must throw, not return the part decoded
    // so far.
    EXPECT_THROW(inflate_raw(packed.substr(0, packed.size() / 2)), std::runtime_error);
    // With all bits set the first block header names the reserved block type, so this fails on bad
    // data, not on missing data as above.
    EXPECT_THROW(inflate_raw("\xff\xff\xff\xff"), std::runtime_error);
}

TEST(UiPack, FolderIsPackedInByteOrderWithForwardSlashes) {
    TempDir dir;
    for (const char* name : {"index.html", "_next/static/a.js", "Zeta.txt", "a/b/c.css", "a.txt", "404.html"}) {
        write_text_file(dir / name, std::string("content of ") + name);
    }
    const auto files = pack_ui_folder(dir.path());
    std::vector<std::string> paths;
    for (const auto& f : files) paths.push_back(f.path);
    // Plain byte order, not alphabetical: '4' < 'Z' < '_' < 'a', and "a.txt" precedes "a/b/c.css"
    // because '.' (0x2E) is just below '/' (0x2F). A locale-aware or path-component sort would
    // give another list.
    EXPECT_EQ(paths, (std::vector<std::string>{"404.html", "Zeta.txt", "_next/static/a.js", "a.txt", "a/b/c.css",
                                               "index.html"}));
    EXPECT_EQ(inflate_raw(files[4].deflated), "content of a/b/c.css");

    std::vector<EmbeddedUiEntry> table;
    for (const auto& f : files) table.push_back({f.path, f.deflated, UiCompression::Deflate});
    struct Case {
        const char* path;
        bool found;
    };
    // The lookup treats a backslash as a slash but is otherwise exact: a leading slash, another
    // letter case or a bare folder prefix finds nothing. "zzz" sorts after the last entry, so it
    // covers running off the end of the table.
    const Case cases[] = {{"index.html", true},       {"a\\b\\c.css", true}, {"/index.html", false},
                          {"INDEX.HTML", false},      {"a/b/", false},       {"a/b/c.css", true},
                          {"_next/static/a.js", true}, {"zzz", false}};
    for (const auto& c : cases) EXPECT_EQ(find_ui_entry(table, c.path).has_value(), c.found) << c.path;
}

TEST(UiPack, GeneratedSourceEscapesEveryByte) {
    // The explicit length 11 keeps the leading NUL from ending the string. The literal is split
    // twice on purpose: between the question marks so that no trigraph forms in this source, and
    // before "F" so that \x41 does not take it as another hex digit.
    PackedUiFile file{"we\"ird\\name?.bin", std::string("\x00\x01\"\\?" "?=\x7f\xff\x41" "F", 11), 11};
    const auto source = render_ui_table_source({file});
    // Each escape is followed by a closing and reopening quote, because a hex escape in C++ runs
    // on through every hex digit after it.
    EXPECT_NE(source.find("\\x00\"\"\\x01\"\""), std::string::npos);
    EXPECT_EQ(source.find("?" "?="), std::string::npos);  // no trigraph can form
    // The view carries its byte count, since packed data may hold NULs that would cut it short if
    // the length were measured.
    EXPECT_NE(source.find("std::string_view(kData0, 11)"), std::string::npos);
}

TEST(BuiltinUi, TableServesTheInterfaceFiles) {
    const auto table = embedded_ui_table();
    ASSERT_FALSE(table.empty());
    // Strictly ascending, so a duplicate path fails here as well as a misplaced one.
    for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].path, table[i].path);
    const auto index = load_builtin_ui_file("index.html");
    ASSERT_TRUE(index);
    EXPECT_NE(index->bytes.find("Qorva"), std::string::npos);
    EXPECT_EQ(index->content_type, "text/html");
    EXPECT_FALSE(index->immutable);
    EXPECT_TRUE(load_builtin_ui_file("404.html"));
    EXPECT_FALSE(load_builtin_ui_file("missing.html"));
}

TEST(ContentType, ExtensionTable) {
    struct Case {
        const char* path;
        const char* type;
    };
    // Extensions match in any letter case. The last rows fix what is no extension: no dot at all,
    // a name that only begins with a dot, a dot in a folder's name, and a path ending in a slash.
    const Case cases[] = {
        {"index.html", "text/html"},          {"a/B.HTM", "text/html"},
        {"x.txt", "text/plain"},              {"x.map", "text/plain"},
        {"_next/static/chunks/0-9kcsi8hw023.js", "text/javascript"},
        {"m.mjs", "application/javascript"},  {"s.css", "text/css"},
        {"d.json", "application/json"},       {"r.md", "text/markdown"},
        {"f.xml", "text/xml"},                {"favicon.ico", "image/x-icon"},
        {"i.png", "image/png"},               {"i.JPG", "image/jpeg"},
        {"i.jpeg", "image/jpeg"},             {"i.gif", "image/gif"},
        {"i.webp", "image/webp"},             {"i.svg", "image/svg+xml"},
        {"i.avif", "image/avif"},             {"i.bmp", "image/bmp"},
        {"f.woff2", "font/woff2"},            {"f.woff", "application/font-woff"},
        {"f.ttf", "font/ttf"},                {"w.wasm", "application/wasm"},
        {"d.pdf", "application/pdf"},         {"a.zip", "application/zip"},
        {"v.mp4", "video/mp4"},               {"docsify/LICENSE.docsify", "application/octet-stream"},
        {"LICENSE", "application/octet-stream"}, {".hidden", "application/octet-stream"},
        {"dir.d/..", "application/octet-stream"}, {"a.png/", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(content_type_for_path(c.path), c.type) << c.path;
}

class UiFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        write_text_file(root / "index.html", "<html>folder index</html>");
        write_text_file(root / "projects/index.html", "<html>projects</html>");
        write_text_file(root / "projects/index.txt", "payload");
        write_text_file(root / "preview/index.html", "<html>preview</html>");
        // A folder named 404, while 404.html itself is left out of the tree: the tests below rely
        // on that page coming from the built-in table.
        write_text_file(root / "404/index.html", "<html>404 folder</html>");
        write_text_file(root / "_next/static/chunks/1mntxlrkkmi7h.css", "body{}");
        write_text_file(root / "LICENSE", "licence text");
        write_text_file(outside / "secret.txt", "secret");
        fs::create_symlink(outside / "secret.txt", root / "linked.txt");
    }
    // Must stay declared before root and outside, whose initialisers use it; members are
    // initialised in declaration order.
    TempDir dir;
    fs::path root = dir / "ui";
    fs::path outside = dir / "outside";
};

TEST_F(UiFolderTest, FolderReadRefusesEscapesAndOutsideLinks) {
    EXPECT_TRUE(read_ui_file_from_folder(root, "projects/index.txt"));
    EXPECT_TRUE(read_ui_file_from_folder(root, "projects//index.txt"));
    // A ".." is refused even where the path would end inside the root, as in
    // "projects/../index.html". A backslash is refused too, unlike in the table lookup, while the
    // doubled slash above is accepted.
    for (const char* path : {"/index.html", "projects\\index.txt", "../outside/secret.txt", "projects/../index.html",
                             "./index.html", "linked.txt", "projects", "missing.html"}) {
        EXPECT_FALSE(read_ui_file_from_folder(root, path)) << path;
    }
    EXPECT_FALSE(read_ui_file_from_folder(dir / "no-such-folder", "index.html"));
}

// A large file of the folder is answered from the open file, never read
// whole per request (a hundred clients of a 10 MB file held it a hundred
// times); a small one is read as before. Both are the file of the folder.
TEST_F(UiFolderTest, ALargeFolderFileIsSentFromTheOpenFile) {
    // One byte over the limit: 262145 bytes go out from the open file, while edge.js below, at
    // exactly 262144, is still returned in the body.
    std::string large(256 * 1024 + 1, 'x');
    large.front() = '<';
    write_text_file(root / "big.js", large);
    write_text_file(root / "edge.js", large.substr(1));
    // The link dangles until the next line writes its target. By the time it is read the target
    // exists, so the refusal is for where it leads, not for a missing file.
    fs::create_symlink(outside / "big.js", root / "big-link.js");
    write_text_file(outside / "big.js", large);

    const auto big = serve_ui_file(root, "/big.js");
    EXPECT_EQ(big.status, 200);
    EXPECT_TRUE(big.body.empty());
    ASSERT_TRUE(big.body_open_file);
    EXPECT_EQ(big.body_open_file->read_all(), large);
    EXPECT_EQ(big.header("content-type"), "text/javascript");

    const auto edge = serve_ui_file(root, "/edge.js");
    EXPECT_FALSE(edge.body_open_file);
    EXPECT_EQ(edge.body, large.substr(1));
    EXPECT_FALSE(read_ui_file_from_folder(root, "big-link.js"));
}

TEST_F(UiFolderTest, FolderOverridesTheTableFileByFile) {
    const auto index = load_ui_file(root, "index.html");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->bytes, "<html>folder index</html>");
    // The folder's 404/index.html does not stand in for 404.html, so the table's copy is returned.
    const auto not_found = load_ui_file(root, "404.html");
    ASSERT_TRUE(not_found);
    EXPECT_EQ(not_found->bytes, load_builtin_ui_file("404.html")->bytes);
    EXPECT_EQ(load_ui_file(dir / "missing", "index.html")->bytes, load_builtin_ui_file("index.html")->bytes);
}

TEST_F(UiFolderTest, ServeUiFileStatusTypeAndCaching) {
    struct Case {
        const char* uri;
        std::uint16_t status;
        const char* body_part;  // "" = empty body
        const char* type;
        const char* cache;
    };
    // Must outlive the cases, which keep pointers into it. Forty bytes are enough to recognise the
    // page.
    const std::string not_found_page = load_builtin_ui_file("404.html")->bytes.substr(0, 40);
    // Two kinds of 404 appear. A missing page or a link leading outside gets the 404 page with its
    // headers, while dot segments and backslashes, percent-encoded or not, get an empty body
    // without type or cache header. Asking for /404.html by name is a 200. Only the file under
    // _next/static is cached as immutable; the HTML pages and the file without extension must be
    // revalidated.
    const Case cases[] = {
        {"/", 200, "folder index", "text/html", "no-cache"},
        {"/index.html", 200, "folder index", "text/html", "no-cache"},
        {"/projects", 200, "projects", "text/html", "no-cache"},
        {"/projects/", 200, "projects", "text/html", "no-cache"},
        {"/projects/index.txt", 200, "payload", "text/plain", "public, max-age=3600"},
        {"/_next/static/chunks/1mntxlrkkmi7h.css", 200, "body{}", "text/css", "public, max-age=31536000, immutable"},
        {"/no-such-page", 404, not_found_page.c_str(), "text/html", "no-cache"},
        {"/404.html", 200, not_found_page.c_str(), "text/html", "no-cache"},
        {"/404.html/", 404, not_found_page.c_str(), "text/html", "no-cache"},
        {"/404", 200, "404 folder", "text/html", "no-cache"},
        {"/preview/?x=1", 200, "preview", "text/html", "no-cache"},
        {"/LICENSE", 200, "licence text", "application/octet-stream", "no-cache"},
        {"/a/../index.html", 404, "", nullptr, nullptr},
        {"/a/%2e%2e/index.html", 404, "", nullptr, nullptr},
        {"/./index.html", 404, "", nullptr, nullptr},
        {"/a%5Cb", 404, "", nullptr, nullptr},
        {"/linked.txt", 404, not_found_page.c_str(), "text/html", "no-cache"},
    };
    for (const auto& c : cases) {
        const auto response = serve_ui_file(root, c.uri);
        EXPECT_EQ(response.status, c.status) << c.uri;
        // Searching for "" succeeds in any body, so an expected empty body needs its own check.
        if (std::string(c.body_part).empty()) {
            EXPECT_TRUE(response.body.empty()) << c.uri;
        } else {
            EXPECT_NE(response.body.find(c.body_part), std::string::npos) << c.uri;
        }
        EXPECT_EQ(response.header("content-type"), c.type ? std::optional<std::string>(c.type) : std::nullopt) << c.uri;
        EXPECT_EQ(response.header("cache-control"), c.cache ? std::optional<std::string>(c.cache) : std::nullopt) << c.uri;
    }
}

TEST_F(UiFolderTest, InterfaceFilesCarryTheSecurityHeaders) {
    for (const char* uri : {"/", "/projects/", "/no-such-page", "/_next/static/chunks/1mntxlrkkmi7h.css"}) {
        const auto response = serve_ui_file(root, uri, "127.0.0.1:9001");
        EXPECT_EQ(response.header("x-content-type-options"), "nosniff") << uri;
        EXPECT_EQ(response.header("referrer-policy"), "no-referrer") << uri;
        EXPECT_EQ(response.header("content-security-policy"), ui_content_security_policy("127.0.0.1:9001")) << uri;
    }
    // The policy names the page's own WebSocket, and nothing from a Host
    // that is not a plain authority.
    struct Case {
        std::optional<std::string_view> host;
        const char* connect;
    };
    // The closing semicolon in each expected text proves that nothing follows the listed sources.
    // The last two hosts show why: '@' would make the part before it user info and point the
    // socket at another host, and ';' would start a directive of its own.
    const Case cases[] = {
        {"127.0.0.1:9001", "connect-src 'self' ws://127.0.0.1:9001;"},
        {"[::1]:80", "connect-src 'self' ws://[::1]:80;"},
        {"localhost", "connect-src 'self' ws://localhost;"},
        {std::nullopt, "connect-src 'self';"},
        {"127.0.0.1:1@evil.example", "connect-src 'self';"},
        {"a b; script-src *", "connect-src 'self';"},
    };
    for (const auto& c : cases) {
        const std::string policy = ui_content_security_policy(c.host);
        EXPECT_NE(policy.find(c.connect), std::string::npos) << policy;
        for (const char* directive : {"default-src 'self';", "script-src 'self';", "object-src 'none';",
                                      "base-uri 'self';", "frame-ancestors 'self'"}) {
            EXPECT_NE(policy.find(directive), std::string::npos) << directive << " in " << policy;
        }
        EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
        EXPECT_EQ(policy.find("script-src 'self' 'unsafe-inline'"), std::string::npos);
    }
}

TEST(ResolveUiFile, BareNotFoundWhenNoPageExists) {
    const auto nothing = [](std::string_view) -> std::optional<UiFile> { return std::nullopt; };
    EXPECT_FALSE(resolve_ui_file(nothing, "/x"));
    std::vector<std::string> asked;
    const auto record = [&](std::string_view path) -> std::optional<UiFile> {
        asked.emplace_back(path);
        return std::nullopt;
    };
    // Finding nothing keeps the search going, so every candidate is recorded: the path without its
    // outer slashes, its index.html, the path with .html added, and the 404 page last.
    resolve_ui_file(record, "/docs/guide/");
    EXPECT_EQ(asked, (std::vector<std::string>{"docs/guide", "docs/guide/index.html", "docs/guide.html", "404.html"}));
}

}  // namespace
}  // namespace qorva
