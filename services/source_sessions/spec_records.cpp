/*
 * Turns JSON from a spec program into typed records and back, and gives source kinds and errors
 * their fixed texts. Each record reader passes its value and a field table to members_of, then
 * picks the members by index, so a table and its reader must change together. Lists are built from
 * the single-record readers, and one bad element fails the whole list. Bad input is thrown as
 * SpecRecordError naming the record; object members that no table lists are ignored.
 */
#include "services/source_sessions/spec_records.hpp"

#include <array>
#include <limits>
#include <span>

namespace qorva::source_sessions {
namespace {

// A field's position in its table is also its position when the record is given as an array.
struct Field {
    std::string_view name;
    std::string_view second_name;  // empty: none
    bool required = false;
};

[[noreturn]] void fail(std::string_view record, const std::string& problem) {
    throw SpecRecordError(std::string(record) + ": " + problem);
}

std::string quoted_name(std::string_view name) { return "`" + std::string(name) + "`"; }

// One pointer per field: the member's value, or nullptr when it is absent.
std::vector<const Json*> members_of(const Json& value, std::string_view record, std::span<const Field> fields) {
    // A record may be an object or an array in table order: for a section,
    // {"heading":"A","startLine":3,"endLine":9} and ["A",3,9] yield the same values, with tokens
    // left null. The pointers lead into the caller's value, which must outlive them and stay
    // unchanged.
    std::vector<const Json*> found(fields.size(), nullptr);
    if (value.is_object()) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const auto first = value.find(std::string(fields[i].name));
            // Without a second name, end() stands for "not found", so the tests below need no
            // extra case.
            const auto second = fields[i].second_name.empty() ? value.end() : value.find(std::string(fields[i].second_name));
            // Both spellings at once are refused even when their values agree, so neither silently
            // wins.
            if (first != value.end() && second != value.end()) {
                fail(record, "member " + quoted_name(fields[i].name) + " given twice, also as " +
                                 quoted_name(fields[i].second_name));
            }
            if (first != value.end()) found[i] = &*first;
            if (second != value.end()) found[i] = &*second;
        }
    } else if (value.is_array()) {
        if (value.size() > fields.size()) {
            fail(record, "array of " + std::to_string(value.size()) + " elements, expected at most " +
                             std::to_string(fields.size()));
        }
        // A short array leaves the fields at its end absent. A field in the middle cannot be left
        // out, since the later ones would move up.
        for (std::size_t i = 0; i < value.size(); ++i) found[i] = &value[i];
    } else {
        fail(record, "invalid type: " + describe_json_value(value) + ", expected a map or a sequence");
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // Required means present, not non-null. A JSON null passes this test and is refused later
        // by the typed reader, because the required fields are texts and line numbers.
        if (fields[i].required && found[i] == nullptr) {
            fail(record, value.is_array() ? "array of " + std::to_string(value.size()) + " elements lacks " +
                                                quoted_name(fields[i].name)
                                          : "missing field " + quoted_name(fields[i].name));
        }
    }
    return found;
}

[[noreturn]] void wrong_type(std::string_view record, std::string_view name, const Json& value,
                             std::string_view expected) {
    fail(record, quoted_name(name) + ": invalid type: " + describe_json_value(value) + ", expected " +
                     std::string(expected));
}

std::string text_member(const Json* value, std::string_view record, std::string_view name) {
    // An absent text becomes an empty string, but a null is a wrong type. For a required member
    // the null pointer does not occur, as members_of has thrown already.
    if (value == nullptr) return {};
    if (!value->is_string()) wrong_type(record, name, *value, "a string");
    return value->get<std::string>();
}

std::int64_t line_member(const Json& value, std::string_view record, std::string_view name) {
    // The JSON library counts unsigned values as integers too, hence the double test. In the
    // unsigned case 9223372036854775807 passes and 9223372036854775808 is refused, as it would not
    // fit. Only the type and fit are checked: 0 and negative numbers pass, while 5.0 does not.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    }
    wrong_type(record, name, value, "i64");
}

std::optional<std::int64_t> optional_line_member(const Json* value, std::string_view record, std::string_view name) {
    // Here null means the same as absent, unlike in text_member.
    if (value == nullptr || value->is_null()) return std::nullopt;
    return line_member(*value, record, name);
}

