#include "browser/tab.h"

#include <gmock/gmock.h>

#include "browser/browser_fixture.h"
#include "browser/strip_edits.h"
#include "support/eventually.h"
#include "support/gathered.h"

namespace tavik::browser {
namespace {

using test::BrowserTest;
using test::must;
using test::TabPage;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

class TabObjects : public BrowserTest {
protected:
    TabObjects() {
        closed_listening = browser.tabs().page_closed.connect([this](TabId id) { told_closed.add(id); });
    }
    /// The pages closed so far, told on whichever thread closed them (a crashed page's on a task of the pool).
    std::vector<TabId> closed_pages() const { return told_closed.all(); }
    test::Gathered<TabId> told_closed;
    Connection closed_listening;
};

TEST_F(TabObjects, AreMadeOnlyForTabsOfTheRegistryAndGoWhenTheTabsLeaveIt) {
    const auto closed = add_tab({.url = "https://a.test/", .page = TabPage::live});
    const auto env = must(browser.env_tabs().open_temp_env("main"));
    const auto taken = add_tab({.env = env, .url = "https://b.test/", .page = TabPage::asleep});

    const auto object = browser.tabs().open(closed);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(browser.tabs().open(closed), object);
    EXPECT_EQ(browser.tabs().open(closed + 1000), nullptr);
    ASSERT_NE(browser.tabs().open(taken), nullptr);

    must(browser.close_tab(closed));
    // A feature still holding the object works on a tab that no one finds any more, nor makes again.
    EXPECT_EQ(browser.tabs().find(closed), nullptr);
    EXPECT_EQ(browser.tabs().open(closed), nullptr);
    // A tab that leaves with its environment goes too, although it had no page to close.
    browser.env_tabs().close_env(env);
    EXPECT_EQ(browser.tabs().find(taken), nullptr);
}

TEST_F(TabObjects, LetGoOfWhatBelongedToThePageWhenItClosesAndKeepTheRest) {
    const auto tab = add_tab({.url = "https://a.test/", .page = TabPage::live});
    const auto object = browser.tabs().open(tab);
    ASSERT_NE(object, nullptr);
    std::stop_source translation;
    object->reading.with([&](ReadingState& state) {
        state.reader = true;
        state.load_uncommitted = true;
        state.translation = TranslationJob{.target = "English", .host = "a.test", .stop = translation};
    });
    object->capture.with([](CaptureState& state) {
        state.login = PendingLogin{.site = "a.test", .password = Secret("hunter2")};
        state.username = PendingUsername{.site = "a.test", .username = "ann"};
    });
    object->icon.with([&](IconState& icon) { icon.live = LiveIcon{.tab_id = tab, .host = "a.test"}; });
    object->sleep.with([](SleepState& state) { state.last_seen = Duration(5s); });
    object->page_features.with([](PageFeatureState& state) {
        state.zoom_host = "a.test";
        state.fill_accounts = {{.id = "c1", .label = "ann"}};
    });
    object->popups.with([](PopupState& state) {
        state.refusals_logged = 3;
        state.background_links = {{.url = "https://b.test/", .at = Duration(5s)}};
    });
    const auto document = object->reading.with([](ReadingState& state) { return state.document; });

    browser.close_tab_webviews({tab});

    object->reading.with([&](ReadingState& state) {
        EXPECT_FALSE(state.reader);
        EXPECT_FALSE(state.load_uncommitted);
        EXPECT_FALSE(state.translation);
        // A check asked of the page that went counts for nothing.
        EXPECT_NE(state.document, document);
    });
    EXPECT_TRUE(translation.stop_requested());
    object->capture.with([](CaptureState& state) {
        EXPECT_FALSE(state.login);
        EXPECT_FALSE(state.username);
    });
    object->page_features.with([](PageFeatureState& state) {
        EXPECT_EQ(state.zoom_host, "");
        EXPECT_THAT(state.fill_accounts, ::testing::IsEmpty());
    });
    EXPECT_TRUE(object->popups.with([](PopupState& state) { return state.background_links.empty(); }));
    // The tab is still there, with its icon on the strip, its idle time and its count of refusals.
    EXPECT_EQ(browser.tabs().find(tab), object);
    EXPECT_TRUE(object->icon.with([](IconState& icon) { return icon.live.has_value(); }));
    EXPECT_EQ(object->sleep.with([](SleepState& state) { return state.last_seen; }), Duration(5s));
    EXPECT_EQ(object->popups.with([](PopupState& state) { return state.refusals_logged; }), 3u);
}

TEST_F(TabObjects, TakeTheirPageWithThemWhicheverWayTheyLeaveTheRegistry) {
    const auto closed = add_tab({.url = "https://a.test/", .page = TabPage::live});
    const auto env = must(browser.env_tabs().open_temp_env("main"));
    const auto with_env = add_tab({.env = env, .url = "https://b.test/", .page = TabPage::live});
    const auto dropped = add_tab({.url = "https://c.test/", .page = TabPage::live, .active = false});

    must(browser.close_tab(closed));
    browser.env_tabs().close_env(env);
    // A tab that leaves its strip without its page being closed first: the tab's going closes it.
    {
        auto state = browser.registry().lock();
        remove_tab_from_strip(*state->strip_of_tab(dropped), dropped, false);
    }
    browser.tabs().forget_missing();

    for (const auto id : {closed, with_env, dropped}) {
        EXPECT_FALSE(pages.has_page(tab_page_label(id))) << id;
        EXPECT_EQ(browser.tabs().find(id), nullptr) << id;
    }
    EXPECT_THAT(closed_pages(), UnorderedElementsAre(closed, with_env, dropped));
}

TEST_F(TabObjects, MakeNoPageOnceTheTabHasLeft) {
    const auto id = add_tab({.url = "https://a.test/", .page = TabPage::asleep});
    const auto object = browser.tabs().open(id);
    must(browser.close_tab(id));

    const auto opened = object->open_page({.window = "main", .env = "default"});
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), "未找到: 标签页已关闭");
    EXPECT_THAT(pages.created, ::testing::IsEmpty());
}

