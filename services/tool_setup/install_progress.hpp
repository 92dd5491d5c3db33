// The latest progress of each tool installation, for the interface to poll.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace qorva {

struct AppState;

struct InstallProgress {
    std::string key;
    std::string phase;  // "downloading", "extracting", "installing", "done", "failed"
    std::uint64_t downloaded = 0;
    std::uint64_t total = 0;
    std::uint8_t percent = 0;
};

Json to_json(const InstallProgress& progress);

// downloaded × 85 ÷ total (saturating), at most 85; 0 without a total.
std::uint8_t download_percent(std::uint64_t downloaded, std::uint64_t total);

class InstallProgressStore {
public:
    void set(InstallProgress progress);
    std::optional<InstallProgress> read(std::string_view key) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, InstallProgress, std::less<>> records_;
};

void set_install_progress(InstallProgressStore& store, InstallProgress progress);
void report_download_progress(InstallProgressStore& store, std::string_view key, std::uint64_t downloaded,
                              std::uint64_t total);
// Keeps the byte counts of the key's current record.
void set_install_phase(InstallProgressStore& store, std::string_view key, std::string_view phase,
                       std::uint8_t percent);
std::optional<InstallProgress> read_install_progress(const InstallProgressStore& store, std::string_view key);

// The state's store; 500 "internal.error" when start-up put none.
InstallProgressStore& install_progress_store(const AppState& state);

}  // namespace qorva
