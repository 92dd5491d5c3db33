// Reading spec records leniently from program JSON, and writing them back.
#include <gtest/gtest.h>

#include "services/source_sessions/spec_records.hpp"

namespace qorva::source_sessions {
namespace {

// Checks the readers that turn parsed JSON into spec records, the writers that turn records back
// into JSON, and the code and text of the error kinds. The readers are lenient about form: objects
// may use camelCase or snake_case names, and sections and ranges may also be arrays read by
// position. They are strict about values, and throw SpecRecordError when a required member is
// missing or has the wrong type. Sample text goes through parse() first, so a reader sees only
// well-formed JSON.
Json parse(const std::string& text) { return Json::parse(text); }

TEST(SpecRecords, CatalogFilesAndSections) {
    const auto file = read_catalog_file(parse(R"({"path":"specs/a.md"})"));
    EXPECT_EQ(file.path, "specs/a.md");
    EXPECT_TRUE(file.sections.empty());
    EXPECT_THROW(read_catalog_file(parse(R"({"sections":[]})")), SpecRecordError);

    // Both naming styles may be mixed in one object, the unknown member x is ignored, and absent
    // tokens stay empty rather than becoming 0.
    const auto section = read_catalog_section(parse(R"({"heading":"H","start_line":4,"endLine":9,"x":1})"));
    EXPECT_EQ(section.start_line, 4);
    EXPECT_EQ(section.end_line, 9);
    EXPECT_FALSE(section.tokens.has_value());
    EXPECT_EQ(read_catalog_section(parse(R"({"heading":"H","startLine":-1,"endLine":2,"tokens":null})")).start_line,
              -1);
    // The positions are heading, start, end and tokens, so 7 lands in tokens.
    EXPECT_EQ(read_catalog_section(parse(R"(["H",1,2,7])")).tokens, 7u);

    const auto nested = read_file_catalog(parse(R"({"files":[{"path":"p","sections":[["H",1,3]]}]})"));
    // A missing scope is left empty at this level; cli_list_files is the one that puts the
    // requested scope in its place.
    EXPECT_EQ(nested.scope, "");
    ASSERT_EQ(nested.files.size(), 1u);
    EXPECT_EQ(nested.files[0].sections[0].end_line, 3);
}

TEST(SpecRecords, RefusedShapes) {
    // 2.0 is refused although it equals a whole number, and 9223372036854775808 is one more than
    // the largest signed 64-bit value.
    const std::vector<std::string> sections = {
        R"({"heading":"H","startLine":1,"start_line":1,"endLine":2})",  // a member under both names
        R"({"heading":"H","startLine":2.0,"endLine":3})",               // fraction
        R"({"heading":"H","startLine":1,"endLine":3,"tokens":-1})",     // negative tokens
        R"({"heading":null,"startLine":1,"endLine":3})",                // null text
        R"({"heading":"H","startLine":1})",                             // missing end
        R"({"heading":"H","startLine":9223372036854775808,"endLine":1})",  // past i64
        R"("H")", "3", "null", "true",
    };
    for (const auto& text : sections) EXPECT_THROW(read_catalog_section(parse(text)), SpecRecordError) << text;
    // Null isn't the same as absent here: rank and truncated have defaults when left out, yet an
    // explicit null throws, unlike null tokens in a section.
    EXPECT_THROW(read_search_hit(parse(R"({"path":"p","startLine":1,"endLine":2,"rank":null})")), SpecRecordError);
    EXPECT_THROW(read_range_content(parse(R"({"path":"p","startLine":1,"endLine":2,"truncated":null})")),
                 SpecRecordError);
    EXPECT_THROW(read_catalog_files(parse(R"({"path":"p"})")), SpecRecordError);
    // The second hit has no line numbers, and that fails the whole list; the good first hit isn't
    // returned alone.
    EXPECT_THROW(read_search_hits(parse(R"([{"path":"p","startLine":1,"endLine":2},{"path":"q"}])")), SpecRecordError);
}

TEST(SpecRecords, HitsTakeDefaultsAndAnyNumberAsRank) {
    const auto hit = read_search_hit(parse(R"({"path":"p","startLine":1,"end_line":2,"score":9})"));
    EXPECT_EQ(hit.heading, "");
    // score isn't another name for rank, so the 9 is ignored and the default stays.
    EXPECT_EQ(hit.rank, 0.0);
    EXPECT_EQ(read_search_hit(parse(R"({"path":"p","startLine":1,"endLine":2,"rank":3})")).rank, 3.0);
    EXPECT_EQ(read_search_hit(parse(R"({"path":"p","startLine":1,"endLine":2,"rank":0.25})")).rank, 0.25);
}

TEST(SpecRecords, RangesReadByPosition) {
    const auto range = read_range_content(parse(R"(["p",1,3])"));
    EXPECT_EQ(range.path, "p");
    EXPECT_EQ(range.start_line, 1);
    EXPECT_EQ(range.end_line, 3);
    EXPECT_EQ(range.content, "");
    EXPECT_FALSE(range.truncated);
    EXPECT_FALSE(range.next_start_line.has_value());
    EXPECT_FALSE(range.tokens.has_value());
    EXPECT_THROW(read_range_content(parse(R"(["p",1])")), SpecRecordError);
    // Eight elements are one more than a range has fields, so extra positions are refused, whereas
    // extra object members are ignored.
    EXPECT_THROW(read_range_content(parse(R"(["p",1,3,"c",false,null,null,8])")), SpecRecordError);
    const auto full = read_range_content(parse(R"(["p",1,3,"c",true,4,2])"));
    // After content come truncated, next start line and tokens, so 4 and 2 would change places if
    // the last two positions were swapped.
    EXPECT_EQ(full.next_start_line, 4);
    EXPECT_EQ(full.tokens, 2u);
    EXPECT_EQ(read_range_content(parse(R"({"path":"p","startLine":1,"endLine":2,"next_start_line":3})"))
                  .next_start_line,
              3);
}

TEST(SpecRecords, WrittenFormsUseTheFirstNamesAndKeyOrder) {
    const CatalogSection section{"H", 1, 2, std::nullopt};
    // Empty tokens are written as null, not left out, and the section reader accepts that form
    // back.
    EXPECT_EQ(catalog_section_json(section).dump(), R"({"endLine":2,"heading":"H","startLine":1,"tokens":null})");
    EXPECT_EQ(catalog_file_json({"p", {section}}).dump(),
              R"({"path":"p","sections":[{"endLine":2,"heading":"H","startLine":1,"tokens":null}]})");
    EXPECT_EQ(search_hit_json({"p", "H", 1, 2, 0.5}).dump(),
              R"({"endLine":2,"heading":"H","path":"p","rank":0.5,"startLine":1})");
}

TEST(SpecRecords, ErrorCodesAndTexts) {
    using Kind = SpecSourceError::Kind;
    // Every row passes the same detail, x. Timeout and OutputTooLarge have fixed texts that leave
    // it out, and InvalidPath alone has a code outside the cli group.
    const std::vector<std::tuple<Kind, std::string, std::string>> cases = {
        {Kind::NotFound, "cli.notFound", "CLI executable not found: x"},
        {Kind::Timeout, "cli.timeout", "CLI timed out"},
        {Kind::UnsupportedCapability, "cli.unsupportedCapability", "CLI unsupported capability: x"},
        {Kind::Failed, "cli.failed", "CLI failed: x"},
        {Kind::InvalidJson, "cli.invalidJson", "CLI returned invalid JSON: x"},
        {Kind::OutputTooLarge, "cli.outputTooLarge", "CLI output too large"},
        {Kind::InvalidPath, "path.invalid", "invalid path: x"},
    };
    for (const auto& [kind, code, text] : cases) {
        const SpecSourceError error(kind, "x");
        EXPECT_EQ(error.code(), code);
        EXPECT_EQ(error.text(), text);
    }
}

}  // namespace
}  // namespace qorva::source_sessions
