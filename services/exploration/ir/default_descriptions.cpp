// Default step descriptions: the action's Chinese text, with the visible
// text of a text locator as label where one is usable.
#include <array>
#include <unordered_set>

#include "services/exploration/ir/script.hpp"
#include "services/exploration/ir/text_rules.hpp"

namespace qorva::exploration {
namespace {

// Texts for one action: the prefix goes before a quoted label, the fallback stands alone when no
// label can be used.
struct ActionTexts {
    std::string_view label_form_prefix;  // empty when the action has no label form
    std::string_view fallback;
};

// The switch has no default, so compilers that warn about unhandled enumerators can point at an
// action lacking texts. A value outside the enum gets two empty texts.
ActionTexts texts_of(IrAction action) {
    switch (action) {
    case IrAction::Navigate: return {"", "打开页面"};
    case IrAction::Click: return {"点击", "点击页面控件"};
    case IrAction::Fill: return {"填写", "填写表单内容"};
    case IrAction::Select: return {"选择", "选择选项"};
    case IrAction::Press: return {"", "按下按键"};
    case IrAction::Scroll: return {"", "滚动页面"};
    case IrAction::Wait: return {"", "等待页面加载"};
    case IrAction::Assert: return {"确认", "确认页面状态"};
    case IrAction::Function: return {"", "执行页面操作"};
    }
    return {"", ""};
}

// Gives the trimmed text of a text locator, or nothing when it is blank, spans lines, exceeds 30
// characters or looks like code.
std::optional<std::string> usable_label(const IrStep& step) {
    if (!step.locator || step.locator->strategy != LocatorStrategy::Text) return std::nullopt;
    const std::string_view label = trimmed(step.locator->value);
    if (label.empty() || char_count(label) > 30 || label.find_first_of("\n\r") != std::string_view::npos) return std::nullopt;
    // Fragments must be written in lower case, because they are searched for in the lowered label.
    static constexpr std::array<std::string_view, 9> kFragments{"{", "}", "=>", "await ", "page.", "locator:", "```", "<script", "yaml"};
    const std::string lowered = ascii_lowered(label);
    for (auto fragment : kFragments) {
        if (lowered.find(fragment) != std::string::npos) return std::nullopt;
    }
    return std::string(label);
}

}  // namespace

void default_ir_step_description(std::vector<IrStep>& steps) {
    std::unordered_set<std::string> known;
    // Given descriptions are gathered before any is generated, so a default also avoids one that
    // appears further down the list.
    for (const auto& step : steps) {
        if (!is_blank(step.description)) known.insert(std::string(trimmed(step.description)));
    }
    for (std::size_t index = 0; index < steps.size(); ++index) {
        IrStep& step = steps[index];
        if (!is_blank(step.description)) continue;
        const ActionTexts texts = texts_of(step.action);
        std::string candidate(texts.fallback);
        if (!texts.label_form_prefix.empty()) {
            if (const auto label = usable_label(step)) candidate = std::string(texts.label_form_prefix) + "「" + *label + "」";
        }
        // A taken text falls back to the general one with the 1-based position. Two undescribed
        // clicks on 保存 at steps 1 and 2 become 点击「保存」 and 点击页面控件（第 2 步）.
        if (known.count(candidate)) {
            candidate = std::string(texts.fallback) + "（第 " + std::to_string(index + 1) + " 步）";
        }
        known.insert(candidate);
        step.description = std::move(candidate);
    }
}

}  // namespace qorva::exploration
