#include "browser/page_features/page_tools.h"
#include "base/encoding.h"
#include "base/log.h"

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

PageTools::PageTools(platform::PageTools& engine, store::Settings& settings, PageTabs& tabs)
    : engine_(engine), settings_(settings), tabs_(tabs) {
    engine_.set_tracking_prevention(tracking_level() != TrackingLevel::None);
}

Result<std::string> PageTools::snapshot(const std::string& window) {
    const auto page = tabs_.active_page(window);
    if (!page) return not_found("当前窗口没有打开的网页");
    auto png = engine_.snapshot_png(*page, snapshot_timeout);
    if (!png) return custom_error("{}", png.error().text);
    return fmt::format("data:image/png;base64,{}", base64_encode(*png));
}

void PageTools::open_developer_tools(const std::string& window) {
    if (auto page = tabs_.active_page(window)) engine_.show_developer_tools(*page);
}

TrackingLevel PageTools::tracking_level() {
    // A failed read counts as never set.
    return parse_tracking_level(settings_.get_or(tracking_setting, "")).value_or(TrackingLevel::Balanced);
}

Status PageTools::set_tracking_level(const std::string& text) {
    const auto level = parse_tracking_level(text);
    if (!level) return invalid_input("不认识的跟踪防护档位：{}", text);
    TRY(settings_.set(tracking_setting, tracking_level_name(*level)));
    // The engine has one switch: any level but none turns it on, for every profile.
    engine_.set_tracking_prevention(*level != TrackingLevel::None);
    logger.info("[browser] 跟踪防护改为 {}", tracking_level_name(*level));
    return {};
}

bool PageTools::form_autofill() {
    const auto stored = settings_.get(autofill_setting);
    return !stored || !*stored || **stored != "false";
}

Status PageTools::set_form_autofill(bool on) {
    // The engine fills no forms of its own, so the switch governs only the browser's own filling.
    return settings_.set(autofill_setting, on ? "true" : "false");
}

}  // namespace tavik::browser
