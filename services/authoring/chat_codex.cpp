#include "services/authoring/chat_codex.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "config/config.hpp"
#include "db/product.hpp"
#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "services/agent/agent_request.hpp"
#include "services/authoring/page_url.hpp"
#include "services/authoring/revision_prompt.hpp"
#include "services/authoring/screenshot_sessions.hpp"
#include "services/chapters/context/chapter_context.hpp"
#include "services/chapters/context/extraction.hpp"
#include "services/docs_store/chapters.hpp"
#include "services/docs_store/layout.hpp"
#include "services/docs_store/outline.hpp"
#include "services/models/model_configs.hpp"
#include "services/products/records/product_view.hpp"
#include "services/requirements/chat_images.hpp"
#include "services/agent/codex_launch.hpp"
#include "core/text.hpp"

namespace qorva::authoring {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kOperation = "chapter.chat.rewrite";
constexpr auto kRunLimit = std::chrono::seconds(600);
constexpr std::size_t kSummaryChars = 4000;
constexpr std::size_t kAnswerMaxBytes = 8u << 20;

constexpr std::string_view kSchema =
    "{\n"
    "  \"type\": \"object\",\n"
    "  \"additionalProperties\": false,\n"
    "  \"required\": [\"summary\", \"markdown\"],\n"
    "  \"properties\": {\n"
    "    \"summary\": {\n"
    "      \"type\": \"string\",\n"
    "      \"minLength\": 1\n"
    "    },\n"
    "    \"markdown\": {\n"
    "      \"type\": \"string\",\n"
    "      \"minLength\": 1\n"
    "    }\n"
    "  }\n"
    "}\n";

std::string random_suffix() {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const std::string token = new_screenshot_token();
    std::string out;
    for (std::size_t i = 0; i < 6; ++i) out.push_back(kChars[std::stoi(token.substr(i * 2, 2), nullptr, 16) % 62]);
    return out;
}

// A folder removed with everything in it when the run ends, however it ends.
class ScopedFolder {
public:
    ScopedFolder() = default;
    explicit ScopedFolder(fs::path path) : path_(std::move(path)) {}
    ~ScopedFolder() {
        if (path_.empty()) return;
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    ScopedFolder(const ScopedFolder&) = delete;
    ScopedFolder& operator=(const ScopedFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::vector<std::string> image_reference_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (true) {
        const std::size_t feed = text.find('\n');
        const std::string_view line = trim_white_space(text.substr(0, feed));
        if (line.find("![") != std::string_view::npos) lines.emplace_back(line);
        if (feed == std::string_view::npos) break;
        text.remove_prefix(feed + 1);
    }
    return lines;
}

std::string_view strip_fence(std::string_view text) {
    text = trim_white_space(text);
    if (!text.starts_with("```")) return text;
    text.remove_prefix(3);
    if (text.starts_with("json") || text.starts_with("JSON")) text.remove_prefix(4);
    while (!text.empty() && white_space_length_at(text, 0) > 0) text.remove_prefix(white_space_length_at(text, 0));
    if (text.ends_with("```")) {
        text.remove_suffix(3);
        text = trim_white_space(text);
    }
    return text;
}

struct ScreenshotTools {
    std::optional<ScreenshotSessionGuard> guard;
};

// Registers the run's screenshot session and declares the endpoint to the
// agent; without a usable access address the run goes on without tools.
void offer_screenshot_tools(const AppState& state, const CodexRevisionRequest& request, agent::CodexJob& job,
                            std::optional<ScreenshotSessionGuard>& guard) {
    const auto& product = *request.product;
    std::string access_url;
    fs::path docs_root;
    try {
        docs_root = docs_store::load_project_docs_store(state, product.id).root;
        access_url = normalize_access_url(product.access_url);
    } catch (const ApiError& error) {
        logger("qorva::services::chapters::chat_codex")
            ->warn("authoring screenshot tools unavailable product_id={} node_id={} code={} description={}",
                   product.id, request.node->id, error.code(), error.message());
        return;
    }
    const std::string token = new_screenshot_token();
    auto& registry = screenshot_sessions(state);
    registry.register_session(
        token, std::make_shared<AuthoringScreenshotSession>(access_url, docs_root, request.node->id, request.mocks));
    guard.emplace(registry, token);
    process::Options declared;
    agent::authoring_mcp_server_args(declared, screenshot_mcp_url(state));
    job.trailing_args = std::move(declared.argv);
    job.env.emplace_back("QORVA_AUTHORING_SCREENSHOT_TOKEN", token);
}

}  // namespace

std::string_view revision_schema_text() { return kSchema; }

bool asks_for_screenshots(std::string_view text) {
    const std::string lowered = text::unicode_lower(text);
    const auto has = [&](std::initializer_list<std::string_view> words) {
        for (const auto word : words) {
            if (lowered.find(word) != std::string::npos) return true;
        }
        return false;
    };
    return has({"配图", "截屏", "截图", "image", "screenshot"}) && !has({"删除", "移除", "去掉", "remove", "delete"});
}

std::string summary_or_first_line(std::string_view fallback, std::string_view preferred) {
    const std::string_view trimmed = trim_white_space(preferred);
    if (!trimmed.empty()) return std::string(text::scalar_prefix(trimmed, kSummaryChars));
    while (!fallback.empty()) {
        const std::size_t feed = fallback.find('\n');
        std::string_view line = fallback.substr(0, feed);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = trim_white_space(line);
        if (!line.empty()) return std::string(text::scalar_prefix(line, kSummaryChars));
        if (feed == std::string_view::npos) break;
        fallback.remove_prefix(feed + 1);
    }
    return {};
}

CodexRevisionOutput parse_codex_revision_output(std::string_view text) {
    std::string_view body = strip_fence(text);
    const std::size_t open = body.find('{');
    const std::size_t close = body.rfind('}');
    if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
        body = body.substr(open, close - open + 1);
    }
    CodexRevisionOutput output;
    try {
        const Json value = parse_json_strict(body);
        if (value.is_array()) {
            if (value.size() != 2 || !value[0].is_string() || !value[1].is_string()) {
                throw bad_gateway("chapter.codexInvalidResult");
            }
            output = {value[0].get<std::string>(), value[1].get<std::string>()};
        } else {
            const RecordReader reader(value, "CodexRevisionOutput");
            output = {reader.required<std::string>("summary"), reader.required<std::string>("markdown")};
        }
    } catch (const ApiError&) {
        throw;
    } catch (const std::exception&) {
        throw bad_gateway("chapter.codexInvalidResult");
    }
    if (trim_white_space(output.summary).empty() || trim_white_space(output.markdown).empty()) {
        throw bad_gateway("chapter.codexInvalidResult");
    }
    return output;
}

bool adds_image_reference(std::string_view old_body, std::string_view new_body) {
    const auto old_lines = image_reference_lines(old_body);
    for (const auto& line : image_reference_lines(new_body)) {
        if (std::find(old_lines.begin(), old_lines.end(), line) == old_lines.end()) return true;
    }
    return false;
}

std::pair<std::optional<fs::path>, std::vector<fs::path>> prepare_chat_image_files(
    const fs::path& docs_root, const std::vector<ChatImageAttachment>& attachments) {
    if (attachments.empty()) return {std::nullopt, {}};
    std::vector<fs::path> copies;
    fs::path folder;
    try {
        fs::create_directories(docs_root / "tmp");
        folder = docs_root / "tmp" / ("authoring-chat-" + random_suffix());
        fs::create_directory(folder);
        for (std::size_t i = 0; i < attachments.size(); ++i) {
            std::string extension = attachments[i].path.extension().string();
            if (!extension.empty()) extension.erase(0, 1);
            if (extension.empty() || !is_valid_utf8(extension)) extension = "png";
            const fs::path copy = folder / (std::to_string(i) + "." + extension);
            fs::copy_file(attachments[i].path, copy, fs::copy_options::overwrite_existing);
            copies.push_back(copy);
        }
    } catch (const std::exception& failure) {
        std::error_code ec;
        if (!folder.empty()) fs::remove_all(folder, ec);
        throw internal_error_from(failure);
    }
    return {folder, std::move(copies)};
}

std::string screenshot_mcp_url(const AppState& state) {
    SocketAddress address = state.config ? state.config->bind_addr : SocketAddress();
    const auto& octets = address.octets();
    const std::size_t used = address.is_v6() ? 16 : 4;
    const bool unspecified = std::all_of(octets.begin(), octets.begin() + used, [](std::uint8_t b) { return b == 0; });
    if (unspecified) address = SocketAddress::v4({127, 0, 0, 1}, address.port());
    return "http://" + address.to_string() + "/api/v1/authoring/screenshot/mcp";
}

CodexRevisionOutput revise_chapter_by_codex(const AppState& state, const CodexRevisionRequest& request) {
    const auto& product = *request.product;
    const auto& node = *request.node;
    const auto& chapter = *request.chapter;
    static const std::vector<ChatImageAttachment> kNoImages;
    const auto& attachments = request.attachments ? *request.attachments : kNoImages;

    const auto root = chapters::existing_project_root(product);
    if (!root) throw bad_request("project.rootRequired");
    const chapters::ChapterContext context = chapters::build_chapter_context(state, product, node, chapter);

    const auto docs_root = docs_store::load_project_docs_store(state, product.id).root;
    auto [image_folder, images] = prepare_chat_image_files(docs_root, attachments);
    const ScopedFolder image_scope(image_folder.value_or(fs::path()));
    const ModelConfig model = load_default_model(state, "multimodal");
    agent::AgentRequest run;
    agent::CodexJob& job = run.job;
    job.launch = agent::prepare_codex_launch(*state.config, *root, model);
    job.output_schema = std::string(kSchema);
    job.schema_file_name = "authoring-schema.json";
    job.answer_file_name = "authoring.json";
    job.answer_max_bytes = kAnswerMaxBytes;
    job.images = images;
    // The time-out ends the agent's whole process group, the MCP and tool
    // processes it started included.
    job.time_limit = kRunLimit;
    run.codes = {"chapter.codexUnavailable", "chapter.codexTimeout", "chapter.codexFailed", "chapter.codexEmpty"};
    run.records.operation = std::string(kOperation);
    run.records.request = Json{{"nodeId", node.id}, {"nodeTitle", node.title}, {"mode", "deep"},
                               {"imageCount", attachments.size()}};
    run.records.response = Json{{"nodeId", node.id}};

    // The session is closed on every way out of the run, a dropped request included.
    std::optional<ScreenshotSessionGuard> screenshots;
    const auto project_type = parse_project_type(product.project_type);
    if (asks_for_screenshots(request.instruction) && (!project_type || *project_type == ProjectType::Web)) {
        offer_screenshot_tools(state, request, job, screenshots);
    }

    static const std::vector<docs_store::ChapterChatMessage> kNoHistory;
    RevisionPromptInput prompt;
    prompt.product_name = product.name;
    prompt.project_root = root->string();
    prompt.document_language = product.document_language;
    prompt.context = &context;
    prompt.node_title = node.title;
    prompt.node_summary = node.summary;
    prompt.exploration_goal = chapter.exploration_goal.value_or(node.exploration_goal.value_or(""));
    prompt.context_summary = chapter.context_summary;
    prompt.chapter_markdown = chapter.markdown;
    prompt.child_node_index = request.child_node_index;
    prompt.history = request.history ? request.history : &kNoHistory;
    prompt.instruction = request.instruction;
    prompt.tools_enabled = screenshots.has_value();
    prompt.mocks = request.mocks;
    job.prompt = instruction_with_attachments(codex_revision_prompt(prompt), attachments);

    // A client that hung up waits for nothing: the agent's group is ended
    // and the screenshot session closed on the way out.
    agent::AgentAnswer done;
    try {
        done = agent::run_agent_request(std::move(run));
    } catch (...) {
        if (screenshots) screenshots->close();
        throw;
    }
    if (screenshots) screenshots->close();
    CodexRevisionOutput revision = parse_codex_revision_output(*done.answer);

    if (screenshots && asks_for_screenshots(request.instruction) &&
        revision.summary.find("qorva://authoring-explore") == std::string::npos &&
        !adds_image_reference(chapter.markdown.value_or(""), revision.markdown)) {
        revision.summary = std::string(trim_white_space(revision.summary)) + " " + std::string(kExploreLink);
    }
    return revision;
}

}  // namespace qorva::authoring