std::optional<std::uint64_t> tokens_member(const Json* value, std::string_view record) {
    if (value == nullptr || value->is_null()) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    // Parsed non-negative numbers are normally stored as unsigned; this branch takes a
    // non-negative value stored as signed. -1 falls through to the error.
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value->get<std::int64_t>());
    }
    wrong_type(record, "tokens", *value, "u64");
}

// The name in what is used only when the value is not an array. An error in an element carries
// that element's own record name and not its place in the list.
template <class Record, class Read>
std::vector<Record> list_of(const Json& value, std::string_view what, Read read) {
    if (!value.is_array()) fail(what, "invalid type: " + describe_json_value(value) + ", expected a sequence");
    std::vector<Record> records;
    records.reserve(value.size());
    for (const auto& element : value) records.push_back(read(element));
    return records;
}

// The readers below use these positions as indexes, and array input follows the same order. A new
// optional field belongs at the end; put in the middle, it would shift both.
constexpr std::array kCatalogFields{Field{"scope"}, Field{"files"}};
constexpr std::array kFileFields{Field{"path", {}, true}, Field{"sections"}};
constexpr std::array kSectionFields{Field{"heading", {}, true}, Field{"startLine", "start_line", true},
                                    Field{"endLine", "end_line", true}, Field{"tokens"}};
constexpr std::array kHitFields{Field{"path", {}, true}, Field{"heading"}, Field{"startLine", "start_line", true},
                                Field{"endLine", "end_line", true}, Field{"rank"}};
constexpr std::array kRangeFields{Field{"path", {}, true},        Field{"startLine", "start_line", true},
                                  Field{"endLine", "end_line", true}, Field{"content"},
                                  Field{"truncated"},              Field{"nextStartLine", "next_start_line"},
                                  Field{"tokens"}};

}  // namespace

std::string_view spec_source_kind_name(SpecSourceKind kind) {
    switch (kind) {
    case SpecSourceKind::Tarvo: return "tarvo";
    case SpecSourceKind::SpecKit: return "speckit";
    case SpecSourceKind::OpenSpec: return "openspec";
    }
    // Reached only by a value that is none of the enumerators. The switch has no default, so a
    // compiler can warn when a new kind lacks its case.
    return "tarvo";
}

std::string_view spec_source_kind_env(SpecSourceKind kind) {
    switch (kind) {
    case SpecSourceKind::Tarvo: return "QORVA_TARVO_CLI";
    case SpecSourceKind::SpecKit: return "QORVA_SPECKIT_CLI";
    case SpecSourceKind::OpenSpec: return "QORVA_OPENSPEC_CLI";
    }
    return "QORVA_TARVO_CLI";
}

// The kind's name doubles as its default program, so renaming a kind also changes what is run when
// its variable is not set.
std::string_view spec_source_kind_program(SpecSourceKind kind) { return spec_source_kind_name(kind); }

FileCatalog read_file_catalog(const Json& value) {
    constexpr std::string_view record = "FileCatalog";
    const auto members = members_of(value, record, kCatalogFields);
    FileCatalog catalog;
    catalog.scope = text_member(members[0], record, "scope");
    // An absent list leaves the catalog without files, whereas a null one is not an array and
    // throws.
    if (members[1] != nullptr) catalog.files = read_catalog_files(*members[1]);
    return catalog;
}

CatalogFile read_catalog_file(const Json& value) {
    constexpr std::string_view record = "CatalogFile";
    const auto members = members_of(value, record, kFileFields);
    CatalogFile file;
    file.path = text_member(members[0], record, "path");
    if (members[1] != nullptr) {
        file.sections = list_of<CatalogSection>(*members[1], "CatalogFile.sections", read_catalog_section);
    }
    return file;
}

CatalogSection read_catalog_section(const Json& value) {
    constexpr std::string_view record = "CatalogSection";
    const auto members = members_of(value, record, kSectionFields);
    CatalogSection section;
    section.heading = text_member(members[0], record, "heading");
    section.start_line = line_member(*members[1], record, "startLine");
    section.end_line = line_member(*members[2], record, "endLine");
    section.tokens = tokens_member(members[3], record);
    return section;
}

SearchHit read_search_hit(const Json& value) {
    constexpr std::string_view record = "SearchHit";
    const auto members = members_of(value, record, kHitFields);
    SearchHit hit;
    hit.path = text_member(members[0], record, "path");
    hit.heading = text_member(members[1], record, "heading");
    hit.start_line = line_member(*members[2], record, "startLine");
    hit.end_line = line_member(*members[3], record, "endLine");
    // An integer rank such as 2 is accepted and read as 2.0. Without a rank the record keeps its
    // default.
    if (members[4] != nullptr) {
        if (!members[4]->is_number()) wrong_type(record, "rank", *members[4], "f64");
        hit.rank = members[4]->get<double>();
    }
    return hit;
}

