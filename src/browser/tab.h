#pragma once

#include <atomic>
#include <concepts>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "base/signals.h"
#include "browser/icon_state.h"
#include "browser/page_features/tab_state.h"
#include "browser/passwords/tab_state.h"
#include "browser/popup_state.h"
#include "browser/reading/tab_state.h"
#include "browser/registry.h"
#include "browser/sleep_state.h"
#include "platform/tab_pages.h"

// A tab of the run as an object: its page, and what each feature keeps for it, which goes with the page or with the
// tab.
namespace tavik::browser {

/// What a feature keeps of a tab says what of it goes with the tab's page: `page_closed()` lets go of that, in the
/// step that closes the page, and leaves what belongs to the tab whatever page it has.
template <class State>
concept TabState = std::default_initializable<State> && requires(State& state) {
    { state.page_closed() } -> std::same_as<void>;
};

/// A part as its tab sees it, to let go of what belonged to the page.
class TabPartBase {
public:
    virtual void page_closed() = 0;

protected:
    ~TabPartBase() = default;
};

/// One feature's state of one tab, behind a lock of its own. The lock is never held across a call into a page, an
/// event or a database statement, and nothing else is locked under it.
template <TabState State>
class TabPart final : public TabPartBase {
public:
    /// Joins the tab's parts, every one of which hears that the page closed.
    explicit TabPart(std::vector<TabPartBase*>& parts) { parts.push_back(this); }
    TabPart(const TabPart&) = delete;

    /// `use(state)` under the part's lock; what it returns.
    template <class Use>
    decltype(auto) with(Use&& use) {
        std::lock_guard lock(mutex_);
        return std::forward<Use>(use)(state_);
    }

    void page_closed() override {
        with([](State& state) { state.page_closed(); });
    }

private:
    std::mutex mutex_;
    State state_;
};

class Tab {
    /// The parts below, which join it as they are made: a part that does not is not built.
    std::vector<TabPartBase*> parts_;

public:
    Tab(TabId id, TabRegistry& registry, platform::TabPages& pages);
    Tab(const Tab&) = delete;

    TabId id() const { return id_; }
    /// What the platform calls the tab's page.
    const std::string& page_label() const { return page_label_; }

    /// The reader and the translation of the page's document.
    TabPart<ReadingState> reading{parts_};
    /// The login submitted in the page that waits for its sign, and a two-step login's account.
    TabPart<CaptureState> capture{parts_};
    /// The icon that the page showed last.
    TabPart<IconState> icon{parts_};
    /// When the tab was last shown, for sleeping.
    TabPart<SleepState> sleep{parts_};
    /// The zoom's host and the accounts to fill of the page.
    TabPart<PageFeatureState> page_features{parts_};
    /// The log's count of the tab's refused openings, and the links its page opened behind it.
    TabPart<PopupState> popups{parts_};

    /// Whether the tab's page is made.
    bool has_page();
    /// Makes the tab's page with these options (its label is the tab's), unless it has one already, which the caller
    /// then loads into: true when this call made it. A tab that the registry no longer holds gets none.
    Result<bool> open_page(platform::TabPageOptions options);
    /// Closes the tab's page (closed, asleep or replaced by the new-tab page), and what belonged to it goes in the
    /// same step; false when it had none.
    bool close_page();
    /// How many pages the tab has made: the number of the one it has now, if it has one.
    uint64_t pages_made() const { return pages_made_; }
    /// `close_page`, unless the tab has made another page since the `made`-th, which stays.
    bool close_page(uint64_t made);
    /// The tab has left the registry: it makes no page any more, and closes the one it has; true when it had one.
    bool leave();

private:
    bool close_page_held();

    TabId id_;
    std::string page_label_;
    TabRegistry& registry_;
    platform::TabPages& pages_;
    /// Held while the page is looked for and made or closed, across the platform's calls: two callers that give the
    /// tab a page at once make one, and a page closes whole before another is made. Only the registry's lock, for a
    /// look, and the parts' are taken under it.
    std::mutex page_mutex_;
    bool left_ = false;
    std::atomic<uint64_t> pages_made_ = 0;
};

/// The Tab objects of the tabs in the registry, looked up by id. A Tab is made when its page is made or a feature
/// first keeps something for a tab that the registry holds, and goes once the registry no longer does, with its page;
/// a feature that asks afterwards finds none. The table's lock is held for the look-up only, and may be taken under
/// the registry's; no page is called under either.
class TabTable {
public:
    TabTable(TabRegistry& registry, platform::TabPages& pages) : registry_(registry), pages_(pages) {}
    TabTable(const TabTable&) = delete;

    /// The tab's object, when it has one.
    std::shared_ptr<Tab> find(TabId id) const;
    /// The tab's object, made when the registry holds the tab; none for a tab that is gone.
    std::shared_ptr<Tab> open(TabId id);
    /// The same, with the registry already locked by the caller.
    std::shared_ptr<Tab> open(TabId id, const TabsState& state);
    /// Every Tab object of the moment.
    std::vector<std::shared_ptr<Tab>> all() const;

    /// Closes the tab's page, with what belonged to it.
    void close_page(TabId id);
    /// The same, for the tab's `made`-th page only: a page that died goes, and not the one made after it.
    void close_page(TabId id, uint64_t made);
    /// The tab has closed for good: its object goes, with its page and all it kept.
    void close(TabId id);
    /// The objects of tabs that the registry no longer holds go, with their pages.
    void forget_missing();

    // What happens to the tabs' pages, for the features that keep something of a page beside its Tab.
    /// A tab's page has closed, after the tab let go of what belonged to it: for what others keep of the page.
    Signal<TabId> page_closed;
    /// A tab's page was made in the environment's open profile, whose extensions may be out of step. Told by the page
    /// maker, with no lock held.
    Signal<std::string> page_created;

private:
    void leave(const std::vector<std::shared_ptr<Tab>>& gone);

    TabRegistry& registry_;
    platform::TabPages& pages_;
    mutable std::mutex mutex_;
    std::map<TabId, std::shared_ptr<Tab>> tabs_;
};

}  // namespace tavik::browser
