/*
 * Keeps the latest progress record of each key in one mutex-guarded map and offers free functions
 * to write and read it. Installer code overwrites the record as it moves through download and
 * later phases, while a poller reads copies. Nothing here removes a record, so the last phase
 * stays readable until the next write.
 */
#include "services/tool_setup/install_progress.hpp"

#include <limits>

#include "core/app_state.hpp"

namespace qorva {

Json to_json(const InstallProgress& progress) {
    Json value = Json::object();
    value["key"] = progress.key;
    value["phase"] = progress.phase;
    value["downloaded"] = progress.downloaded;
    value["total"] = progress.total;
    value["percent"] = progress.percent;
    return value;
}

// The download fills only the first 85 percent and leaves the rest to later phases: 50 of 200
// bytes gives 4250 / 200 = 21. The division test keeps the product from wrapping around, and the
// cap also covers more bytes than announced.
std::uint8_t download_percent(std::uint64_t downloaded, std::uint64_t total) {
    if (total == 0) return 0;
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t product = downloaded > kMax / 85 ? kMax : downloaded * 85;
    const std::uint64_t percent = product / total;
    return static_cast<std::uint8_t>(percent > 85 ? 85 : percent);
}

void InstallProgressStore::set(InstallProgress progress) {
    std::lock_guard lock(mutex_);
    // The key is copied first, because the record holding it is moved away in the next call.
    auto key = progress.key;
    records_.insert_or_assign(std::move(key), std::move(progress));
}

std::optional<InstallProgress> InstallProgressStore::read(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto it = records_.find(key);
    if (it == records_.end()) return std::nullopt;
    // Answers a copy, so the caller holds nothing that a later write could change.
    return it->second;
}

void set_install_progress(InstallProgressStore& store, InstallProgress progress) { store.set(std::move(progress)); }

void report_download_progress(InstallProgressStore& store, std::string_view key, std::uint64_t downloaded,
                              std::uint64_t total) {
    store.set({std::string(key), "downloading", downloaded, total, download_percent(downloaded, total)});
}

void set_install_phase(InstallProgressStore& store, std::string_view key, std::string_view phase,
                       std::uint8_t percent) {
    const auto current = store.read(key);
    // Without an earlier record both byte counts start at 0.
    store.set({std::string(key), std::string(phase), current ? current->downloaded : 0, current ? current->total : 0,
               percent});
}

std::optional<InstallProgress> read_install_progress(const InstallProgressStore& store, std::string_view key) {
    return store.read(key);
}

InstallProgressStore& install_progress_store(const AppState& state) {
    return feature_state<InstallProgressStore>(state, "install progress store");
}

}  // namespace qorva
