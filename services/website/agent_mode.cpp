#include <chrono>

#include "config/config.hpp"
#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "services/agent/agent_request.hpp"
#include "services/agent/prompt_blocks.hpp"
#include "services/authoring/revision_prompt.hpp"
#include "services/docs_store/layout.hpp"
#include "services/llm/json_answer.hpp"
#include "services/llm/prompt_template.hpp"
#include "services/models/model_configs.hpp"
#include "services/agent/codex_launch.hpp"
#include "services/website/assistant.hpp"
#include "services/website/page_data.hpp"

namespace qorva::website {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kAgentOperation = "website.assistant";

constexpr std::string_view kAgentRules = R"(你负责修改 Qorva 项目中指定站点页面的可视化编辑器数据。

你可以在项目根目录和给定的文档目录内只读检索：先理解当前页面和用户要求，再使用文件检索工具（如 `rg`、`sed`、`cat`）或 CodeGraph 查询与该页面直接相关的需求、规格、设计、实现、页面和配置；只能把确认过的事实写进页面。

只返回一个 JSON 对象，不要返回 Markdown 代码围栏、解释或额外文字：
{"reply":"一句话说明修改","data":{"root":{"props":{"logo":"","siteTitle":"","docsLabel":"查看文档","docsHref":"/docs/","footerText":"","footerLinkText":"","footerLinkHref":"","theme":"light"}},"content":[{"type":"Hero","props":{"id":"hero-1","eyebrow":"","title":"页面标题","description":"","primaryLabel":"","primaryHref":"#","secondaryLabel":"","secondaryHref":""}}]}}

返回规则：
- `data` 必须是完整的页面数据，不是差异、摘要或操作说明。
- 不要返回 `zones`，服务端会自动补上空的 `zones`。
- 只修改当前页面，不要擅自修改首页或其他页面。
- `root.props` 是站点级配置，每个字段都必须返回；除非用户要求修改，否则保持原值。
- `content` 至少包含一个区块，并保留用户没有要求修改的区块。
- 页面必须有且只有一个 `Hero`，`Hero.title` 不能为空，它是页面唯一的 H1。
- 每个区块的 `props.id` 必须唯一。
- 只允许以下组件：Hero、FeatureGrid、RichText、MarkdownContent、CallToAction、ImageBlock、Stats、Steps、Faq、Quote、TwoColumn、Table、Divider。
- 不得编造产品功能、入口、限制、价格或错误信息；证据不足时保留原有内容，并在 `reply` 中说明。
- 不要生成 HTML、脚本、iframe 或事件属性。
- `footerText` 是纯文本；需要链接的页脚内容（例如备案号）放到 `footerLinkText` 和 `footerLinkHref`，若已写在 `footerText` 中要先从中移除。
- 链接只允许站内根路径、相对路径、`#`、`http://`、`https://`、`mailto:` 或 `tel:`；文档入口默认保留 `/docs/`。
- 图片地址只允许 `http://`、`https://`、`data:image/` 或站内路径。
- 不要提及需求编号、源文件路径、检索过程、提示词、模型、Codex 或这些说明。

组件字段：
- Hero：id、eyebrow、title、description、primaryLabel、primaryHref、secondaryLabel、secondaryHref
- FeatureGrid：id、title、description、items
- RichText：id、title、body（Markdown，从 # 开始的标题映射为 h2，不要写 Markdown 表格）
- MarkdownContent：id、title、description、content（Markdown，支持标题、段落、- 列表和 GFM 表格）
- CallToAction：id、title、description、buttonLabel、buttonHref
- ImageBlock：id、src、alt、caption、maxWidth（默认 600）、align（left/center/right，默认 center）、enableLightbox（true/false，默认 true）
- Stats：id、title、description、items
- Steps：id、title、description、items
- Faq：id、title、description、items
- Quote：id、quote、author、role
- TwoColumn：id、eyebrow、title、body、imageSrc、imageAlt、imagePosition（left/right）、buttonLabel、buttonHref
- Table：id、title、description、markdown（GFM 管道表格，包含表头、分隔行和至少一行数据；对齐使用 :---、:---: 和 ---:；用于版本、套餐或能力对比）
- Divider：id、spacing（sm/md/lg）

`root.props` 字段：logo（由编辑器上传维护，必须原样返回；当前数据没有时返回空字符串）、siteTitle、docsLabel、docsHref、footerText、footerLinkText、footerLinkHref、theme（light/dark）。
)";

