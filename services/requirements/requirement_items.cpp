#include "services/requirements/requirement_items.hpp"

#include <array>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <functional>
#include <memory>

#include "db/pool.hpp"
#include "db/row.hpp"
#include "core/app_state.hpp"
#include "core/error.hpp"
#include "db/with_connection.hpp"
#include "project_folder/evidence_files.hpp"
#include "project_folder/folder_lane.hpp"
#include "project_folder/project_documents.hpp"
#include "core/sha256.hpp"
#include "core/task_executor.hpp"
#include "core/text.hpp"
#include "services/products/folders/real_folders.hpp"

namespace qorva {
namespace {

constexpr std::array<std::string_view, 5> kKindNames = {"baseline", "capability", "feature", "change", "document"};

}  // namespace

std::optional<SddKind> parse_sdd_kind(std::string_view text) {
    const std::string word = text::ascii_lower(trim_white_space(text));
    if (word == "tarvo") return SddKind::Tarvo;
    if (word == "speckit" || word == "spec-kit") return SddKind::SpecKit;
    if (word == "openspec") return SddKind::OpenSpec;
    if (word == "superpowers") return SddKind::Superpowers;
    return std::nullopt;
}

std::int64_t stable_requirement_id(std::string_view label, const std::vector<std::string>& parts) {
    Sha256 hash;
    hash.update(label);
    for (const auto& part : parts) hash.update(std::string_view("\0", 1)).update(part);
    const auto digest = hash.finish();
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) value = (value << 8) | digest[i];
    value &= 0x7FFF'FFFF'FFFF'FFFFull;
    return value == 0 ? 1 : static_cast<std::int64_t>(value);
}

std::string requirement_content_hash(std::string_view title, std::string_view body, std::string_view source_path) {
    std::string joined;
    joined.reserve(title.size() + body.size() + source_path.size() + 2);
    joined.append(title).push_back('\0');
    joined.append(body).push_back('\0');
    joined.append(source_path);
    return sha256_hex(joined);
}

RequirementItem requirement_item_from_section(const ProjectDocumentSection& section, std::optional<SddKind> kind,
                                              const db::ProductRow& row, std::string_view source_label) {
    // The classifier takes "no kind" as the plain-document layout.
    const SpecSourceGroup group = classify_spec_source_path(section.source_path, kind.value_or(SddKind::Common));
    const std::string kind_name(kKindNames[static_cast<std::size_t>(group.kind)]);
    RequirementItem item;
    item.id = stable_requirement_id("qorva.requirement.v1", {std::to_string(row.id), std::string(source_label),
                                                             section.source_path, std::to_string(section.section_index)});
    item.product_id = row.id;
    item.product_name = row.name;
    item.title = section.title;
    item.body = section.body;
    item.source_path = section.source_path;
    item.section_index = section.section_index;
    item.line_start = section.line_start;
    item.line_end = section.line_end;
    item.replaced = section.replaced;
    item.source_url = section.source_url;
    item.updated_at = row.updated_at;
    item.content_hash = requirement_content_hash(section.title, section.body, section.source_path);
    item.group_key = group.key;
    item.group_title = group.label;
    item.kind = kind_name;
    item.group_order = group.order;
    item.scope_key = group.key;
    if (group.change) {
        const auto& scope = *group.change;
        item.scope_name = scope.key;
        item.scope_label = scope.label;
        item.scope_kind = std::string(scope.kind_word());
        item.scope_order = scope.order;
        if (group.capability) {
            item.scope_id = stable_requirement_id(
                "qorva.requirement-scope.v1", {std::to_string(row.id), std::string(source_label),
                                               std::string(scope.kind_word()), scope.key, kind_name, *group.capability});
            item.scope_key = scope.is_change ? "change:" + scope.key + ":" + *group.capability
                                             : "baseline:" + *group.capability;
        }
    }
    return item;
}

std::vector<RequirementItem> describe_requirement_source(const db::ProductRow& row, std::string_view folder,
                                                         const std::vector<ProjectDocumentSection>& sections) {
    auto kind = parse_sdd_kind(row.sdd_kind);
    if (!kind) {
        std::vector<std::string> paths;
        paths.reserve(sections.size());
        for (const auto& section : sections) paths.push_back(section.source_path);
        kind = classify_spec_path(paths);
    }
    const std::string label = "sdd-directory:project:" + std::string(folder);
    std::vector<RequirementItem> items;
    items.reserve(sections.size());
    for (const auto& section : sections) items.push_back(requirement_item_from_section(section, kind, row, label));
    return items;
}

