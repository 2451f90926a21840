#include "browser/passwords/matching.h"
#include "browser/passwords/page_scripts.h"
#include "browser/passwords/passwords.h"

namespace tavik::browser {

std::optional<std::string> Passwords::active_tab_page(const std::string& window) {
    std::optional<TabId> live;
    {
        auto state = needs_.registry.lock();
        const auto* entry = state->find_window(window);
        if (!entry) return std::nullopt;
        const auto* strip = state->find_strip(window, entry->env);
        if (!strip || !strip->active) return std::nullopt;
        const auto* tab = strip->find_tab(*strip->active);
        if (!tab || tab->asleep || tab->blank || tab->crashed) return std::nullopt;
        live = tab->id;
    }
    auto label = tab_page_label(*live);
    if (!needs_.pages.has_page(label)) return std::nullopt;
    return label;
}

std::optional<TabId> Passwords::active_tab_id(const std::string& window) {
    auto state = needs_.registry.lock();
    if (!state->find_window(window)) return std::nullopt;
    return state->window_active_tab(window);
}

std::string Passwords::window_env(const std::string& window) {
    return needs_.registry.lock()->window_env(window);
}

Result<Passwords::LiveTab> Passwords::check_tab_identity(const std::string& window, TabId tab,
                                                         const std::string& confirmed, std::string_view switched_text) {
    const auto page = active_tab_page(window);
    if (!page) return not_found("当前标签页没有网页");
    if (*page != tab_page_label(tab) || active_tab_id(window) != tab) return permission_denied("{}", switched_text);
    auto address = needs_.pages.passwords().page_address(*page);
    if (!address) return custom_error("{}", address.error().message());
    TRY(check_fill_target(*address, confirmed));
    return LiveTab{*page, std::move(*address)};
}

Status Passwords::run_guarded(const std::string& page, const std::string& address, const Secret& script,
                              bool origin_only) {
    if (!origin_only)
        return needs_.pages.run_script(page, platform::ScriptWorld::Capture, address_guard(address, script).expose())
            .map([](Json) {});
    const auto origin = login_origin(address);
    if (!origin) return custom_error("网页地址 {} 不能填充", address);
    // The origin without the "/" that prompts keep after it, as the page writes it.
    const auto bare = origin->substr(0, origin->size() - 1);
    return needs_.pages.run_script(page, platform::ScriptWorld::Capture, origin_guard(bare, script).expose())
        .map([](Json) {});
}

}  // namespace tavik::browser
