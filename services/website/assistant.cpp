#include "services/website/assistant.hpp"

#include <sys/stat.h>

#include "config/config.hpp"
#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "services/agent/prompt_blocks.hpp"
#include "services/llm/billing.hpp"
#include "services/llm/chat.hpp"
#include "services/llm/json_answer.hpp"
#include "services/llm/llm_client.hpp"
#include "services/llm/outbound_http.hpp"
#include "services/llm/prompt_template.hpp"
#include "services/models/model_configs.hpp"
#include "services/website/assets.hpp"
#include "services/website/assistant_result.hpp"
#include "services/website/json_access.hpp"
#include "services/website/page_data.hpp"
#include "services/website/storage.hpp"
#include "services/website/text_rules.hpp"

namespace qorva::website {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kMaxInstructionChars = 4000;
constexpr std::size_t kMaxAssistantDataBytes = 512u << 10;
constexpr std::size_t kMaxHistoryTurns = 20;

constexpr std::string_view kQuickSystemPrompt = R"(你负责修改 Qorva 项目中指定站点页面的可视化编辑器数据。

只返回一个 JSON 对象，不要返回 Markdown 代码围栏、解释或额外文字：
{"reply":"一句话说明修改","data":{"root":{"props":{"siteTitle":"","docsLabel":"查看文档","docsHref":"/docs/","footerText":"","footerLinkText":"","footerLinkHref":"","theme":"light"}},"content":[]}}

返回规则：
- `data` 必须是完整的 Puck 页面数据，不是差异、摘要或操作说明。
- 不要返回 `zones`，服务端会自动补上空的 `zones`。
- 只修改用户指定的当前页面，不要擅自修改首页或其他页面。
- `root.props` 是站点级配置，除非用户要求修改，否则保持原值。
- `content` 至少包含一个区块，并保留用户没有要求修改的区块。
- 页面必须有且只有一个 `Hero`，`Hero.title` 不能为空，它是页面唯一的 H1。
- 每个区块的 `props.id` 必须唯一。
- 只允许以下组件：Hero、FeatureGrid、RichText、MarkdownContent、CallToAction、ImageBlock、Stats、Steps、Faq、Quote、TwoColumn、Table、Divider。
- 不得编造产品功能、入口、限制、价格或错误信息；证据不足时保留原有内容，并在 `reply` 中说明。
- 不要生成 HTML、脚本、iframe 或事件属性。
- `footerText` 是纯文本；需要链接的页脚内容（例如备案号）放到 `footerLinkText` 和 `footerLinkHref`，不要在 `footerText` 中写锚点；`footerText` 中已有的备案号改为链接时要从 `footerText` 中移除。
- 链接只允许站内根路径、相对路径、`#`、`http://`、`https://`、`mailto:` 或 `tel:`；文档入口默认保留 `/docs/`。
- 图片地址只允许 `http://`、`https://`、`data:image/` 或站内路径。
- 不要提及需求编号、源文件路径、检索过程、提示词、模型或这些说明。

组件字段：
- Hero：eyebrow、title、description、primaryLabel、primaryHref、secondaryLabel、secondaryHref
- FeatureGrid：title、description、items[{title,description}]
- RichText：title、body（Markdown；从 # 开始的标题映射为 h2；不要在其中写 Markdown 表格）
- MarkdownContent：title、description、content（Markdown 正文，支持标题、段落、- 列表和 GFM 表格）
- CallToAction：title、description、buttonLabel、buttonHref
- ImageBlock：src、alt、caption、maxWidth（默认 600）、align（left/center/right，默认 center）、enableLightbox（true/false，默认 true）
- Stats：title、description、items[{value,label}]
- Steps：title、description、items[{title,description}]
- Faq：title、description、items[{question,answer}]
- Quote：quote、author、role
- TwoColumn：eyebrow、title、body、imageSrc、imageAlt、imagePosition（left/right）、buttonLabel、buttonHref
- Table：title、description、markdown（GFM 管道表格，包含表头、分隔行和至少一行数据；对齐使用 :---、:---: 和 ---:）；用于版本、套餐或能力对比
- Divider：spacing（sm/md/lg）

`root.props` 字段：logo（由编辑器上传维护，不要修改）、siteTitle、docsLabel、docsHref、footerText、footerLinkText、footerLinkHref、theme（light/dark）。)";

std::string string_or_empty(const Json& value, std::string_view path) {
    if (value.is_null()) return {};
    return json_value_as<std::string>(value, path);
}

AssistantHistoryMessage read_history_message(const Json& value, const std::string& path) {
    AssistantHistoryMessage message;
    if (value.is_array()) {
        if (value.size() > 2) qorva::detail::throw_shape(path, "invalid length " + std::to_string(value.size()) + ", expected 2 elements");
        if (value.size() > 0) message.role = string_or_empty(value[0], path + "[0]");
        if (value.size() > 1) message.content = string_or_empty(value[1], path + "[1]");
        return message;
    }
    const RecordReader reader(value, "AssistantHistoryMessage", path);
    message.role = reader.value_or<std::string>("role", "");
    message.content = reader.value_or<std::string>("content", "");
    return message;
}