namespace {

// One document's extraction may take its time on a large file; the folder
// is given up only when nothing of it has answered for this long.
constexpr std::chrono::milliseconds kMaterialQuietLimit{120'000};

// The material of the folder, read on a thread of the lane of the folder's
// file system: a share that stops answering holds that lane's few threads,
// never one more per request, and the caller gives it up with 504
// "docs.folderNotAnswering" once it has gone quiet. The lane is found from
// the path and the mount table, so the caller never waits on the folder
// itself (an open of a folder on a hung share does not return).
ProjectMaterial read_material_in_lane(const AppState& state, const std::string& folder) {
    auto& cache = requirement_document_cache(state);
    const FolderLaneWait wait{
        .threads = kFolderLaneThreads,
        .answer_limit = std::nullopt,
        .quiet_limit = folder_quiet_limit(kMaterialQuietLimit),
        .stopped = {},
        .not_answering = [](std::string_view why) {
            return ApiError(504, "docs.folderNotAnswering").with_reason(why).with_retry_after(5);
        },
        .folder = folder,
    };
    // The lane's thread may outlive this call: it holds copies of its own
    // (the cache lives as long as the server's state). It reads the bytes;
    // their texts are taken on the parse pool, outside the lane.
    const auto taken = std::make_shared<TakenProjectMaterial>();
    run_in_file_system_lane(folder_lane_key(std::filesystem::path(folder)), wait,
                            [folder, taken, &cache](const std::shared_ptr<FolderWatch>& watch) {
                                *taken = take_project_material(folder, &cache,
                                                               [&](std::size_t, std::size_t) { watch->answered(); });
                            });
    return parse_project_material(std::move(*taken), &cache);
}

}  // namespace

std::future<std::vector<ProjectDocumentSection>> spawn_requirement_scan(const AppState& state, std::string folder) {
    // Deferred: read when the caller asks for it, in the folder's lane, so
    // no thread is started per request.
    return std::async(std::launch::deferred, [&state, folder = std::move(folder)] {
        return std::move(read_material_in_lane(state, folder).sections);
    });
}

namespace {

// One reading of a folder's material under way, which the requests of the
// folder share: its bytes are read in the folder's lane, its texts taken on
// the parse pool, as a background task that no request holds.
struct MaterialReading {
    std::mutex mutex;
    std::condition_variable changed;
    MaterialProgress progress;
    bool done = false;
    std::chrono::steady_clock::time_point finished;
    ProjectMaterial material;
    std::exception_ptr failure;
    // The lane work's watch once it runs: whether the folder answers
    // anything yet, before its walk is done.
    std::shared_ptr<const FolderWatch> watch;
    std::chrono::steady_clock::time_point watched_from;
    // A caller's patience counts from here: one that asks again while the
    // reading goes on is answered at once, and holds its lane no longer.
    const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

    // The folder's bytes are all read: what is left is the processor's.
    bool parsing = false;
    // A caller was told how far the reading was and left before its end: the
    // ended reading is kept for its next ask. A reading every caller had at
    // its end is the folder as it was: the next ask reads it again. One that
    // failed (a folder that does not answer) answers the next ask too: a new
    // reading would only wait on the same folder beside the one given up.
    bool owed = false;

    // Whether the reading goes on: its texts are being taken, or the folder
    // has just answered (a caller looks often enough to see each answer of
    // a share that takes a second a call). A folder that answered once (from
    // what the kernel kept) and fell silent is waited for until its quiet
    // limit.
    bool answering() const {
        constexpr std::chrono::milliseconds kJust{200};
        if (parsing) return true;
        if (!watch || watch->last_answer() <= watched_from) return false;
        return std::chrono::steady_clock::now() - watch->last_answer() < kJust;
    }