constexpr std::string_view kPageTemplate = R"(产品：{{PRODUCT_NAME}}
项目根目录：{{PROJECT_ROOT}}
文档目录：{{DOCS_DIRECTORY}}
文档语言：{{DOCUMENT_LANGUAGE}}

{{DOCUMENT_LANGUAGE_RULES}}

当前页面：{{PAGE_TITLE}}
当前页面路径：{{PAGE_PATH}}

最近对话：
{{HISTORY}}

当前页面 Puck 数据（JSON）：
{{CURRENT_DATA}}

用户本轮修改要求：
{{INSTRUCTION}}

请先判断现有上下文是否足够；不足时在项目或文档目录内检索必要资料，确认事实后生成当前页面的完整数据。只返回规定的 JSON 对象，不要修改其他页面。
)";

Json closed_object(std::vector<std::pair<std::string, Json>> properties) {
    Json props = Json::object();
    Json required = Json::array();
    for (auto& [name, schema] : properties) {
        required.push_back(name);
        props[name] = std::move(schema);
    }
    return Json{{"type", "object"}, {"additionalProperties", false}, {"required", required}, {"properties", props}};
}

Json text_schema() { return Json{{"type", "string"}}; }
Json enum_schema(std::initializer_list<const char*> values) {
    Json list = Json::array();
    for (const char* v : values) list.push_back(v);
    return Json{{"type", "string"}, {"enum", list}};
}
Json items_schema(const char* a, const char* b) {
    return Json{{"type", "array"}, {"items", closed_object({{a, text_schema()}, {b, text_schema()}})}};
}

Json block_schema(const char* kind, std::vector<std::pair<std::string, Json>> props) {
    props.insert(props.begin(), {"id", text_schema()});
    return closed_object({{"type", Json{{"type", "string"}, {"enum", Json::array({kind})}}}, {"props", closed_object(std::move(props))}});
}

std::string build_schema_text() {
    const auto texts = [](std::initializer_list<const char*> names) {
        std::vector<std::pair<std::string, Json>> out;
        for (const char* n : names) out.emplace_back(n, text_schema());
        return out;
    };
    auto hero = texts({"eyebrow", "title", "description", "primaryLabel", "primaryHref", "secondaryLabel", "secondaryHref"});
    hero[1].second = Json{{"type", "string"}, {"minLength", 1}};
    auto with_items = [&](std::initializer_list<const char*> names, const char* a, const char* b) {
        auto props = texts(names);
        props.emplace_back("items", items_schema(a, b));
        return props;
    };
    auto image = texts({"src", "alt", "caption"});
    image.emplace_back("maxWidth", Json{{"type", "integer"}, {"minimum", 1}});
    image.emplace_back("align", enum_schema({"left", "center", "right"}));
    image.emplace_back("enableLightbox", Json{{"type", "boolean"}});
    auto two_column = texts({"eyebrow", "title", "body", "imageSrc", "imageAlt"});
    two_column.emplace_back("imagePosition", enum_schema({"left", "right"}));
    two_column.emplace_back("buttonLabel", text_schema());
    two_column.emplace_back("buttonHref", text_schema());
    Json blocks = Json::array({
        block_schema("Hero", hero),
        block_schema("FeatureGrid", with_items({"title", "description"}, "title", "description")),
        block_schema("RichText", texts({"title", "body"})),
        block_schema("MarkdownContent", texts({"title", "description", "content"})),
        block_schema("CallToAction", texts({"title", "description", "buttonLabel", "buttonHref"})),
        block_schema("ImageBlock", image),
        block_schema("Stats", with_items({"title", "description"}, "value", "label")),
        block_schema("Steps", with_items({"title", "description"}, "title", "description")),
        block_schema("Faq", with_items({"title", "description"}, "question", "answer")),
        block_schema("Quote", texts({"quote", "author", "role"})),
        block_schema("TwoColumn", two_column),
        block_schema("Table", texts({"title", "description", "markdown"})),
        block_schema("Divider", {{"spacing", enum_schema({"sm", "md", "lg"})}}),
    });
    auto root_props = texts({"logo", "siteTitle", "docsLabel", "docsHref", "footerText", "footerLinkText", "footerLinkHref"});
    root_props.emplace_back("theme", enum_schema({"light", "dark"}));
    const Json data = closed_object({{"root", closed_object({{"props", closed_object(root_props)}})},
                                     {"content", Json{{"type", "array"}, {"minItems", 1}, {"items", Json{{"anyOf", blocks}}}}}});
    const Json answer = closed_object({{"reply", Json{{"type", "string"}, {"minLength", 1}}}, {"data", data}});
    return answer.dump(2) + "\n";
}