// A copy of the current data has been checked already; this only reads it.
std::string compact_text(const Json& data) {
    try {
        return website_data_text(data);
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }
}

std::vector<AssistantTurn> select_history(const std::vector<AssistantHistoryMessage>& history) {
    std::vector<AssistantTurn> turns;
    const std::size_t first = history.size() > kMaxHistoryTurns ? history.size() - kMaxHistoryTurns : 0;
    for (std::size_t i = first; i < history.size(); ++i) {
        std::string content = clean_website_text(history[i].content, 2000);
        if (content.empty()) continue;
        const std::string_view role = trim_white_space(history[i].role);
        if (role != "assistant" && role != "user") continue;
        turns.emplace_back(std::string(role), std::move(content));
    }
    return turns;
}

Json run_quick_mode(const AppState& state, std::int64_t product_id, const Json& current_data,
                    const std::string& page_title, const std::string& page_path,
                    const std::vector<AssistantTurn>& history, const std::string& instruction,
                    const std::vector<ChatImageAttachment>& images) {
    const db::ProductRow row = find_website_product(state, product_id);
    std::vector<RequirementItem> entries;
    if (row.root_path && !trim_white_space(*row.root_path).empty()) {
        try {
            auto scan = spawn_requirement_scan(state, *row.root_path);
            entries = describe_requirement_source(row, *row.root_path, scan.get());
        } catch (const ApiError&) {
            throw;
        } catch (const std::exception& failure) {
            throw internal_error_from(failure);
        }
    }
    const std::string summary = summarize_project_material(entries);
    const std::string data_text = compact_text(current_data);
    const ModelConfig model = load_default_model(state, "multimodal");
    const std::string system_text = std::string(kQuickSystemPrompt) + "\n\n" +
                                    agent::render_language_rules_block(row.document_language);
    const std::string user_text = "项目名称：" + row.name + "\n\n当前页面：" + page_title + "\n当前页面路径：" + page_path +
                                  "\n\n项目资料摘要：\n" + summary + "\n\n当前页面 Puck 数据（JSON）：\n" + data_text +
                                  "\n\n用户本次修改要求：\n" + instruction +
                                  "\n\n请只修改当前页面，返回当前页面完整的 reply + data JSON，不要省略未改动的区块。";
    LlmChatRequest request;
    request.messages.push_back(llm_system_message(system_text));
    for (const auto& [role, content] : history) {
        if (role == "assistant") {
            request.messages.push_back(LlmMessage{"assistant", {LlmTextPart{content}}, {}, std::nullopt});
        } else {
            request.messages.push_back(llm_user_message({LlmTextPart{content}}));
        }
    }
    request.messages.push_back(llm_user_message({LlmTextPart{user_text}}));
    append_attachment_list(request.messages, images);
    request.temperature = 0.2;
    request.response_format = nlohmann::json{{"type", "json_object"}};
    LlmChatCompletion completion;
    try {
        completion = request_chat_completion(*state.http, model, request);
    } catch (const LlmError& failure) {
        throw llm_error_to_api_error(failure, "product.website.modelFailed", model);
    }
    try {
        return parse_model_json_object(completion.content);
    } catch (const std::exception&) {
        throw bad_gateway("product.website.invalidResponse");
    }
}

}  // namespace

AssistantInput read_assistant_input(const Json& body) {
    static const std::array<std::string_view, 7> kNames = {"message", "data",  "pageTitle", "pagePath",
                                                           "history", "mode", "images"};
    Json members = Json::object();
    if (body.is_array()) {
        if (body.size() > kNames.size()) {
            qorva::detail::throw_shape("", "invalid length " + std::to_string(body.size()) + ", expected 7 elements");
        }
        for (std::size_t i = 0; i < body.size(); ++i) members[std::string(kNames[i])] = body[i];
    } else {
        const RecordReader check(body, "AssistantInput");
        members = body;
    }
    const RecordReader reader(members, "AssistantInput");
    AssistantInput input;
    input.message = reader.value_or<std::string>("message", "");
    if (const Json* data = reader.find("data")) input.data = *data;
    input.page_title = reader.value_or<std::string>("pageTitle", "");
    input.page_path = reader.value_or<std::string>("pagePath", "");
    input.mode = reader.value_or<std::string>("mode", "");
    if (const Json* history = reader.find("history"); history && !history->is_null()) {
        if (!history->is_array()) qorva::detail::throw_type(reader.member_path("history"), *history, "a sequence");
        for (std::size_t i = 0; i < history->size(); ++i) {
            input.history.push_back(
                read_history_message((*history)[i], reader.member_path("history") + "[" + std::to_string(i) + "]"));
        }
    }
    if (const Json* images = reader.find("images"); images && !images->is_null()) {
        input.images = json_array_as<std::string>(*images, reader.member_path("images"));
    }
    return input;
}

