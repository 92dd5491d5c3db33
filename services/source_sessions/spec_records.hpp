// What every spec source answers: the three tool kinds, the catalog, search
// and range records (read leniently from a program's JSON, written for the
// session tools) and the one error of a spec source operation.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.hpp"

namespace qorva::source_sessions {

// Objects the session tools hand out keep their members in key order.
using SortedJson = nlohmann::json;

enum class SpecSourceKind { Tarvo, SpecKit, OpenSpec };

// "tarvo", "speckit", "openspec".
std::string_view spec_source_kind_name(SpecSourceKind kind);
// "QORVA_TARVO_CLI", "QORVA_SPECKIT_CLI", "QORVA_OPENSPEC_CLI".
std::string_view spec_source_kind_env(SpecSourceKind kind);
// The program run when the variable names none: the kind's name.
std::string_view spec_source_kind_program(SpecSourceKind kind);

struct CatalogSection {
    std::string heading;
    std::int64_t start_line = 0;
    std::int64_t end_line = 0;
    std::optional<std::uint64_t> tokens;
};

struct CatalogFile {
    std::string path;
    std::vector<CatalogSection> sections;
};

struct FileCatalog {
    std::string scope;
    std::vector<CatalogFile> files;
};

struct SearchHit {
    std::string path;
    std::string heading;
    std::int64_t start_line = 0;
    std::int64_t end_line = 0;
    double rank = 0;
};

struct RangeContent {
    std::string path;
    std::int64_t start_line = 0;
    std::int64_t end_line = 0;
    std::string content;
    bool truncated = false;
    std::optional<std::int64_t> next_start_line;
    std::optional<std::uint64_t> tokens;
};

// A record that does not read from a JSON value; the text names the problem.
class SpecRecordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Each reads an object by member names (line numbers also in snake case) or
// an array by position; unknown members are ignored. Throw SpecRecordError.
FileCatalog read_file_catalog(const Json& value);
CatalogFile read_catalog_file(const Json& value);
CatalogSection read_catalog_section(const Json& value);
SearchHit read_search_hit(const Json& value);
RangeContent read_range_content(const Json& value);
std::vector<CatalogFile> read_catalog_files(const Json& value);
std::vector<SearchHit> read_search_hits(const Json& value);

SortedJson catalog_section_json(const CatalogSection& section);
SortedJson catalog_file_json(const CatalogFile& file);
SortedJson search_hit_json(const SearchHit& hit);

// The failure of any spec source operation.
class SpecSourceError : public std::exception {
public:
    enum class Kind { NotFound, Timeout, UnsupportedCapability, Failed, InvalidJson, OutputTooLarge, InvalidPath };

    SpecSourceError(Kind kind, std::string detail = {});

    Kind kind() const noexcept { return kind_; }
    const std::string& detail() const noexcept { return detail_; }
    // "cli.notFound", "cli.timeout", … "path.invalid".
    std::string_view code() const noexcept;
    // "CLI executable not found: <detail>", "CLI timed out", …
    const std::string& text() const noexcept { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    Kind kind_;
    std::string detail_;
    std::string text_;
};

}  // namespace qorva::source_sessions