std::optional<fs::path> website_project_root(const db::ProductRow& product) {
    if (!product.root_path) return std::nullopt;
    const std::string_view trimmed = trim_white_space(*product.root_path);
    if (trimmed.empty()) return std::nullopt;
    std::error_code ec;
    const fs::path canonical = fs::canonical(fs::path(std::string(trimmed)), ec);
    if (ec || !fs::is_directory(canonical, ec)) return std::nullopt;
    return canonical;
}

std::string format_assistant_history(const std::vector<AssistantTurn>& history) {
    if (history.empty()) return "（无）";
    std::string out;
    for (const auto& [role, content] : history) {
        if (!out.empty()) out += "\n";
        out += (role == "assistant" ? "助手：" : "用户：") + content;
    }
    return out;
}

}  // namespace

const std::string& website_agent_schema_text() {
    static const std::string text = build_schema_text();
    return text;
}

std::string website_agent_prompt(const db::ProductRow& product, const std::string& project_root,
                                 const std::string& docs_directory, const Json& current_data,
                                 const std::string& page_title, const std::string& page_path,
                                 const std::vector<AssistantTurn>& history, const std::string& instruction,
                                 const std::vector<ChatImageAttachment>& images) {
    const std::string page = render_prompt_template(
        kPageTemplate, {{"PRODUCT_NAME", product.name},
                        {"PROJECT_ROOT", project_root},
                        {"DOCS_DIRECTORY", docs_directory},
                        {"DOCUMENT_LANGUAGE", product.document_language},
                        {"DOCUMENT_LANGUAGE_RULES", agent::render_language_rules_block(product.document_language)},
                        {"PAGE_TITLE", page_title},
                        {"PAGE_PATH", page_path},
                        {"HISTORY", format_assistant_history(history)},
                        {"CURRENT_DATA", website_data_text(current_data)},
                        {"INSTRUCTION", instruction}});
    return authoring::instruction_with_attachments(std::string(kAgentRules) + "\n\n---\n\n" + page, images);
}

Json run_website_agent(const AppState& state, const db::ProductRow& product, const Json& current_data,
                       const std::string& page_title, const std::string& page_path,
                       const std::vector<AssistantTurn>& history, const std::string& instruction,
                       const std::vector<ChatImageAttachment>& images, std::chrono::milliseconds time_limit) {
    const auto root = website_project_root(product);
    if (!root) throw bad_request("project.rootRequired");
    const fs::path docs_root = docs_store::resolve_project_docs_paths(state, product).root;
    std::string prompt;
    try {
        prompt = website_agent_prompt(product, root->string(), docs_root.string(), current_data, page_title, page_path,
                                      history, instruction, images);
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }
    const ModelConfig model = load_default_model(state, "multimodal");

    agent::AgentRequest run;
    agent::CodexJob& job = run.job;
    job.launch = agent::prepare_codex_launch(*state.config, *root, model);
    job.prompt = std::move(prompt);
    job.output_schema = website_agent_schema_text();
    job.schema_file_name = "website-assistant-schema.json";
    job.answer_file_name = "website-assistant.json";
    for (const auto& image : images) job.images.push_back(image.path);
    job.time_limit = time_limit;
    run.codes = {"product.website.codexUnavailable", "product.website.codexTimeout", "product.website.codexFailed",
                 "product.website.codexEmpty"};
    run.records.operation = std::string(kAgentOperation);
    run.records.request =
        Json{{"docsDirectory", docs_root.string()}, {"mode", "codex"}, {"imageCount", images.size()}};
    const auto done = agent::run_agent_request(std::move(run));

    Json answer;
    try {
        answer = parse_model_json_object(*done.answer);
    } catch (const std::exception&) {
        throw bad_gateway("product.website.codexInvalidResult");
    }
    if (!answer.is_object()) throw bad_gateway("product.website.codexInvalidResult");
    return answer;
}

}  // namespace qorva::website
