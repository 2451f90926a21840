/*
 * Builds the extra entries of a page's context menu and carries out the one that was chosen. The
 * engine asks for the items with a request and later reports the choice, which brings back only
 * the label, action and value, so each entry's value must hold all that its action needs. The
 * words are shared by all tabs and guarded by the mutex, while the fill accounts are kept with
 * each tab. Until the words are set, no entries are offered.
 */
#include "browser/page_features/context_menu.h"
#include "base/log.h"
#include "base/text.h"
#include "browser/tabs.h"

namespace tavik::browser {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::browser_tabs"};
/// What the menu quotes of the selection.
constexpr size_t quoted_chars = 24;
/// Longer selections are text to search for, whatever they look like.
constexpr size_t longest_address = 2048;
// These words tie the two halves together: context_menu_items writes them into the entries and
// on_choice compares against them.
constexpr std::string_view open_link = "open-link";
constexpr std::string_view open_image = "open-image";
constexpr std::string_view search = "search";
constexpr std::string_view go_to = "go-to";
constexpr std::string_view fill = "fill";

// A selection of 30 characters is cut to its first 24 and gets an ellipsis; one of 24 or fewer is
// returned whole.
std::string quoted(std::string_view selection) {
    const auto text = first_chars(selection, quoted_chars);
    return text.size() < selection.size() ? fmt::format("{}…", text) : std::string(text);
}

// Languages place the quoted words differently, so a template wins when it has a %s: "Find %s
// here" with the selection cats gives "Find cats here". Only the first %s is replaced. Without
// one, the quote follows the plain search word.
std::string search_label(const MenuText& text, std::string_view selection) {
    if (const auto at = text.search_template.find("%s"); at != std::string::npos) {
        auto label = text.search_template;
        return label.replace(at, 2, quoted(selection));
    }
    return fmt::format("{}“{}”", text.search, quoted(selection));
}

}  // namespace

// Tells an address from search words by resolving the text with two engines. Words such as "red
// shoes" give two different search addresses and so no result, while a typed address comes out the
// same both times and is returned.
std::optional<std::string> selection_address(std::string_view selection) {
    const auto text = trim(selection);
    if (text.empty() || text.size() > longest_address) return std::nullopt;
    // A search depends on the engine, an address does not.
    auto one = address_for_typed(text, "bing");
    auto other = address_for_typed(text, "google");
    if (!one || !other || *one != *other || *one == "about:blank") return std::nullopt;
    return *one;
}

ContextMenu::ContextMenu(platform::PageContextMenu& engine, store::Settings& settings, const Events& events,
                         PageTabs& tabs)
    : settings_(settings), events_(events), tabs_(tabs) {
    choice_listening_ =
        engine.context_menu_chosen.connect([this](const platform::ContextMenuChoice& choice) { on_choice(choice); });
    items_answering_ = engine.context_menu_items.set(
        [this](const platform::ContextMenuRequest& request) { return menu_items(request); });
}

void ContextMenu::set_menu_text(MenuText text) {
    std::lock_guard lock(mutex_);
    menu_text_ = std::move(text);
}

void ContextMenu::set_fill_accounts(std::optional<TabId> tab, std::vector<FillAccount> accounts) {
    if (!tab) return;
    auto& table = tabs_.tab_table();
    // Nothing to offer needs no object for the tab.
    const auto kept = accounts.empty() ? table.find(*tab) : table.open(*tab);
    if (kept) kept->page_features.with([&](PageFeatureState& state) { state.fill_accounts = std::move(accounts); });
}

std::vector<platform::ContextMenuItem> context_menu_items(const MenuText& text,
                                                          const std::vector<FillAccount>& accounts,
                                                          const platform::ContextMenuRequest& request) {
    std::vector<platform::ContextMenuItem> items;
    if (!request.link_url.empty()) {
        items.push_back(
            {.action = std::string(open_link), .value = request.link_url, .text = text.open_link_in_new_tab});
    }
    if (!request.image_url.empty()) {
        items.push_back(
            {.action = std::string(open_image), .value = request.image_url, .text = text.open_image_in_new_tab});
    }
    // On a link the selection is left out, so the link's own entry is not joined by one for its
    // text.
    if (const auto selection = trim(request.selection); !selection.empty() && request.link_url.empty()) {
        if (auto address = selection_address(selection)) {
            items.push_back({.action = std::string(go_to),
                             .value = *address,
                             .text = fmt::format("{} {}", text.go_to, quoted(selection))});
        } else if (address_for_typed(selection, "bing")) {
            // What the address bar would refuse (another scheme) is offered neither way.
            items.push_back({.action = std::string(search),
                             .value = std::string(selection),
                             .text = search_label(text, selection)});
        }
    }
    if (request.editable && !accounts.empty()) {
        // The first account gets an entry of its own and the rest go into a submenu: with three
        // accounts, one is offered directly and two under the "more" entry. A single account makes
        // no submenu.
        items.push_back({.action = std::string(fill),
                         .value = accounts.front().id,
                         .text = fmt::format("{} {}", text.fill, accounts.front().label)});
        if (accounts.size() > 1) {
            // Has no action, as it only opens its children; those carry the account ids.
            platform::ContextMenuItem more{.text = text.fill_more};
            for (size_t i = 1; i < accounts.size(); ++i)
                more.children.push_back(
                    {.action = std::string(fill), .value = accounts[i].id, .text = accounts[i].label});
            items.push_back(std::move(more));
        }
    }
    return items;
}

std::vector<platform::ContextMenuItem> ContextMenu::menu_items(const platform::ContextMenuRequest& request) {
    // Answered on the main loop, while the menu waits: only our own small state is read.
    const auto tab = tab_of_page_label(request.label);
    if (!tab) return {};
    std::vector<FillAccount> accounts;
    // The accounts are copied out before the mutex is taken, so the tab's state and the menu words
    // are not locked together.
    if (auto kept = tabs_.tab_table().find(*tab))
        accounts = kept->page_features.with([](const PageFeatureState& state) { return state.fill_accounts; });
    std::lock_guard lock(mutex_);
    // Until the pages sent their words, the engine's own menu stands alone.
    if (!menu_text_) return {};
    return context_menu_items(*menu_text_, accounts, request);
}

// A label that names no tab is ignored, as in menu_items, so entries act only for tabs.
void ContextMenu::on_choice(const platform::ContextMenuChoice& choice) {
    const auto tab = tab_of_page_label(choice.label);
    if (!tab) return;
    if (choice.action == open_link || choice.action == open_image) {
        // Behind the current tab, as a link opened from its menu goes.
        return tabs_.open_in_new_tab(choice.value, *tab, false);
    }
    if (choice.action == go_to || choice.action == search) {
        // The address bar's own reading: an address is opened, anything else searched with the user's engine.
        auto url = address_for_typed(choice.value, settings_.get_or("browser.search_engine", ""));
        if (!url) return logger.warn("[browser] 右键打开选中文字失败: {}", url.error().message());
        return tabs_.open_in_new_tab(*url, *tab, true);
    }
    if (choice.action == fill) {
        // Filling is left to the window that holds the tab: it is sent the account's id, not the
        // account's data.
        const auto window = tabs_.window_of(*tab);
        events_.emit_to(window, "browser://context-fill", ContextFill{window, choice.value});
    }
}

}  // namespace tavik::browser
