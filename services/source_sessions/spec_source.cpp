/*
 * Picks where a session's spec documents come from and forwards each operation there. The choice
 * is made once, when the SpecSource is built, and is held in a variant; list_files, search and
 * read_range then visit that variant and call either the cli_ or the local_ function with their
 * arguments unchanged.
 */
#include "services/source_sessions/spec_source.hpp"

#include <cstdlib>

#include "core/text.hpp"
#include "services/source_sessions/local_spec_reader.hpp"

namespace qorva::source_sessions {
namespace {

// Merges several lambdas into one visitor. std::visit must accept each alternative of SpecBackend,
// so a new backend does not compile until the three visits below handle it.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

SpecSource spec_source_for_kind(SpecSourceKind kind, const std::filesystem::path& root) {
    const char* value = std::getenv(std::string(spec_source_kind_env(kind)).c_str());
    // The null test must come first, since the other two read the text. A variable that is set but
    // blank counts as unset and selects the local reader.
    if (value != nullptr && is_valid_utf8(value) && !trim_white_space(value).empty()) {
        return SpecSource(kind, spec_cli_command(kind, root));
    }
    return SpecSource(kind, LocalSpecReader{root});
}

FileCatalog SpecSource::list_files(const std::string& scope) const {
    return std::visit(Overloaded{[&](const SpecCliCommand& command) { return cli_list_files(command, scope); },
                                 [&](const LocalSpecReader& local) { return local_list_spec_files(local.root, scope); }},
                      backend_);
}

std::vector<SearchHit> SpecSource::search(const std::string& scope, const std::string& query) const {
    return std::visit(
        Overloaded{[&](const SpecCliCommand& command) { return cli_search(command, scope, query); },
                   [&](const LocalSpecReader& local) { return local_search_spec(local.root, scope, query); }},
        backend_);
}

RangeContent SpecSource::read_range(const std::string& path, std::int64_t start_line, std::int64_t end_line) const {
    return std::visit(Overloaded{[&](const SpecCliCommand& command) {
                                     return cli_read_range(command, path, start_line, end_line);
                                 },
                                 [&](const LocalSpecReader& local) {
                                     return local_read_spec_range(local.root, path, start_line, end_line);
                                 }},
                      backend_);
}

}  // namespace qorva::source_sessions