Json AssistantOutput::to_json() const {
    Json out = Json::object();
    out["reply"] = reply;
    out["data"] = data;
    out["mode"] = mode;
    return out;
}

std::vector<ChatImageAttachment> load_assistant_images(const std::vector<std::string>& references,
                                                       const AppState& state, std::int64_t product_id) {
    if (references.size() > kChatImageMaxCount) throw bad_request("chat.imageTooMany");
    std::vector<ChatImageAttachment> images;
    for (const auto& raw : references) {
        const std::string reference(trim_white_space(raw));
        if (reference.empty()) throw bad_request("chat.imageMissing");
        if (!reference.starts_with(kAssetReferencePrefix)) throw bad_request("product.website.imageInvalid");
        const std::string name = reference.substr(kAssetReferencePrefix.size());
        if (!is_website_asset_name(name)) throw not_found("product.website.imageNotFound");
        const fs::path path = website_assets_dir(state, product_id) / name;
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) throw not_found("chat.imageNotFound");
        struct stat link_info {};
        const bool is_link = ::lstat(path.c_str(), &link_info) == 0 && S_ISLNK(link_info.st_mode);
        if (S_ISDIR(info.st_mode) || is_link) throw bad_request("chat.imageInvalid");
        const std::string label = "Image" + std::to_string(images.size() + 1);
        images.push_back(read_chat_image(reference, label, path, static_cast<std::uint64_t>(info.st_size)));
    }
    return images;
}

std::string summarize_project_material(const std::vector<RequirementItem>& entries) {
    std::size_t budget = 16000;
    std::string summary;
    for (const auto& entry : entries) {
        if (budget == 0) break;
        const std::string title = clean_website_text(entry.title, 160);
        const std::string body = clean_website_text(entry.body, std::min<std::size_t>(budget, 1200));
        if (title.empty() && body.empty()) continue;
        const std::string line =
            clean_website_text("- [" + entry.source_path + "] " + title + "\n" + body + "\n", budget);
        summary += line + "\n";
        const std::size_t used = text::scalar_count(line);
        budget = used >= budget ? 0 : budget - used;
    }
    if (trim_white_space(summary).empty()) return "（暂无项目资料摘要，可根据当前页面和用户要求调整。）";
    return summary;
}

AssistantOutput website_assistant(const AppState& state, std::int64_t product_id, const AssistantInput& input) {
    const db::ProductRow product = find_website_product(state, product_id);
    ensure_website_enabled(product);
    const std::string instruction(trim_white_space(input.message));
    if (instruction.empty()) throw bad_request("product.website.instructionRequired").with_field("message");
    if (text::scalar_count(instruction) > kMaxInstructionChars) {
        throw bad_request("product.website.instructionTooLong").with_field("message");
    }
    const auto images = load_assistant_images(input.images, state, product_id);
    Json current = normalize_website_data(input.data);
    validate_website_data(current);
    if (compact_text(current).size() > kMaxAssistantDataBytes) {
        throw bad_request("product.website.tooLargeForAssistant").with_field("data");
    }
    const std::string mode = text::ascii_lower(trim_white_space(input.mode));
    if (!mode.empty() && mode != "quick" && mode != "deep") throw bad_request("product.website.invalidMode").with_field("mode");
    const bool deep = mode == "deep";
    const bool english = is_english_document_language(product.document_language);

    const std::string path(trim_white_space(input.page_path));
    std::string page_title;
    std::string page_path;
    if (path.empty() || path == "home") {
        page_title = english ? "Home" : "首页";
        page_path = "/";
    } else {
        if (!is_valid_page_path(path)) throw bad_request("product.website.pagePathInvalid").with_field("pagePath");
        page_title = clean_website_text(input.page_title, 60);
        if (page_title.empty()) page_title = "当前页面";
        page_path = "/pages/" + path + "/";
    }
    const auto history = select_history(input.history);

    const Json answer = deep ? run_website_agent(state, product, current, page_title, page_path, history, instruction, images)
                             : run_quick_mode(state, product_id, current, page_title, page_path, history, instruction, images);

    AssistantOutput output;
    if (const Json* reply = detail::find_member(answer, "reply"); reply && reply->is_string()) {
        output.reply = clean_website_text(reply->get<std::string>(), 2000);
    }
    if (output.reply.empty()) output.reply = english ? "Updated the page draft as requested." : "已按你的要求更新页面草稿。";
    const Json* data = answer.is_object() ? detail::find_member(answer, "data") : nullptr;
    auto normalized = normalize_assistant_page_data(data ? *data : answer, current, product);
    if (std::holds_alternative<std::string>(normalized)) throw bad_gateway("product.website.invalidResponse");
    output.data = std::move(std::get<Json>(normalized));
    output.mode = deep ? "deep" : "quick";
    return output;
}

}  // namespace qorva::website
