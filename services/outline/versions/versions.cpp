/*
 * Finds the outline documents of a docs root on disk and hands out document ids, node ids and
 * version numbers. New ids come from the larger of the counter in state.json and what a scan
 * finds, so a counter that lags behind does not lead to an id being given twice. Nothing here
 * takes a lock: callers must hold the docs root's lock from the scan until the counter is saved.
 */
#include "services/outline/versions/versions.hpp"

#include <algorithm>
#include <map>
#include <system_error>
#include <tuple>

#include "core/text.hpp"
#include "services/outline/tree/node_rules.hpp"
#include "services/outline/tree/node_tree.hpp"

namespace qorva::outline {
namespace fs = std::filesystem;
using docs_store::load_store_state;
using docs_store::parse_signed_decimal;
using docs_store::save_store_state;

namespace {

// Every directory entry name that reads as a number, grouped by the number.
std::map<std::int64_t, std::vector<std::string>> numbered_entries(const fs::path& folder) {
    std::map<std::int64_t, std::vector<std::string>> out;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    // A folder that is missing or cannot be opened counts as empty; an error later on keeps the
    // entries read so far.
    if (error) return out;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        auto name = it->path().filename().string();
        if (!is_valid_utf8(name)) continue;
        if (const auto number = parse_signed_decimal(name)) out[*number].push_back(std::move(name));
    }
    return out;
}

// "12.md" and "12.assets" both give 12; a name without a dot, or whose only
// dot comes first, is taken whole.
std::optional<std::int64_t> chapter_entry_number(const std::string& name) {
    if (!is_valid_utf8(name)) return std::nullopt;
    const auto dot = name.rfind('.');
    const auto stem = (dot == std::string::npos || dot == 0) ? std::string_view(name) : std::string_view(name).substr(0, dot);
    return parse_signed_decimal(stem);
}

// Takes the highest of three sources. With a counter of 5, a highest sidebar id of 9 and a chapter
// "12.md", the result is 13. Chapters count by themselves, so one whose node is gone from the
// outlines still keeps its number from being reused.
std::int64_t scan_next_node_id(const ProjectDocsPaths& paths) {
    std::int64_t next = std::max<std::int64_t>(load_store_state(paths).next_node_id, 1);
    for (const auto& listed : list_outline_documents(paths)) {
        for (const auto id : docs_store::read_sidebar_node_ids(listed.folder)) next = std::max(next, checked_next(id));
    }
    std::error_code error;
    fs::directory_iterator it(paths.root / "chapters", error);
    if (!error) {
        for (const fs::directory_iterator end; it != end; it.increment(error)) {
            if (error) break;
            if (const auto number = chapter_entry_number(it->path().filename().string())) {
                next = std::max(next, checked_next(*number));
            }
        }
    }
    return next;
}

}  // namespace

std::optional<DocumentMeta> read_document_meta(const fs::path& folder) {
    const auto readme = docs_store::read_utf8_file(folder / "README.md");
    if (!readme) return std::nullopt;
    return docs_store::parse_embedded_meta<DocumentMeta>(*readme, docs_store::kDocumentMetaMarker);
}

std::vector<ListedDocument> list_outline_documents(const ProjectDocsPaths& paths) {
    std::vector<ListedDocument> out;
    IdSet listed;
    // The current document goes first, so a stored folder with the same id is passed over below.
    if (auto current = read_document_meta(paths.root)) {
        listed.insert(current->id);
        out.push_back({std::move(*current), paths.root, true});
    }
    const auto versions = docs_store::docs_history_dir(paths) / "versions";
    for (auto& [number, names] : numbered_entries(versions)) {
        if (listed.contains(number)) continue;
        const auto canonical = std::to_string(number);
        // Several names may read as one number. False sorts before true, so the plain spelling is
        // tried first and the rest by name, whatever order the directory gave.
        std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
            return std::make_tuple(a != canonical, a) < std::make_tuple(b != canonical, b);
        });
        for (const auto& name : names) {
            auto meta = read_document_meta(versions / name);
            // The folder name and the id in its README must agree: a folder "7" whose README says
            // 8 is ignored and the next spelling is tried.
            if (!meta || meta->id != number) continue;
            listed.insert(number);
            out.push_back({std::move(*meta), versions / name, false});
            break;
        }
    }
    // Oldest first; documents created at the same moment are ordered by id.
    std::stable_sort(out.begin(), out.end(), [](const ListedDocument& a, const ListedDocument& b) {
        return std::tie(a.meta.created_at, a.meta.id) < std::tie(b.meta.created_at, b.meta.id);
    });
    return out;
}

// Looks without recording, so two calls in a row can give the same id.
std::int64_t next_outline_document_id(const ProjectDocsPaths& paths) {
    std::int64_t next = std::max<std::int64_t>(load_store_state(paths).next_document_id, 1);
    for (const auto& listed : list_outline_documents(paths)) next = std::max(next, checked_next(listed.meta.id));
    return next;
}

std::int64_t allocate_outline_document_id(const ProjectDocsPaths& paths) {
    auto state = load_store_state(paths);
    // With a counter of 4 and a highest listed id of 9, this gives 10 and the counter becomes 11.
    // It is saved before the id is returned, so an id whose document is not stored later is
    // skipped.
    const auto id = std::max({next_outline_document_id(paths), state.next_document_id, std::int64_t{1}});
    state.next_document_id = checked_next(id);
    save_store_state(paths, state);
    return id;
}

// Counts the current document and the stored ones of this product; versions 2 and 5 give 6, and no
// document gives 1.
std::int64_t next_outline_version_number(const ProjectDocsPaths& paths, std::int64_t product_id) {
    std::optional<std::int64_t> highest;
    for (const auto& listed : list_outline_documents(paths)) {
        if (listed.meta.product_id != product_id) continue;
        if (!highest || listed.meta.version > *highest) highest = listed.meta.version;
    }
    return highest ? saturating_next(*highest) : 1;
}

// The disk is scanned once, here; later ids are counted up in memory, so another allocator started
// before commit could hand out the same ones.
NodeIdAllocator::NodeIdAllocator(const ProjectDocsPaths& paths) : paths_(paths), next_(scan_next_node_id(paths)) {}

std::int64_t NodeIdAllocator::take() {
    const auto id = next_;
    // The id after it must exist, or state.json could not record a free one.
    next_ = checked_next(id);
    taken_ = true;
    // A take after a commit makes the next commit write again.
    committed_ = false;
    return id;
}

void NodeIdAllocator::commit() {
    if (!taken_ || committed_) return;
    // Loaded afresh, so a document id recorded since the scan is not overwritten with an older
    // counter. Without a take there is nothing to record and the file is left alone.
    auto state = load_store_state(paths_);
    state.next_node_id = next_;
    save_store_state(paths_, state);
    committed_ = true;
}

// Scans the disk and writes state.json on each call; for many nodes, one shared allocator does
// both once.
std::int64_t allocate_outline_node_id(const ProjectDocsPaths& paths) {
    NodeIdAllocator allocator(paths);
    const auto id = allocator.take();
    allocator.commit();
    return id;
}

}  // namespace qorva::outline
