#include "services/products/create_product.hpp"

#include <chrono>
#include <mutex>

#include "db/pool.hpp"
#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "db/with_connection.hpp"
#include "db/write_gate.hpp"
#include "project_folder/folder_lane.hpp"
#include "services/products/folders/docs_folders.hpp"
#include "services/products/folders/folder_devices.hpp"
#include "services/products/folders/language_key.hpp"
#include "services/products/folders/product_root.hpp"
#include "services/products/folders/real_folders.hpp"
#include "services/products/records/product_write.hpp"
#include "services/products/records/public_id.hpp"
#include "services/products/remote_name_check.hpp"
#include "core/text.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

template <class F>
auto with_database(const AppState& state, F&& operation) {
    return with_internal_errors([&] {
        auto connection = state.db->acquire();
        return operation(*connection);
    });
}

void ensure_name_not_taken(const AppState& state, const std::string& name) {
    const auto rows = with_database(state, [](db::Connection& connection) {
        return db::select_rows<db::ProductRow>(connection, "WHERE deleted = 0");
    });
    const auto folded = text::ascii_lower(name);
    for (const auto& row : rows) {
        const auto stored = trim_white_space(row.name);
        if (stored.size() == name.size() && text::ascii_lower(stored) == folded) {
            throw conflict("product.name.taken").with_field("name");
        }
    }
}

struct ProductRoot {
    std::optional<std::string> path;
    std::string sdd_kind;
};

ProductRoot resolve_product_root(const AppState& state, const std::optional<std::string>& root_text,
                                 std::string_view document_language) {
    if (!root_text) return {};
    auto summary = check_product_root(*root_text);
    const fs::path canonical{summary.root};
    if (canonical.filename() == "qorva-docs") {
        // A product created on a "qorva-docs" folder lives in its language folder,
        // beside the product of the other language.
        const auto language_folder = canonical / language_alternate_key_for(document_language);
        open_docs_folder(language_folder, FolderMaking::make_missing);
        summary = check_product_root(text::lossy(language_folder.native()));
    }
    // Refused before the row exists: the docs folder it is to get.
    open_docs_folder(default_docs_path(state, 0, summary.root, document_language));
    return {std::move(summary.root), std::string(sdd_kind_word(summary.kind))};
}

db::ProductRow insert_product(const AppState& state, const ProductInput& input, ProductRoot root) {
    using R = db::ProductRow;
    const std::string now = utc_now_text();
    const bool blank_title = !input.title || input.title->empty();
    db::RowChange<R> row;
    row.set(&R::public_id, std::optional<std::string>(generate_public_id()))
        .set(&R::name, input.name)
        .set(&R::title, blank_title ? input.name : *input.title)
        .set(&R::access_url, input.access_url)
        .set(&R::environment, input.environment)
        .set(&R::document_language, input.document_language)
        .set(&R::related_info_cipher, std::optional<std::string>())
        .set(&R::root_path, std::move(root.path))
        .set(&R::sdd_kind, std::move(root.sdd_kind))
        .set(&R::project_type, std::string(project_type_text(input.project_type)))
        .set(&R::document_template, input.document_template.value_or("classic"))
        .set(&R::document_theme, std::string("dark"))
        .set(&R::last_package_id, std::optional<std::int64_t>())
        .set(&R::language_alternate_url, input.language_alternate_url)
        .set(&R::has_website, input.has_website)
        .set(&R::is_default, false)
        .set(&R::created_at, now)
        .set(&R::updated_at, now);
    return with_database(state, [&](db::Connection& connection) { return db::insert_and_fetch(connection, row); });
}

// Makes the docs folder; on failure the row just inserted is removed again.
fs::path create_docs_folder(const AppState& state, const db::ProductRow& row) {
    const auto folder = default_docs_path(state, row.id, row.root_path, row.document_language);
    try {
        // A folder that does not answer in time fails the creation, and the
        // row goes: no product appears after the request gave up.
        read_in_folder_lane(folder, [folder] { open_docs_folder(folder, FolderMaking::make_missing); });
        return folder;
    } catch (...) {
        try {
            auto connection = state.db->acquire();
            connection->execute("DELETE FROM project WHERE id = ?", {row.id});
        } catch (const std::exception&) {
            // The creation fails either way; the folder error is the one reported.
        }
        throw;
    }
}

// The creation lock, taken for the checks and the insert: its holder's
// insert may wait for a database another program holds. Meanwhile the
// creations behind it are answered 503 "database.busy" as soon as that is
// seen, not after a busy time-out each on a worker of their own.
std::unique_lock<std::timed_mutex> take_creation_lock(const AppState& state) {
    using namespace std::chrono;
    const auto limit = milliseconds(state.db ? state.db->options().busy_timeout_ms : 10'000);
    const auto deadline = steady_clock::now() + limit;
    std::unique_lock lock(product_creation_lock(), std::defer_lock);
    while (!lock.try_lock_for(milliseconds(25))) {
        if (db::database_held_elsewhere() || steady_clock::now() >= deadline) {
            throw ApiError(503, "database.busy").with_retry_after(2);
        }
    }
    return lock;
}

}  // namespace

std::timed_mutex& product_creation_lock() {
    static std::timed_mutex lock;
    return lock;
}

void validate_product_name(std::string_view name) {
    bool valid = !name.empty() && is_ascii_letter(name.front());
    for (const char c : name) valid = valid && (is_ascii_letter(c) || is_ascii_digit(c) || c == '_');
    if (!valid) throw bad_request("product.name.invalid").with_field("name");
}

ProductView create_product(const AppState& state, ProductInput raw_input, NameRule name_rule) {
    const auto input = validate_product_input(std::move(raw_input));
    if (name_rule == NameRule::Check) validate_product_name(input.name);

    ensure_name_not_taken(state, input.name);
    // Neither the platform nor the folders are waited for under the creation
    // lock: a silent platform or a hung share of one creation holds no other.
    ensure_name_free_on_platform(state, input.name);
    const fs::path root_folder = input.root_path ? fs::path(*input.root_path) : state.data_root;
    auto root = read_in_folder_lane(root_folder, [state, root_path = input.root_path,
                                                  language = input.document_language] {
        return resolve_product_root(state, root_path, language);
    });

    std::unique_lock lock = take_creation_lock(state);
    // Again under the lock: another creation may have taken the name or the
    // language slot meanwhile.
    ensure_name_not_taken(state, input.name);
    check_document_language_slot(state, 0, input.document_language, root.path, std::nullopt);
    auto row = insert_product(state, input, std::move(root));
    lock.unlock();
    const auto folder = create_docs_folder(state, row);
    auto change = db::RowChange<db::ProductRow>::from_row(std::move(row));
    change.set(&db::ProductRow::docs_path, std::optional<std::string>(text::lossy(folder.native())));
    auto stored = write_product_row(state, change);
    remember_product_folders(state, stored);
    return product_view_from_model(std::move(stored));
}

}  // namespace qorva