RangeContent read_range_content(const Json& value) {
    constexpr std::string_view record = "RangeContent";
    const auto members = members_of(value, record, kRangeFields);
    RangeContent range;
    range.path = text_member(members[0], record, "path");
    range.start_line = line_member(*members[1], record, "startLine");
    range.end_line = line_member(*members[2], record, "endLine");
    range.content = text_member(members[3], record, "content");
    // Only true and false are accepted; 0, 1 and null throw. When absent, the record's default
    // stays.
    if (members[4] != nullptr) {
        if (!members[4]->is_boolean()) wrong_type(record, "truncated", *members[4], "a boolean");
        range.truncated = members[4]->get<bool>();
    }
    range.next_start_line = optional_line_member(members[5], record, "nextStartLine");
    range.tokens = tokens_member(members[6], record);
    return range;
}

std::vector<CatalogFile> read_catalog_files(const Json& value) {
    return list_of<CatalogFile>(value, "CatalogFile list", read_catalog_file);
}

std::vector<SearchHit> read_search_hits(const Json& value) {
    return list_of<SearchHit>(value, "SearchHit list", read_search_hit);
}

SortedJson catalog_section_json(const CatalogSection& section) {
    SortedJson out = SortedJson::object();
    out["heading"] = section.heading;
    out["startLine"] = section.start_line;
    out["endLine"] = section.end_line;
    // The key is written as null when the count is unknown, so readers find it in each section.
    // Both branches are wrapped because the conditional needs one common type.
    out["tokens"] = section.tokens ? SortedJson(*section.tokens) : SortedJson(nullptr);
    return out;
}

SortedJson catalog_file_json(const CatalogFile& file) {
    SortedJson sections = SortedJson::array();
    for (const auto& section : file.sections) sections.push_back(catalog_section_json(section));
    // The JSON library makes an object of a braced list when each element is a pair that starts
    // with a string.
    return SortedJson{{"path", file.path}, {"sections", std::move(sections)}};
}

SortedJson search_hit_json(const SearchHit& hit) {
    SortedJson out = SortedJson::object();
    out["path"] = hit.path;
    out["heading"] = hit.heading;
    out["startLine"] = hit.start_line;
    out["endLine"] = hit.end_line;
    out["rank"] = hit.rank;
    return out;
}

namespace {

// Timeout and OutputTooLarge leave the detail out of the text, so a detail passed with them shows
// up only through the stored member.
std::string error_text(SpecSourceError::Kind kind, const std::string& detail) {
    using Kind = SpecSourceError::Kind;
    switch (kind) {
    case Kind::NotFound: return "CLI executable not found: " + detail;
    case Kind::Timeout: return "CLI timed out";
    case Kind::UnsupportedCapability: return "CLI unsupported capability: " + detail;
    case Kind::Failed: return "CLI failed: " + detail;
    case Kind::InvalidJson: return "CLI returned invalid JSON: " + detail;
    case Kind::OutputTooLarge: return "CLI output too large";
    case Kind::InvalidPath: return "invalid path: " + detail;
    }
    return "CLI failed: " + detail;
}

}  // namespace

// The text is built from the members and not from the parameter, which has been moved from by
// then. Members are initialised in the order of their declaration, so kind_ and detail_ must stay
// declared before text_.
SpecSourceError::SpecSourceError(Kind kind, std::string detail)
    : kind_(kind), detail_(std::move(detail)), text_(error_text(kind_, detail_)) {}

std::string_view SpecSourceError::code() const noexcept {
    switch (kind_) {
    case Kind::NotFound: return "cli.notFound";
    case Kind::Timeout: return "cli.timeout";
    case Kind::UnsupportedCapability: return "cli.unsupportedCapability";
    case Kind::Failed: return "cli.failed";
    case Kind::InvalidJson: return "cli.invalidJson";
    case Kind::OutputTooLarge: return "cli.outputTooLarge";
    // The one code without the "cli." prefix; it equals the code read_spec_range gives for a path
    // that does not normalise.
    case Kind::InvalidPath: return "path.invalid";
    }
    return "cli.failed";
}

}  // namespace qorva::source_sessions
