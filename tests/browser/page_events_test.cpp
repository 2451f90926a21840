#include <atomic>
#include <thread>

#include <gmock/gmock.h>

#include "browser_fixture.h"
#include "support/eventually.h"

namespace tavik::test {
namespace {

using browser::tab_page_label;
using Kind = platform::PageEventKind;
using ::testing::ElementsAre;

using PageListeners = BrowserTest;

TEST_F(PageListeners, KeepTheTabRecordInStepWithItsPage) {
    const auto id = open_page_tab();
    // expected edits the record that the step before it left, so a step names just the fields its
    // event changes. An empty lambda says that the event must leave the tab alone and that nothing
    // may be announced.
    struct Step {
        const char* what;
        Kind kind;
        platform::PageEvent event;
        std::function<void(browser::TabInfo&)> expected;
    };
    const std::vector<Step> steps = {
        {"load starts",
         Kind::LoadStarted,
         {.url = "https://example.test/a"},
         [](auto& tab) {
             tab.url = "https://example.test/a";
             tab.loading = true;
         }},
        {"an empty page changes nothing", Kind::LoadFinished, {.url = "about:blank"}, [](auto&) {}},
        {"load ends",
         Kind::LoadFinished,
         {.url = "https://example.test/a", .can_go_back = true},
         [](auto& tab) {
             // loading was still true here: the finished about:blank in the step before did not
             // end the load, and the finish of the real address does.
             tab.loading = false;
             tab.can_go_back = true;
         }},
        {"title",
         Kind::StateChanged,
         {.url = "https://example.test/a", .title = "A", .can_go_back = true},
         [](auto& tab) { tab.title = "A"; }},
        {"sound", Kind::AudioChanged, {.audible = true}, [](auto& tab) { tab.audible = true; }},
        {"hangs", Kind::Unresponsive, {}, [](auto& tab) { tab.unresponsive = true; }},
        {"answers again", Kind::Responsive, {}, [](auto& tab) { tab.unresponsive = false; }},
        {"process killed",
         Kind::Crashed,
         {.detail = "killed"},
         [](auto& tab) {
             // A crash keeps the event's detail as its reason and silences the tab that the
             // "sound" step made audible. Address, title and can_go_back must stay, because the
             // whole record is compared and they are not edited here.
             tab.crashed = "killed";
             tab.audible = false;
         }},
        {"the dead view's emptied state keeps the title", Kind::StateChanged, {}, [](auto&) {}},
        {"a new load after the crash",
         Kind::LoadStarted,
         {.url = "https://example.test/b"},
         [](auto& tab) {
             tab.crashed.reset();
             tab.url = "https://example.test/b";
             tab.loading = true;
         }},
        {"a load that became a download reached its site",
         Kind::LoadFailed,
         {.url = "https://example.test/b", .detail = "Frame load was interrupted"},
         [](auto& tab) {
             // This failure carries no unreachable value, so it counts as a load that merely
             // ended: the address stays at /b and no error page is recorded. can_go_back was still
             // true from the first load and falls because this event does not set it.
             tab.loading = false;
             tab.can_go_back = false;
         }},
        {"an address that no site answered",
         Kind::LoadFailed,
         {.url = "https://example.test/c",
          .detail = "Connection refused",
          .unreachable = platform::Unreachable::Refused},
         [](auto& tab) {
             // With unreachable set, the tab takes the failed address, drops its title and keeps
             // the reason as a word beside the engine's text. The next step reports the state of
             // /a, which must bring neither the old address nor the old title back.
             tab.url = "https://example.test/c";
             tab.title.clear();
             tab.unreachable = browser::UnreachablePage{"refused", "Connection refused"};
         }},
        {"the document before it keeps to itself",
         Kind::StateChanged,
         {.url = "https://example.test/a", .title = "A"},
         [](auto&) {}},
        {"tried again, a document of the site",
         Kind::LoadCommitted,
         {.url = "https://example.test/c"},
         [](auto& tab) { tab.unreachable.reset(); }},
    };
    // A copy of the real record, so fields that no step touches are compared as well.
    auto expected = tab(id);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // Counted before the event. A step whose lambda altered the record must add exactly one
        // notice, as "title" does, and one that altered nothing, such as the emptied state after
        // the crash, must add none.
        const auto told = tabs_changed();
        fire(id, step.kind, step.event);
        const auto before = expected;
        step.expected(expected);
        EXPECT_EQ(tab(id), expected);
        // Only a change is told.
        EXPECT_EQ(tabs_changed(), told + (before == expected ? 0 : 1));
    }
}

TEST_F(PageListeners, TellThePagesOfTheTabsInTheOrderOfTheirChanges) {
    const std::vector<TabId> ids{open_page_tab(), open_page_tab(false)};
    // Visits of private browsing go nowhere, so that only the tabs change.
    browser.registry().lock()->incognito = true;
    // Two pages change their titles at once, each on a thread of its own, as the engine's and the pool's do.
    constexpr int changes = 500;
    std::vector<std::thread> threads;
    for (const auto id : ids) {
        // Each thread gives its own tab the titles "1" to "500" in rising order, so a title read
        // as a number tells how new a snapshot is.
        threads.emplace_back([this, id] {
            for (int i = 1; i <= changes; ++i)
                fire(id, Kind::StateChanged, {.url = "https://example.test/", .title = std::to_string(i)});
        });
    }
    for (auto& thread : threads) thread.join();

    // No snapshot that the pages get is older than one they got before it, and the last is the registry's own.
    std::map<int64_t, int> seen;
    // seen keeps the last number per tab and starts at 0, which is also what an empty title counts
    // as. Equal numbers pass, since a snapshot may be due to the other tab's change, but a 7 after
    // an 8 for the same tab fails.
    for (const auto& event : events_named("browser://tabs-changed")) {
        for (const auto& tab : event.payload["tabs"]) {
            const auto title = tab["title"].get<std::string>();
            const int now = title.empty() ? 0 : std::stoi(title);
            auto& before = seen[tab["id"].get<int64_t>()];
            ASSERT_GE(now, before) << "tab " << tab["id"] << " went back";
            before = now;
        }
    }
    EXPECT_EQ(events_named("browser://tabs-changed").back().payload, snapshot());
    for (const auto id : ids) EXPECT_EQ(seen[static_cast<int64_t>(id)], changes);
}

TEST_F(PageListeners, GiveACrashedTabANewPageWhenItIsOpenedAgain) {
    const auto id = open_page_tab();
    fire(id, Kind::Crashed, {.detail = "killed"});
    // The crashed page is not used again: opening the tab closes it and makes another under the
    // same label. That is why created holds the label twice, the first time from open_page_tab.
    must(browser.open_tab_webview(id, "https://example.test/"));
    EXPECT_THAT(pages.closed, ElementsAre(tab_page_label(id)));
    EXPECT_THAT(pages.created, ElementsAre(tab_page_label(id), tab_page_label(id)));
    fire(id, Kind::LoadStarted, {.url = "https://example.test/"});
    EXPECT_EQ(tab(id).crashed, std::nullopt);
}

TEST_F(PageListeners, PassANewIconOnWithItsTabAndPage) {
    const auto id = open_page_tab();
    std::vector<std::pair<TabId, std::string>> icons;
    // listening is declared after icons and so is destroyed before it, and the handler writes to
    // icons.
    const auto listening = browser.page_events().page_icon_changed.connect(
        [&](TabId tab, std::string url) { icons.emplace_back(tab, url); });
    fire(id, Kind::IconChanged, {.url = "https://example.test/"});
    EXPECT_THAT(icons, ElementsAre(std::pair{id, std::string("https://example.test/")}));
}

TEST_F(PageListeners, CloseTheTabOrThePopupThatAsksToClose) {
    const auto id = open_page_tab();
    fire(id, Kind::CloseRequested);
    // Waits for both halves of the close, the tab's record and its page, because they need not be
    // gone when fire returns. The list below then shows that the page was closed once.
    EXPECT_TRUE(eventually([&] { return !has_tab(id) && !pages.has_page(tab_page_label(id)); }));
    EXPECT_THAT(pages.closed, ElementsAre(tab_page_label(id)));

    // A popup is no tab and has no id here, so its event goes by label and is answered with a
    // window action on that label.
    pages.fire({.label = "tavik-popup-4", .kind = Kind::CloseRequested});
    EXPECT_THAT(pages.popup_actions,
                ElementsAre(std::pair{std::string("tavik-popup-4"), platform::WindowAction::Close}));
}

TEST_F(PageListeners, BrowsersGoneWhilePagesSpeakHearNothingAfterwards) {
    // The pages outlive the browser's parts that hear them: a part heard after it went reads freed memory, which
    // AddressSanitizer reports. The events come from one thread, as the main loop sends them, while this one makes
    // and destroys another browser on the same pages.
    const auto id = open_page_tab();
    std::atomic<bool> stop = false;
    std::jthread speaking([&] {
        const std::vector<Kind> kinds{Kind::LoadStarted, Kind::LoadCommitted, Kind::StateChanged, Kind::LoadFinished,
                                      Kind::Focused,     Kind::FocusLost,     Kind::AudioChanged};
        // The remainder walks through the seven kinds in turn, so round 7 is LoadStarted again.
        for (size_t round = 0; !stop; ++round) fire(id, kinds[round % kinds.size()], {.url = "https://example.test/"});
    });
    for (int round = 0; round < 20; ++round) {
        auto envs = environments_on(pages);
        auto other = std::make_unique<browser::Browser>(vault->db, vault->settings, pages, windows, proxy, envs,
                                                        app_lock, events, pool, clock, &http, download_desktop());
        // Destroyed while the other thread is still sending and before envs, which it was given,
        // goes out of scope. Twenty rounds give the end of a browser many chances to meet an
        // event.
        other.reset();
    }
    // Has to come before the join, as the sending loop ends only once it sees stop.
    stop = true;
    speaking.join();
    EXPECT_TRUE(has_tab(id));
}

}  // namespace
}  // namespace tavik::test
