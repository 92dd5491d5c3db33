/*
 * Derives a cloned project's name and root path and writes its rows from the source project's rows
 * and the translated texts. The product row goes in first, because its new id is the `product_id`
 * of the credential, website, blog and exploration rows that follow, and the job's link comes
 * last. Nothing here commits: the rows count only once the caller commits, and a throw halfway
 * leaves rows that only the caller's rollback takes away. Failures reach the caller as ApiError
 * through one wrapper around the whole copy.
 */
#include "services/clone/record_copy.hpp"

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/exploration_config.hpp"
#include "db/product_credential.hpp"
#include "db/project_clone_job.hpp"
#include "db/project_website.hpp"
#include "services/products/records/public_id.hpp"
#include "services/website/page_data.hpp"

namespace qorva {

namespace fs = std::filesystem;

namespace {

// Only `s` is lowered before the comparison, so `suffix` must already be lower case, and it must
// not be empty: "Shop_EN" matches "_en", while nothing would match "_EN".
bool ends_with_ascii_folded(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    // The cut must fall on the start of a UTF-8 character.
    const auto first = static_cast<unsigned char>(s[s.size() - suffix.size()]);
    if ((first & 0xC0) == 0x80) return false;
    return text::ascii_lower(s.substr(s.size() - suffix.size())) == suffix;
}

// Compares the paths component by component after turning backslashes into slashes, so
// "/work//docs/" equals "/work/docs". It works on the text alone: "..", links and differences in
// letter case are not resolved, and the folders need not exist.
bool same_path(std::string_view a, std::string_view b) {
    if (a == b) return true;
    const fs::path pa(text::backslashes_to_slashes(a));
    const fs::path pb(text::backslashes_to_slashes(b));
    std::vector<std::string> ca;
    std::vector<std::string> cb;
    for (const auto& c : pa) {
        // A trailing slash yields an empty last component, which would make "/a/b/" differ from
        // "/a/b".
        if (!c.empty()) ca.push_back(c.string());
    }
    for (const auto& c : pb) {
        if (!c.empty()) cb.push_back(c.string());
    }
    return ca == cb;
}

// Runs `step` and turns its failures into internal errors. ApiError is caught first and passes
// unchanged, or the "clone.notFound" thrown during the copy would lose its own status.
template <class F>
auto database_step(F&& step) {
    try {
        return step();
    } catch (const ApiError&) {
        throw;
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }
}

}  // namespace

// Removes at most one language suffix from the trimmed name, then adds the new one: "Shop_en"
// cloned to "zh-CN" becomes "Shop_zh", not "Shop_en_zh".
std::string clone_project_name(std::string_view name, std::string_view target_language) {
    const std::string_view s = trim_white_space(name);
    std::string_view base = s;
    // Both short suffixes match in any ASCII case and are three bytes long, so one cut serves
    // both. The longer forms below must match exactly.
    if (ends_with_ascii_folded(s, "_en") || ends_with_ascii_folded(s, "_zh")) {
        base = s.substr(0, s.size() - 3);
    } else if (s.size() >= 10 && s.ends_with(" (English)")) {
        base = s.substr(0, s.size() - 10);
    } else if (s.size() >= 12 && s.ends_with("\xEF\xBC\x88\xE4\xB8\xAD\xE6\x96\x87\xEF\xBC\x89")) {
        // Sizes count bytes, not characters: this suffix is 12 bytes long.
        base = s.substr(0, s.size() - 12);
    } else if (s.size() >= 10 && s.ends_with(" (Chinese)")) {
        base = s.substr(0, s.size() - 10);
    }
    // Any target other than "en" gets "_zh", so the caller must have settled the language first.
    return std::string(base) + "_" + (target_language == "en" ? "en" : "zh");
}

std::string clone_root_path(const db::ProductRow& source, const fs::path& target_docs_dir) {
    if (source.root_path && !trim_white_space(*source.root_path).empty()) {
        const std::string_view r = trim_white_space(*source.root_path);
        // A root that equals the source's docs folder does not count as its own. Reusing it would
        // set the clone's root to the docs of the project it was copied from.
        const bool same = source.docs_path && !trim_white_space(*source.docs_path).empty() &&
                          same_path(r, trim_white_space(*source.docs_path));
        if (!same) return std::string(r);
    }
    // "/work/shop/qorva-docs/en" gives "/work/shop", while "/work/docs/en" stays as it is. A
    // relative "qorva-docs/en" also stays, since nothing is known above "qorva-docs".
    fs::path root = target_docs_dir;
    const fs::path parent = target_docs_dir.parent_path();
    if (parent.filename() == "qorva-docs" && parent.has_parent_path() && parent.parent_path() != parent) {
        root = parent.parent_path();
    }
    return text::lossy(root.native());
}

db::ProductRow copy_project_records(db::Connection& connection, const db::ProductRow& source,
                                    std::string_view target_language, const fs::path& target_docs_dir,
                                    const std::string& now, std::string_view job_id,
                                    const std::optional<Json>& website,
                                    const std::vector<CopiedBlogArticle>& blog_articles) {
    return database_step([&] {
        using P = db::ProductRow;
        // A blank title falls back to the name; otherwise the clone's title would be a bare "_en"
        // or "_zh".
        const std::string title_base = trim_white_space(source.title).empty() ? source.name : source.title;
        db::RowChange<P> project;
        // Descriptive fields come from the source, but what ties it to a published site (homepage,
        // site ids, domains, last package) is emptied, so the clone does not claim the source's
        // site. It is never the default project. `deleted` stays true in the returned row too:
        // making the clone visible is left to the caller.
        project.set(&P::public_id, std::optional<std::string>(generate_public_id()))
            .set(&P::name, clone_project_name(source.name, target_language))
            .set(&P::title, clone_project_name(title_base, target_language))
            .set(&P::access_url, source.access_url)
            .set(&P::environment, source.environment)
            .set(&P::document_language, std::string(target_language))
            .set(&P::related_info_cipher, source.related_info_cipher)
            .set(&P::root_path, std::optional<std::string>(clone_root_path(source, target_docs_dir)))
            .set(&P::docs_path, std::optional<std::string>(text::lossy(target_docs_dir.native())))
            .set(&P::sdd_kind, source.sdd_kind)
            .set(&P::project_type, source.project_type)
            .set(&P::document_template, source.document_template)
            .set(&P::document_theme, source.document_theme)
            .set(&P::last_package_id, std::optional<std::int64_t>())
            .set(&P::icon_data_url, source.icon_data_url)
            .set(&P::homepage_url, std::optional<std::string>())
            .set(&P::publishing_site_id, std::optional<std::string>())
            .set(&P::published_site_id, std::optional<std::string>())
            .set(&P::published_subdomain, std::optional<std::string>())
            .set(&P::published_custom_domain, std::optional<std::string>())
            .set(&P::published_domain_preference, std::optional<std::string>())
            .set(&P::has_website, source.has_website)
            .set(&P::is_default, false)
            .set(&P::created_at, now)
            .set(&P::updated_at, now)
            .set(&P::created_by, source.created_by)
            .set(&P::updated_by, source.updated_by)
            .set(&P::disabled, false)
            .set(&P::deleted, true);
        // The row is read back because the inserts below need the id the database gave it.
        const P created = db::insert_and_fetch(connection, project);

        const auto credentials = db::select_rows<db::ProductCredentialRow>(
            connection, "WHERE product_id = ? AND deleted = 0 LIMIT 1", {source.id});
        if (!credentials.empty()) {
            using C = db::ProductCredentialRow;
            // The encrypted values and their masks are copied as stored; nothing is decrypted
            // here. With no live credential the clone simply gets none.
            const auto& from = credentials.front();
            db::RowChange<C> copy;
            copy.set(&C::product_id, created.id)
                .set(&C::username_cipher, from.username_cipher)
                .set(&C::secret_cipher, from.secret_cipher)
                .set(&C::username_mask, from.username_mask)
                .set(&C::secret_mask, from.secret_mask)
                .set(&C::created_at, now)
                .set(&C::updated_at, now)
                .set(&C::deleted, false);
            db::insert_row(connection, copy);
        }

        // Without website data no row is written, rather than an empty one.
        if (website) {
            using W = db::ProjectWebsiteRow;
            db::RowChange<W> row;
            row.set(&W::product_id, created.id)
                .set(&W::data_json, website::website_data_text(*website))
                .set(&W::created_at, now)
                .set(&W::updated_at, now)
                .set(&W::deleted, false);
            db::insert_row(connection, row);
        }

        // The texts come from the translation; status, publication time, authors and the disabled
        // flag come from the source article. A published article thus stays published with its old
        // date, though its row is created `now`.
        for (const auto& article : blog_articles) {
            using B = db::BlogArticleRow;
            db::RowChange<B> row;
            row.set(&B::product_id, created.id)
                .set(&B::title, article.translation.title)
                .set(&B::summary, article.translation.summary)
                .set(&B::content_markdown, article.translation.content_markdown)
                .set(&B::status, article.source.status)
                .set(&B::published_at, article.source.published_at)
                .set(&B::created_at, now)
                .set(&B::updated_at, now)
                .set(&B::created_by, article.source.created_by)
                .set(&B::updated_by, article.source.updated_by)
                .set(&B::disabled, article.source.disabled)
                .set(&B::deleted, false);
            db::insert_row(connection, row);
        }

        // Each live configuration is copied. Its outline node and document ids are taken over
        // unchanged, not mapped to new ones.
        const auto configs =
            db::select_rows<db::ExplorationConfigRow>(connection, "WHERE product_id = ? AND deleted = 0", {source.id});
        for (const auto& config : configs) {
            using E = db::ExplorationConfigRow;
            db::RowChange<E> row;
            row.set(&E::product_id, created.id)
                .set(&E::outline_node_id, config.outline_node_id)
                .set(&E::outline_document_id, config.outline_document_id)
                .set(&E::name, config.name)
                .set(&E::config_json, config.config_json)
                .set(&E::created_at, now)
                .set(&E::updated_at, now)
                .set(&E::deleted, false);
            db::insert_row(connection, row);
        }

        auto jobs = db::select_rows<db::ProjectCloneJobRow>(connection, "WHERE id = ?", {std::string(job_id)});
        // By now the rows above are already inserted, so the caller must roll back on this error
        // or a hidden product without a job remains.
        if (jobs.empty()) throw not_found("clone.notFound");
        using J = db::ProjectCloneJobRow;
        auto link = db::RowChange<J>::from_row(std::move(jobs.front()));
        // Once this link is committed, the clean-up of work folders no longer counts the job as
        // one that needs its staging folder.
        link.set(&J::target_product_id, std::optional<std::int64_t>(created.id)).set(&J::updated_at, now);
        db::update_row(connection, link);
        return created;
    });
}

}  // namespace qorva
