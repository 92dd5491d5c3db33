#include "services/docs_store/node_folder.hpp"

#include <string>
#include <unordered_map>

#include "core/atomic_file.hpp"

namespace qorva::docs_store {

std::filesystem::path exploration_node_dir(const std::filesystem::path& data_root, std::int64_t product_id,
                                           std::int64_t node_id) {
    return data_root / "exploration" / std::to_string(product_id) / std::to_string(node_id);
}

std::shared_ptr<std::mutex> node_folder_lock(const std::filesystem::path& folder) {
    static std::mutex registry_mutex;
    static std::unordered_map<std::string, std::weak_ptr<std::mutex>> registry;
    const std::string key = folder.lexically_normal().string();
    std::lock_guard lock(registry_mutex);
    if (registry.size() > 256) {
        for (auto it = registry.begin(); it != registry.end();) it = it->second.expired() ? registry.erase(it) : std::next(it);
    }
    auto& slot = registry[key];
    if (auto existing = slot.lock()) return existing;
    auto created = std::make_shared<std::mutex>();
    slot = created;
    return created;
}

void write_node_file(const std::filesystem::path& target, std::string_view content) {
    try {
        write_file_atomic(target, content);
    } catch (const std::filesystem::filesystem_error&) {
        if (std::filesystem::exists(target.parent_path())) throw;
        write_file_atomic(target, content);
    }
}

}  // namespace qorva::docs_store
