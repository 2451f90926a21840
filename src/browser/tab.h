#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "browser/icon_state.h"
#include "browser/page_features/tab_state.h"
#include "browser/passwords/tab_state.h"
#include "browser/reading/tab_state.h"
#include "browser/registry.h"
#include "browser/sleep_state.h"

// A tab of the run as an object: what each feature keeps for it lives here, and goes with its page or with the tab.
namespace tavik::browser {

/// One feature's state of one tab, behind a lock of its own. The lock is never held across a call into a page, an
/// event or a database statement, and nothing else is locked under it.
template <class State>
class TabPart {
public:
    /// `use(state)` under the part's lock; what it returns.
    template <class Use>
    decltype(auto) with(Use&& use) {
        std::lock_guard lock(mutex_);
        return std::forward<Use>(use)(state_);
    }

private:
    std::mutex mutex_;
    State state_;
};

class Tab {
public:
    explicit Tab(TabId id) : id_(id) {}
    Tab(const Tab&) = delete;

    TabId id() const { return id_; }

    /// The reader and the translation of the page's document.
    TabPart<ReadingState> reading;
    /// The login submitted in the page that waits for its sign, and a two-step login's account.
    TabPart<CaptureState> capture;
    /// The icon that the page showed last.
    TabPart<std::optional<LiveIcon>> icon;
    /// When the tab was last shown, for sleeping.
    TabPart<SleepState> sleep;
    /// The zoom's host and the accounts to fill of the page.
    TabPart<PageFeatureState> page_features;
    /// How many refused addresses of the tab's pages the log has had.
    std::atomic<size_t> popup_refusals = 0;

    /// The tab's page has closed (closed, asleep or replaced by the new-tab page): what belonged to it goes.
    void close_page();

private:
    TabId id_;
};

/// The Tab objects of the tabs in the registry, looked up by id. A Tab is made when a feature first keeps something
/// for a tab that the registry holds, and goes once the registry no longer does; a feature that asks afterwards
/// finds none. The table's lock is held for the look-up only, and may be taken under the registry's.
class TabTable {
public:
    explicit TabTable(TabRegistry& registry) : registry_(registry) {}
    TabTable(const TabTable&) = delete;

    /// The tab's object, when it has one.
    std::shared_ptr<Tab> find(TabId id) const;
    /// The tab's object, made when the registry holds the tab; none for a tab that is gone.
    std::shared_ptr<Tab> open(TabId id);
    /// The same, with the registry already locked by the caller.
    std::shared_ptr<Tab> open(TabId id, const TabsState& state);
    /// Every Tab object of the moment.
    std::vector<std::shared_ptr<Tab>> all() const;

    /// The page of the tab has closed.
    void close_page(TabId id);
    /// The tab has closed for good: its object goes, with all it kept.
    void close(TabId id);
    /// The objects of tabs that the registry no longer holds go.
    void forget_missing();

private:
    TabRegistry& registry_;
    mutable std::mutex mutex_;
    std::map<TabId, std::shared_ptr<Tab>> tabs_;
};

}  // namespace tavik::browser
