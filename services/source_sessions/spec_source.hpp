// What a context session reads its spec documents through: the tool's own
// program when the kind's variable names one, else the built-in reader.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "services/source_sessions/spec_cli.hpp"
#include "services/source_sessions/spec_records.hpp"

namespace qorva::source_sessions {

struct LocalSpecReader {
    std::filesystem::path root;
};

using SpecBackend = std::variant<SpecCliCommand, LocalSpecReader>;

// The three tool kinds behave alike: each forwards every operation unchanged
// to its backend. Operations may wait for a program up to its time-out and
// throw SpecSourceError; none changes the source.
class SpecSource {
public:
    SpecSource(SpecSourceKind kind, SpecBackend backend) : kind_(kind), backend_(std::move(backend)) {}

    SpecSourceKind kind() const noexcept { return kind_; }
    const SpecBackend& backend() const noexcept { return backend_; }

    FileCatalog list_files(const std::string& scope) const;
    std::vector<SearchHit> search(const std::string& scope, const std::string& query) const;
    RangeContent read_range(const std::string& path, std::int64_t start_line, std::int64_t end_line) const;

private:
    SpecSourceKind kind_;
    SpecBackend backend_;
};

// The program backend when the kind's variable holds a non-blank valid text,
// otherwise the local reader over `root`. Never fails.
SpecSource spec_source_for_kind(SpecSourceKind kind, const std::filesystem::path& root);

}  // namespace qorva::source_sessions
