#include "services/chapters/context/chapter_context.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "db/evidence_asset.hpp"
#include "db/exploration_step.hpp"
#include "db/pool.hpp"
#include "core/app_state.hpp"
#include "core/atomic_file.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "services/chapters/context/outline_text.hpp"
#include "services/requirements/requirement_items.hpp"
#include "services/docs_store/layout.hpp"
#include "db/with_connection.hpp"
#include "services/products/records/find_product.hpp"
#include "core/text.hpp"

namespace qorva::chapters {
namespace fs = std::filesystem;
namespace {

using docs_store::OutlineNode;

std::string outline_path_of(const OutlineNode& node, const std::vector<OutlineNode>& nodes) {
    std::unordered_map<std::int64_t, const OutlineNode*> index;
    for (const auto& each : nodes) index.emplace(each.id, &each);
    std::vector<std::string_view> titles{node.title};
    std::unordered_set<std::int64_t> looked_up;
    auto parent = node.parent_id;
    while (parent && !index.empty() && looked_up.insert(*parent).second) {
        const auto found = index.find(*parent);
        if (found == index.end()) break;
        titles.push_back(found->second->title);
        parent = found->second->parent_id;
    }
    std::string path;
    for (auto it = titles.rbegin(); it != titles.rend(); ++it) {
        if (!path.empty()) path += " / ";
        path += *it;
    }
    return path;
}

std::vector<std::int64_t> linked_requirement_ids(const OutlineNode& node) {
    try {
        return json_array_as<std::int64_t>(parse_json_strict(node.source_refs), "sourceRefs");
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<RelatedRequirement> related_requirements(const AppState& state, const db::ProductRow& product,
                                                     const OutlineNode& node) {
    const auto linked = linked_requirement_ids(node);
    if (linked.empty()) return {};
    // Read again: the product may have been removed or re-rooted meanwhile.
    const auto current = find_product(state, product.id);
    if (!current.root_path || trim_white_space(*current.root_path).empty()) return {};
    // The stored text, untouched, is scanned and enters every item id.
    std::vector<ProjectDocumentSection> sections;
    try {
        sections = spawn_requirement_scan(state, *current.root_path).get();
    } catch (const std::exception& error) {
        throw internal_error_from(error);
    }
    return select_linked_requirements(describe_requirement_source(current, *current.root_path, sections), linked);
}

std::string base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

// Only plain names: no root, no drive, no "." or ".." and no empty step.
bool is_plain_relative_path(std::string_view text) {
    if (text.empty() || text::starts_with_drive(text)) return false;
    const fs::path path(text);
    if (path.has_root_path()) return false;
    for (const auto& part : text::split_keeping_empty(text, "/\\")) {
        if (part.empty() || part == "." || part == "..") return false;
    }
    return true;
}

// Inside by whole path components, so "/rec-evil" is not inside "/rec".
bool is_inside(const fs::path& folder, const fs::path& candidate) {
    auto f = folder.begin();
    auto c = candidate.begin();
    for (; f != folder.end(); ++f, ++c) {
        if (c == candidate.end() || *f != *c) return false;
    }
    return c != candidate.end();
}

struct Screenshot {
    fs::path file;
    std::string bytes;
};

// The screenshot's real path and bytes, or none when it is not a regular
// file inside the recording folder, is over the image limit or cannot be read.
std::optional<Screenshot> read_screenshot(const fs::path& folder, std::string_view relative) {
    if (!is_plain_relative_path(relative)) return std::nullopt;
    std::error_code ec;
    const auto root = fs::canonical(folder, ec);
    if (ec) return std::nullopt;
    const auto file = fs::canonical(folder / fs::path(relative), ec);
    if (ec || !is_inside(root, file)) return std::nullopt;
    if (!fs::is_regular_file(file, ec) || ec) return std::nullopt;
    const auto size = fs::file_size(file, ec);
    if (ec || size > kMaxChapterImageBytes) return std::nullopt;
    try {
        auto bytes = read_file_bytes(file);
        if (bytes.size() > kMaxChapterImageBytes) return std::nullopt;
        return Screenshot{file, std::move(bytes)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string payload_text(const Json& payload) {
    try {
        return to_sorted_json_text(payload);
    } catch (const std::exception&) {
        return "{}";
    }
}

struct KeptEvent {
    const docs_store::ManifestEvent* event;
    std::string payload;
};

std::string page_of(const docs_store::ManifestEvidence& entry, const std::vector<KeptEvent>& events) {
    if (!entry.event_sequence) return "recording start";
    const KeptEvent* match = nullptr;
    for (const auto& kept : events) {
        if (kept.event->sequence == *entry.event_sequence) match = &kept;
    }
    if (match == nullptr) return "recording start";
    try {
        const Json payload = parse_json_strict(match->payload);
        if (payload.is_object()) {
            const auto path = payload.find("path");
            if (path != payload.end() && path->is_string()) return path->get<std::string>();
        }
    } catch (const std::exception&) {
    }
    return "recording start";
}

void append_recording_block(const AppState& state, const db::ProductRow& product, std::string_view recording_id,
                            ChapterContext& context) {
    const auto manifest = read_recording_manifest(state.data_root, product.id, recording_id);
    std::vector<KeptEvent> events;
    if (manifest) {
        for (const auto& event : manifest->events) {
            if (event.kind != "scroll") events.push_back({&event, payload_text(event.payload)});
        }
        std::stable_sort(events.begin(), events.end(), [](const KeptEvent& a, const KeptEvent& b) {
            return a.event->sequence < b.event->sequence;
        });
    }
    auto& text = context.text;
    text += "\nBrowser recording\n";
    if (events.empty()) text += "The recording contains no events.\n";
    for (const auto& kept : events) {
        text += "- " + std::to_string(kept.event->relative_ms) + "ms " + kept.event->kind + ": " + kept.payload + "\n";
    }
    context.recorded_event_count = static_cast<std::int64_t>(events.size());
    if (!manifest) return;

    const auto folder = docs_store::recording_bundle_paths(state.data_root, product.id, recording_id);
    std::size_t not_attached = 0;
    for (const auto& entry : manifest->evidence) {
        if (context.images.size() >= kMaxChapterImages) {
            ++not_attached;
            continue;
        }
        const auto page = page_of(entry, events);
        auto screenshot = read_screenshot(folder, entry.relative_path);
        if (!screenshot) {
            ++not_attached;
            continue;
        }
        ChapterImage image;
        image.name = "qorva-shot-" + std::to_string(context.images.size() + 1);
        image.data_url = "data:" + std::string(media_type_for_path(fs::path(entry.relative_path))) + ";base64," +
                         base64(screenshot->bytes);
        image.file_path = std::move(screenshot->file);
        text += "- screenshot " + image.name + ": " + page + " (" + std::to_string(entry.bytes) + " bytes)\n";
        context.images.push_back(std::move(image));
    }
    if (not_attached > 0) {
        text += "- " + std::to_string(not_attached) + " additional screenshots are not attached to this request.\n";
    }
}

}  // namespace

std::string_view media_type_for_path(const fs::path& path) {
    static const std::map<std::string, std::string_view, std::less<>> kTypes = {
        {"png", "image/png"},   {"jpg", "image/jpeg"},    {"jpeg", "image/jpeg"},    {"gif", "image/gif"},
        {"webp", "image/webp"}, {"bmp", "image/bmp"},     {"svg", "image/svg+xml"},  {"avif", "image/avif"},
        {"ico", "image/x-icon"}, {"tif", "image/tiff"},   {"tiff", "image/tiff"},
    };
    const auto extension = path.extension().string();
    if (extension.size() < 2 || !is_valid_utf8(extension)) return "application/octet-stream";
    const auto found = kTypes.find(text::ascii_lower(std::string_view(extension).substr(1)));
    return found == kTypes.end() ? std::string_view("application/octet-stream") : found->second;
}

std::optional<docs_store::RecordingManifest> read_recording_manifest(const fs::path& data_root,
                                                                     std::int64_t product_id,
                                                                     std::string_view recording_session_id) {
    const auto file = docs_store::recording_bundle_paths(data_root, product_id, recording_session_id) / "recording.json";
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file, ec))) {
        if (!ec || ec == std::errc::no_such_file_or_directory) return std::nullopt;
        throw internal_error_from(ec.message());
    }
    try {
        return docs_store::recording_manifest_from_text(read_file_bytes(file));
    } catch (const std::exception& error) {
        throw internal_error_from(error);
    }
}

ChapterContext build_chapter_context(const AppState& state, const db::ProductRow& product, const OutlineNode& node,
                                     const docs_store::ChapterRecord& chapter) {
    ChapterContext context;
    const auto paths = docs_store::resolve_project_docs_paths(state, product);
    const auto outline = docs_store::load_docs_outline(paths.root);
    const std::vector<OutlineNode> no_nodes;
    const auto& nodes = outline ? outline->nodes : no_nodes;
    context.outline_path = outline_path_of(node, nodes);
    context.outline_tree = render_context_outline(nodes, node.id);
    context.node_kind = node.kind;
    context.requirements = related_requirements(state, product, node);

    const auto [steps, evidence] = with_connection(state, [&](db::Connection& connection) {
        auto steps = db::select_rows<db::ExplorationStepRow>(
            connection, "WHERE node_id = ? AND deleted = 0 ORDER BY plan_index", {node.id});
        std::vector<db::EvidenceAssetRow> evidence;
        if (!steps.empty()) {
            evidence = db::select_rows<db::EvidenceAssetRow>(
                connection,
                "WHERE deleted = 0 AND step_id IN "
                "(SELECT id FROM exploration_step WHERE node_id = ? AND deleted = 0) ORDER BY id",
                {node.id});
        }
        return std::pair(std::move(steps), std::move(evidence));
    });

    auto& text = context.text;
    text += "Product context\n";
    text += "Name: " + product.name + "\n";
    text += "URL: ";
    if (!trim_white_space(product.access_url).empty()) {
        text += product.access_url;
    } else if (product.homepage_url) {
        text += *product.homepage_url;
    }
    text += "\n";
    text += "Environment: " + product.environment + "\n";
    text += "Document language: " + product.document_language + "\n";
    text += "Outline path: " + context.outline_path + "\n";
    text += "Chapter title: " + node.title + "\n";
    if (node.summary) text += "Node summary: " + *node.summary + "\n";
    if (chapter.exploration_goal || node.exploration_goal) {
        text += "Exploration goal: " + (chapter.exploration_goal ? *chapter.exploration_goal : *node.exploration_goal) +
                "\n";
    }
    if (chapter.instruction) text += "User instruction: " + *chapter.instruction + "\n";
    const auto product_block = trim_white_space(text);
    context.product_context = text.substr(0, static_cast<std::size_t>(product_block.data() - text.data()) + product_block.size());

    text += "\nExploration evidence\n";
    std::unordered_map<std::int64_t, const std::string*> status_of;
    for (const auto& step : steps) {
        status_of.emplace(step.id, &step.status);
        text += "- step " + std::to_string(step.plan_index + 1) + ": " + step.title + " (" + step.status + ")";
        if (step.error_message) text += ": " + *step.error_message;
        text += "\n";
    }
    if (steps.empty()) text += "No exploration steps have been recorded for this node.\n";
    for (const auto& asset : evidence) {
        const auto found = status_of.find(asset.step_id);
        const std::string& status = found == status_of.end() ? std::string("unknown") : *found->second;
        text += "- evidence " + std::to_string(asset.id) + ": " + asset.relative_path + " (" + status + ", " +
                std::to_string(asset.byte_size) + " bytes)\n";
    }

    if (chapter.recording_session_id) append_recording_block(state, product, *chapter.recording_session_id, context);

    if (!steps.empty()) {
        context.last_step = steps.back().title;
    } else if (chapter.recording_session_id) {
        context.last_step = "浏览器录制";
    }
    context.summary = context.outline_path + " · " + std::to_string(context.requirements.size()) + " 条需求 · " +
                      std::to_string(steps.size()) + " 个探索步骤";
    return context;
}

}  // namespace qorva::chapters
