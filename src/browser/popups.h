#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "base/tasks.h"
#include "browser/popup_links.h"
#include "browser/registry.h"
#include "browser/tab.h"
#include "desktop/lock_flag.h"
#include "platform/tab_pages.h"
#include "platform/windows.h"

// What a page asks to open: a popup of its own environment, a tab beside it, or nothing.
namespace tavik::browser {

/// What a page may open in a new window or tab by itself: the web, an empty page, and blobs of its own origin.
/// `opener_url` is the address of the asking page.
bool page_may_open(std::string_view url, std::string_view opener_url);

/// What popups ask of the site permissions: whether a page may open windows by itself.
class PopupPermission {
public:
    /// `page_url` is the address of the asking page of the tab, or of a popup that the tab opened.
    virtual bool popups_allowed(TabId tab, const std::string& page_url) = 0;

protected:
    ~PopupPermission() = default;
};

/// What popups and links opened in new tabs ask of the tabs' side: a new tab's page, and the layout and snapshot
/// once the strip has changed.
class PopupTabs {
public:
    /// Makes the tab's page in its environment and loads `url`.
    virtual Status open_tab_webview(TabId id, const std::string& url) = 0;
    /// Gives the tab the page that the engine made for a form sent to a new window at `url`, which sends the form.
    virtual Status take_form_page(TabId id, const std::string& url) = 0;
    virtual void layout_window() = 0;
    virtual void emit_tabs_changed() = 0;

protected:
    ~PopupTabs() = default;
};

/// The browser's popups and the links its pages open in new tabs. `handle_new_window` is the engine's question, asked
/// on the main loop, and hands any new tab to a task; `open_tab_near` makes a page, and so is never called there.
class Popups final : public PopupLinks {
public:
    Popups(TabRegistry& registry, TabTable& tabs, PopupTabs& tab_side, PopupPermission& permissions,
           platform::TabPages& pages, platform::Windows& windows, const desktop::LockFlag& app_lock, TaskPool& pool,
           const Clock& clock);
    Popups(const Popups&) = delete;

    /// What becomes of a page's wish for a window: a popup of the opener's environment, a new tab, or nothing.
    platform::NewWindowDecision handle_new_window(const platform::NewWindowRequest& request);
    /// A new tab next to `opener`: in front and active when `foreground`, else behind the opener's earlier ones.
    Result<TabId> open_tab_near(const std::string& url, TabId opener, bool foreground);
    /// `open_tab_near` in a task of its own, for an address that the opener's page chose; a failure is only logged.
    void spawn_open_in_new_tab(std::string url, TabId opener, bool foreground) override;
    /// The page said that the user opened this link behind the current tab.
    void note_background_link(TabId tab, const std::string& url) override;

    /// The popups that these tabs' pages opened, directly or through other popups.
    std::vector<std::string> popups_of(const std::vector<TabId>& tabs);
    /// The tab whose page opened the popup.
    std::optional<TabId> popup_opener(const std::string& popup) override;
    /// These popups have closed.
    void forget_popups(const std::vector<std::string>& labels);
    /// A page asked to close: it goes when it is one of the popups.
    void close_popup(const std::string& label);
    /// Closes the popups that these tabs' pages opened, as their pages close.
    void close_popups_of(const std::vector<TabId>& tabs);

private:
    TabRegistry& registry_;
    TabTable& tabs_;
    PopupTabs& tab_side_;
    PopupPermission& permissions_;
    platform::TabPages& pages_;
    platform::Windows& windows_;
    const desktop::LockFlag& app_lock_;
    TaskPool& pool_;
    const Clock& clock_;

    /// Once its size is known: the popup stays, or opens as a tab beside its opener, or goes.
    platform::NewWindowDecision settle_popup(const platform::NewWindowRequest& request, TabId opener,
                                             std::optional<std::string> label);
    std::string add_popup(TabId opener);
    /// A tab for a form sent to a new window, in front beside its opener; its page is the engine's view of the form,
    /// given in a task. Its page's label.
    std::string open_form_tab(const std::string& url, TabId opener);
    /// The new tab's record beside `opener`, as `open_tab_near` places it.
    TabId insert_near(const std::string& url, TabId opener, bool foreground);
    /// Gives the inserted tab its page, or takes the tab out again when it can't have one.
    Result<TabId> open_inserted(TabId id, const std::string& url, bool sent_form);
    /// Behind the opener when `behind` (the person's click said so) or when its page reports that the person asked.
    void open_link_in_tab(std::string url, TabId opener, bool behind);
    /// Whether the log takes this refusal of an address that the tab's page chose.
    bool logs_refusal(TabId tab);
    bool take_background_link(TabId tab, const std::string& url);

    // The engine names a popup only by its label, and asks by it (its downloads, its permissions, the windows it
    // opens in turn, its close), so the openers are looked up here by label rather than on each tab. A popup opened
    // from a popup has the first tab of the chain.
    std::mutex openers_mutex_;
    std::map<std::string, TabId> openers_;
    std::atomic<uint64_t> counter_ = 1;
};

}  // namespace tavik::browser