TEST_F(TabObjects, LetGoOfWhatACrashedPageKeptWhenTheTabGetsANewOne) {
    const auto id = add_tab({.url = "https://a.test/", .page = TabPage::live});
    const auto object = browser.tabs().open(id);
    object->reading.with([](ReadingState& state) { state.reader = true; });
    object->page_features.with([](PageFeatureState& state) {
        state.zoom_host = "a.test";
        state.fill_accounts = {{.id = "c1", .label = "ann"}};
    });

    fire(id, platform::PageEventKind::Crashed, {.detail = "killed"});
    must(browser.open_tab_webview(id, "https://a.test/"));

    EXPECT_THAT(pages.created, ElementsAre(tab_page_label(id), tab_page_label(id)));
    EXPECT_FALSE(object->reading.with([](ReadingState& state) { return state.reader; }));
    object->page_features.with([](PageFeatureState& state) {
        EXPECT_EQ(state.zoom_host, "");
        EXPECT_THAT(state.fill_accounts, ::testing::IsEmpty());
    });
    // What others kept of the dead page (the prompts it raised) goes too.
    EXPECT_THAT(closed_pages(), ElementsAre(id));
}

TEST_F(TabObjects, LetGoOfWhatACrashedPageKeptAtOnceAndStayCrashed) {
    const auto id = add_tab({.url = "https://a.test/", .page = TabPage::live});
    const auto object = browser.tabs().open(id);
    object->reading.with([](ReadingState& state) { state.reader = true; });
    object->capture.with(
        [](CaptureState& state) { state.login = PendingLogin{.site = "a.test", .password = Secret("hunter2")}; });
    object->page_features.with([](PageFeatureState& state) { state.zoom_host = "a.test"; });
    object->popups.with([](PopupState& state) { state.background_links = {{.url = "https://b.test/"}}; });

    fire(id, platform::PageEventKind::Crashed, {.detail = "killed"});

    // The dead page closes as any page does, with what it kept, and nothing else: no new page, and the tab stays.
    // The table tells of it last, once every part has let go.
    const auto crashed = std::chrono::steady_clock::now();
    ASSERT_TRUE(test::eventually([&] { return !closed_pages().empty(); }));
    std::printf("the crashed page was told closed after %.1f ms\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - crashed).count());
    EXPECT_FALSE(pages.has_page(tab_page_label(id)));
    EXPECT_THAT(closed_pages(), ElementsAre(id));
    EXPECT_FALSE(object->reading.with([](ReadingState& state) { return state.reader; }));
    EXPECT_FALSE(object->capture.with([](CaptureState& state) { return state.login.has_value(); }));
    EXPECT_EQ(object->page_features.with([](PageFeatureState& state) { return state.zoom_host; }), "");
    EXPECT_TRUE(object->popups.with([](PopupState& state) { return state.background_links.empty(); }));
    EXPECT_THAT(pages.created, ElementsAre(tab_page_label(id)));
    EXPECT_EQ(tab(id).crashed, "killed");

    // Recovered, it gets a page again.
    must(browser.recover_tab(id));
    EXPECT_TRUE(pages.has_page(tab_page_label(id)));
    EXPECT_EQ(tab(id).crashed, std::nullopt);
}

}  // namespace
}  // namespace tavik::browser
