#include "services/chapters/context/requirement_source.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "config/config.hpp"
#include "server/atomic_file.hpp"
#include "shared/project_walk.hpp"

namespace qorva::chapters {
namespace {

constexpr std::array<std::string_view, 3> kTextExtensions = {"md", "markdown", "txt"};

// "## Title" (one to six "#", then a space or the line's end) gives "Title".
std::optional<std::string_view> heading_text(std::string_view line) {
    std::size_t hashes = 0;
    while (hashes < line.size() && line[hashes] == '#') ++hashes;
    if (hashes == 0 || hashes > 6) return std::nullopt;
    if (hashes < line.size() && line[hashes] != ' ' && line[hashes] != '\t') return std::nullopt;
    auto title = trim_white_space(line.substr(hashes));
    while (title.ends_with('#')) title.remove_suffix(1);
    return trim_white_space(title);
}

std::string file_stem(std::string_view path) {
    const auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    return name.empty() ? std::string("Document") : std::string(name);
}

}  // namespace

std::int64_t stable_requirement_id(std::string_view label, const std::vector<std::string>& parts) {
    std::string input(label);
    for (const auto& part : parts) {
        input.push_back('\0');
        input += part;
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(input.data(), input.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 || length < 8) {
        throw std::runtime_error("SHA-256 failed");
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) value = (value << 8) | digest[i];
    value &= ~(std::uint64_t{1} << 63);
    return value == 0 ? 1 : static_cast<std::int64_t>(value);
}

std::vector<DocumentSection> split_markdown_sections(std::string_view text, std::string_view fallback_title) {
    std::vector<DocumentSection> sections;
    std::optional<DocumentSection> current;
    bool in_fence = false;
    std::uint64_t line_number = 0;
    const auto close = [&](std::uint64_t last_line) {
        if (!current) return;
        current->line_end = std::max(current->line_start, last_line);
        if (current->title != fallback_title || !trim_white_space(current->body).empty()) {
            current->body = std::string(trim_white_space(current->body));
            sections.push_back(std::move(*current));
        }
        current.reset();
    };
    std::size_t at = 0;
    while (at < text.size()) {
        auto end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        auto line = text.substr(at, end - at);
        if (line.ends_with('\r')) line.remove_suffix(1);
        at = end + 1;
        ++line_number;
        if (trim_white_space(line).starts_with("```")) in_fence = !in_fence;
        const auto heading = in_fence ? std::nullopt : heading_text(line);
        if (heading) {
            close(line_number - 1);
            current = DocumentSection{std::string(heading->empty() ? fallback_title : *heading), {}, line_number, 0};
            continue;
        }
        if (!current) current = DocumentSection{std::string(fallback_title), {}, line_number, 0};
        current->body.append(line);
        current->body.push_back('\n');
    }
    close(line_number);
    return sections;
}

std::vector<RequirementItem> scan_product_requirements(const db::ProductRow& product) {
    std::vector<RequirementItem> items;
    if (!product.root_path || trim_white_space(*product.root_path).empty()) return items;
    ProjectFolderSummary folder;
    try {
        folder = read_project_folder(*product.root_path);
    } catch (const std::exception&) {
        return items;
    }
    // The stored text, untouched, enters every id.
    const std::string source_label = "sdd-directory:project:" + *product.root_path;
    for (const auto& document : folder.scan.documents) {
        if (std::find(kTextExtensions.begin(), kTextExtensions.end(), document.extension) == kTextExtensions.end()) {
            continue;
        }
        std::string content;
        try {
            content = read_file_bytes(document.full_path);
        } catch (const std::exception&) {
            continue;
        }
        if (!is_valid_utf8(content)) continue;
        std::uint64_t index = 0;
        for (auto& section : split_markdown_sections(content, file_stem(document.path))) {
            ++index;
            RequirementItem item;
            item.id = stable_requirement_id("qorva.requirement.v1", {std::to_string(product.id), source_label,
                                                                     document.path, std::to_string(index)});
            item.title = std::move(section.title);
            item.body = std::move(section.body);
            item.source_path = document.path;
            item.section_index = index;
            item.line_start = section.line_start;
            item.line_end = section.line_end;
            items.push_back(std::move(item));
        }
    }
    return items;
}

}  // namespace qorva::chapters
