#include <cmath>

#include "base/log.h"
#include "base/text.h"
#include "browser/page_features/zoom.h"
#include "net/url.h"

namespace tavik::browser {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::browser_tabs"};
constexpr std::string_view zoom_setting = "browser.zoom";
constexpr double smallest_zoom = 0.25;
constexpr double largest_zoom = 5.0;
/// A page reports its factor rounded; nearer than this is the same.
constexpr double same_zoom = 0.0001;

}  // namespace

std::string zoom_host(std::string_view url) {
    auto parsed = net::Url::parse(url);
    if (!parsed || !parsed->is_http()) return {};
    auto host = parsed->host();
    if (host.starts_with("www.")) host.erase(0, 4);
    return host;
}

double clamp_zoom(double factor) {
    return std::isfinite(factor) ? std::clamp(factor, smallest_zoom, largest_zoom) : 1.0;
}

std::map<std::string, double> read_zoom_map(std::string_view stored) {
    std::map<std::string, double> zoom;
    auto parsed = parse_json(stored);
    if (!parsed || !parsed->is_object()) return zoom;
    for (const auto& [host, factor] : parsed->items()) {
        if (factor.is_number() && !host.empty()) zoom[host] = clamp_zoom(factor.get<double>());
    }
    return zoom;
}

SiteZoom::SiteZoom(platform::PageZoomLevels& engine, store::Settings& settings, const Events& events, PageTabs& tabs)
    : engine_(engine), settings_(settings), events_(events), tabs_(tabs) {
    load_zoom();
    zoom_listening_ = engine_.zoom_changed.connect([this](const platform::PageZoom& zoom) { on_zoom_changed(zoom); });
}

void SiteZoom::load_zoom() {
    const auto stored = settings_.get_or(zoom_setting, "{}");
    auto zoom = read_zoom_map(stored);
    if (zoom.empty() && trim(stored) != "{}") logger.warn("[browser] 保存的网页缩放读不出来，按 100% 显示");
    std::lock_guard lock(mutex_);
    zoom_ = std::move(zoom);
}

void SiteZoom::save_zoom() {
    Json stored = Json::object();
    {
        std::lock_guard lock(mutex_);
        for (const auto& [host, factor] : zoom_) stored[host] = factor;
    }
    if (auto saved = settings_.set(zoom_setting, dump_json(stored)); !saved)
        logger.warn("[browser] 保存网页缩放失败: {}", saved.error().message());
    events_.emit("browser://zoom", stored);
}

std::map<std::string, double> SiteZoom::zoom_list() {
    std::lock_guard lock(mutex_);
    return zoom_;
}

void SiteZoom::keep_host(TabId id, const std::string& host) {
    if (auto tab = tabs_.tab_table().open(id))
        tab->page_features.with([&](PageFeatureState& state) { state.zoom_host = host; });
}

void SiteZoom::page_shown(TabId id, const std::string& url) {
    const auto host = zoom_host(url);
    keep_host(id, host);
    double factor = 1.0;
    {
        std::lock_guard lock(mutex_);
        if (auto found = zoom_.find(host); !host.empty() && found != zoom_.end()) factor = found->second;
    }
    engine_.set_zoom(tab_page_label(id), clamp_zoom(factor));
}

void SiteZoom::on_zoom_changed(const platform::PageZoom& zoom) {
    const auto tab = tab_of_page_label(zoom.label);
    const auto host = zoom_host(zoom.url);
    if (!tab || host.empty()) return;
    keep_host(*tab, host);
    {
        std::lock_guard lock(mutex_);
        auto& kept = zoom_[host];
        if (std::abs(kept - zoom.factor) < same_zoom && kept != 0) return;
        kept = clamp_zoom(zoom.factor);
    }
    save_zoom();
}

bool SiteZoom::reset_zoom(const std::string& window) {
    const auto active = tabs_.active_page(window);
    if (!active) return false;
    const auto id = *tab_of_page_label(*active);
    std::string host;
    if (auto tab = tabs_.tab_table().find(id))
        host = tab->page_features.with([](const PageFeatureState& state) { return state.zoom_host; });
    if (!host.empty()) {
        std::lock_guard lock(mutex_);
        zoom_.insert_or_assign(host, 1.0);
    }
    engine_.set_zoom(*active, 1.0);
    if (!host.empty()) save_zoom();
    return true;
}

}  // namespace tavik::browser