    void tell(const std::function<void(MaterialProgress&)>& change) {
        {
            std::lock_guard lock(mutex);
            change(progress);
        }
        changed.notify_all();
    }
};

// The readings under way, by folder: the feature's slot of the state.
struct MaterialReadings {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<MaterialReading>> by_folder;
};

void read_material(const AppState& state, const std::string& folder, const std::shared_ptr<MaterialReading>& reading) {
    auto* cache = &requirement_document_cache(state);
    try {
        const FolderLaneWait wait{
            // As an export's copy: a reading runs long without a request,
            // and the lane's last threads are kept for the requests' reads.
            .threads = kFolderLaneThreads,
            .answer_limit = std::nullopt,
            // Counted from the folder's last answer: a slow share, or a
            // large first reading, goes on as long as it answers.
            .quiet_limit = folder_answer_limit(),
            .stopped = {},
            .not_answering = [](std::string_view) {
                return ApiError(504, "project.folderNotAnswering").with_retry_after(5);
            },
            .folder = folder,
        };
        // The lane's thread may outlive this call: it holds copies of its own.
        const auto taken = std::make_shared<TakenProjectMaterial>();
        run_in_file_system_lane(folder_lane_key(std::filesystem::path(folder)), wait,
                                [folder, taken, reading, cache](const std::shared_ptr<FolderWatch>& watch) {
                                    {
                                        std::lock_guard lock(reading->mutex);
                                        reading->watched_from = watch->last_answer();
                                        reading->watch = watch;
                                    }
                                    *taken = take_project_material(
                                        folder, cache, [&](std::size_t documents, std::size_t read) {
                                            watch->answered();
                                            reading->tell([&](MaterialProgress& progress) {
                                                progress.listed = true;
                                                progress.documents = documents;
                                                progress.read = read;
                                            });
                                        });
                                });
        {
            std::lock_guard lock(reading->mutex);
            reading->parsing = true;
        }
        auto material = parse_project_material(std::move(*taken), cache, [&](std::size_t parsed) {
            reading->tell([&](MaterialProgress& progress) { progress.parsed = parsed; });
        });
        std::lock_guard lock(reading->mutex);
        reading->material = std::move(material);
        reading->done = true;
    } catch (...) {
        std::lock_guard lock(reading->mutex);
        reading->failure = std::current_exception();
        reading->done = true;
    }
    // Kept for the next ask of the folder when a caller was told how far
    // the reading was and asks again, which takes it; past a short while,
    // or when no caller is owed it, it is read anew.
    {
        std::lock_guard lock(reading->mutex);
        reading->finished = std::chrono::steady_clock::now();
    }
    reading->changed.notify_all();
}

// The material of `folder`, or how far its reading is once the folder has
// answered and `patience` has passed since the reading began (never,
// without one). A folder that
// answers nothing for its quiet limit throws 504 "project.folderNotAnswering".
std::pair<std::optional<ProjectMaterial>, MaterialProgress> material_of(
    const AppState& state, const std::string& folder, std::optional<std::chrono::milliseconds> patience) {
    std::shared_ptr<MaterialReading> reading;
    bool start = false;
    {
        auto& readings = make_feature_state<MaterialReadings>(state);
        std::lock_guard lock(readings.mutex);
        // Readings ended a while ago that nobody took are let go.
        constexpr std::chrono::seconds kKeptFor{30};
        const auto now = std::chrono::steady_clock::now();
        for (auto it = readings.by_folder.begin(); it != readings.by_folder.end();) {
            std::lock_guard ended(it->second->mutex);
            if (it->second->done && now - it->second->finished > kKeptFor) it = readings.by_folder.erase(it);
            else ++it;
        }
        auto& slot = readings.by_folder[folder];
        if (slot) {
            std::lock_guard ended(slot->mutex);
            if (slot->done && !slot->owed && !slot->failure) slot.reset();
        }
        if (!slot) {
            slot = std::make_shared<MaterialReading>();
            start = true;
        }
        reading = slot;
        // An ended reading owed to a caller serves this one ask; the next
        // reads the folder again.
        std::lock_guard ended(reading->mutex);
        if (reading->done) readings.by_folder.erase(folder);
    }
    if (start && !post_background(state, [&state, folder, reading] { read_material(state, folder, reading); })) {
        read_material(state, folder, reading);  // no background: the caller reads it
    }
    const auto from = reading->started;
    std::unique_lock lock(reading->mutex);
    for (;;) {
        if (reading->done) {
            reading->owed = false;
            if (reading->failure) std::rethrow_exception(reading->failure);
            return {reading->material, reading->progress};
        }
        if (patience && reading->answering() && std::chrono::steady_clock::now() - from >= *patience) {
            reading->owed = true;
            return {std::nullopt, reading->progress};
        }
        reading->changed.wait_for(lock, std::chrono::milliseconds(50));
    }
}

std::optional<db::ProductRow> live_product(const AppState& state, std::int64_t product_id) {
    auto row = with_internal_errors([&] {
        auto connection = state.db->acquire();
        auto rows = db::select_rows<db::ProductRow>(*connection, "WHERE id = ? AND deleted = 0", {product_id});
        if (rows.empty()) throw not_found("product.notFound");
        return std::move(rows.front());
    });
    if (!row.root_path || trim_white_space(*row.root_path).empty()) return std::nullopt;
    return row;
}

}  // namespace

RequirementMaterialReading read_product_requirement_material(const AppState& state, std::int64_t product_id,
                                                             std::optional<std::chrono::milliseconds> patience) {
    const auto row = live_product(state, product_id);
    if (!row) return {RequirementMaterial{}, {}};
    auto [material, progress] =
        with_internal_errors([&] { return material_of(state, *row->root_path, patience); });
    if (!material) return {std::nullopt, progress};
    return {RequirementMaterial{describe_requirement_source(*row, *row->root_path, material->sections),
                                std::move(material->omitted)},
            progress};
}

RequirementMaterial load_product_requirement_material(const AppState& state, std::int64_t product_id) {
    return std::move(*read_product_requirement_material(state, product_id, std::nullopt).material);
}

ProjectDocumentCache& requirement_document_cache(const AppState& state) {
    return make_feature_state<ProjectDocumentCache>(state);
}

std::vector<RequirementItem> load_product_requirements(const AppState& state, std::int64_t product_id) {
    return load_product_requirement_material(state, product_id).items;
}

}  // namespace qorva
