#include "base/encoding.h"
#include "base/log.h"
#include "browser/browser.h"
#include "browser/page_features/page_features.h"

namespace tavik::browser {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::browser_tracking"};
constexpr std::string_view tracking_setting = "browser.tracking_prevention";
constexpr std::string_view autofill_setting = "browser.form_autofill";
constexpr Duration snapshot_timeout = 10s;

constexpr std::array<std::string_view, 4> tracking_names = {"none", "basic", "balanced", "strict"};

}  // namespace

std::optional<TrackingLevel> parse_tracking_level(std::string_view text) {
    for (size_t i = 0; i < tracking_names.size(); ++i) {
        if (tracking_names[i] == text) return static_cast<TrackingLevel>(i);
    }
    return std::nullopt;
}

std::string_view tracking_level_name(TrackingLevel level) {
    return tracking_names.at(static_cast<size_t>(level));
}

std::optional<std::string> PageFeatures::active_page(const std::string& window) {
    std::optional<TabId> active;
    {
        auto state = browser_.registry().lock();
        active = state->window_active_tab(window);
        const auto* tab = active ? state->find_tab(*active) : nullptr;
        if (!tab || tab->blank || tab->asleep || tab->crashed) return std::nullopt;
    }
    const auto label = tab_page_label(*active);
    if (!browser_.needs().pages.has_page(label)) return std::nullopt;
    return label;
}

Result<std::string> PageFeatures::snapshot(const std::string& window) {
    const auto page = active_page(window);
    if (!page) return not_found("当前窗口没有打开的网页");
    auto png = browser_.needs().pages.snapshot_png(*page, snapshot_timeout);
    if (!png) return custom_error("{}", png.error().text);
    return fmt::format("data:image/png;base64,{}", base64_encode(*png));
}

void PageFeatures::open_developer_tools(const std::string& window) {
    if (auto page = active_page(window)) browser_.needs().pages.show_developer_tools(*page);
}

TrackingLevel PageFeatures::tracking_level() {
    // A failed read counts as never set.
    return parse_tracking_level(browser_.needs().settings.get_or(tracking_setting, ""))
        .value_or(TrackingLevel::Balanced);
}

Status PageFeatures::set_tracking_level(const std::string& text) {
    const auto level = parse_tracking_level(text);
    if (!level) return invalid_input("不认识的跟踪防护档位：{}", text);
    TRY(browser_.needs().settings.set(tracking_setting, tracking_level_name(*level)));
    // The engine has one switch: any level but none turns it on, for every profile.
    browser_.needs().pages.set_tracking_prevention(*level != TrackingLevel::None);
    logger.info("[browser] 跟踪防护改为 {}", tracking_level_name(*level));
    return {};
}

bool PageFeatures::form_autofill() {
    const auto stored = browser_.needs().settings.get(autofill_setting);
    return !stored || !*stored || **stored != "false";
}

Status PageFeatures::set_form_autofill(bool on) {
    // The engine fills no forms of its own, so the switch governs only the browser's own filling.
    return browser_.needs().settings.set(autofill_setting, on ? "true" : "false");
}

}  // namespace tavik::browser
