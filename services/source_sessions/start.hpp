// Opening a context session: which spec layout a product follows, which
// folder the session is confined to, and the fresh session itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "services/source_sessions/spec_records.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::source_sessions {

class ContextSessionStore;

// From the product's stored kind word first, then from its requirement paths.
std::optional<SpecSourceKind> detect_spec_source_kind(std::string_view sdd_kind,
                                                      const std::vector<std::string>& material_paths);

// The single change, capability or feature folder the paths point at, else
// the kind's top folder.
std::string default_context_scope(SpecSourceKind kind, const std::vector<std::string>& material_paths);

// Only the spec tools' own folders may be named as a scope.
bool is_allowed_context_scope(std::string_view normalised_scope);

// "ctx_" and 32 lower-case hexadecimal digits of strong randomness.
std::string new_context_session_id();

// {"session": view or null, "gaps": [...]}; throws ApiError 404
// "product.notFound", 400 "sdd.invalidScope" or "project.rootRequired".
Json start_context_session(const AppState& state, ContextSessionStore& store, std::int64_t product_id,
                           const std::optional<std::string>& scope);

}  // namespace qorva::source_sessions
