/*
 * Checks how open tabs survive a restart, from the JSON text up to a whole browser. The first
 * tests work on plain values: text is parsed into a record and dumped again, a registry state is
 * captured into a record, and a record is rebuilt into strips and windows. The SessionStore tests
 * then run the same path through the vault's settings, where restore() has to come before save()
 * writes anything. Live tabs are known by id and saved ones by position, so many expectations here
 * check the translation between the two.
 */
#include "browser/session.h"

#include <gmock/gmock.h>

#include "browser/browser_fixture.h"
#include "support/eventually.h"

namespace tavik::browser {
namespace {

using test::BrowserTest;
using test::TestBrowser;

// Written by an earlier run: it must keep reading back, and be written again byte for byte.
constexpr std::string_view full_session =
    R"({"current":"work","envs":[{"id":"default","active":1,"tabs":[{"url":"https://a.test/","title":"A",)"
    R"("pinned":true},{"url":"https://b.test/","title":"B","pinned":false,"group":0}],"groups":[{"title":"读",)"
    R"("color":"blue","collapsed":false}]},{"id":"work","active":null,"tabs":[{"url":"","title":"","pinned":false}]}],)"
    R"("windows":[{"tabs":{"id":"work","active":0,"tabs":[{"url":"https://c.test/","title":"C","pinned":false}]},)"
    R"("place":{"x":-20,"y":40,"w":900.5,"h":700.0,"maximized":true}}]})";

// Comparing bytes rather than values pins down the order of the members and how absence is
// written. A strip with no active tab says null, while a tab without a group, or an environment
// without groups, has no such key at all.
TEST(SavedSessionRecord, ReadsBackWhatItWroteWithItsMembersInOrderAndLeavesEmptyOnesOut) {
    const auto session = parse_record<SavedSession>(full_session);
    ASSERT_TRUE(session) << session.error().text;
    EXPECT_EQ(dump_record(*session), full_session);

    // Neither windows nor groups are set, so both keys vanish from the text while active stays as
    // null. The shortened text must still parse into an equal value, or a save followed by a
    // restore would change the session.
    const SavedSession bare{.current = "default", .envs = {{.id = "default", .tabs = {{.url = "", .title = ""}}}}};
    EXPECT_EQ(dump_record(bare),
              R"({"current":"default","envs":[{"id":"default","active":null,"tabs":[{"url":"","title":"",)"
              R"("pinned":false}]}]})");
    EXPECT_EQ(parse_record<SavedSession>(dump_record(bare)).value(), bare);
}

// Windows, groups, active, a tab's group, a window's place and its maximized flag may be absent.
// The list of environments and a tab's pinned flag may not, and an index below zero fails the
// whole record instead of being dropped.
TEST(SavedSessionRecord, AcceptsWhatOlderWritersLeftOutAndRefusesWhatIsMissing) {
    struct Case {
        const char* what;
        std::string_view text;
        bool readable;
    };
    const std::vector<Case> cases{
        {"no windows, no groups, no active", R"({"current":"d","envs":[{"id":"d","tabs":[]}]})", true},
        {"a tab without group", R"({"current":"d","envs":[{"id":"d","tabs":[{"url":"","title":"","pinned":true}]}]})",
         true},
        {"a window without place", R"({"current":"d","envs":[],"windows":[{"tabs":{"id":"d","tabs":[]}}]})", true},
        {"a place without maximized",
         R"({"current":"d","envs":[],"windows":[{"tabs":{"id":"d","tabs":[]},)"
         R"("place":{"x":1,"y":2,"w":3,"h":4}}]})",
         true},
        {"no envs", R"({"current":"d"})", false},
        {"a tab without pinned", R"({"current":"d","envs":[{"id":"d","tabs":[{"url":"","title":""}]}]})", false},
        {"a negative index", R"({"current":"d","envs":[{"id":"d","active":-1,"tabs":[]}]})", false},
        {"not JSON", "{", false},
    };
    for (const auto& [what, text, readable] : cases) {
        EXPECT_EQ(parse_record<SavedSession>(text).has_value(), readable) << what;
    }
    // The error has to name the missing member, not just report a failure.
    EXPECT_THAT(parse_record<SavedSession>(R"({"current":"d"})").error().text, testing::HasSubstr("envs"));
}

// Gives the capture test its odd cases: the active tab is id 2 at position 1, group 9 is listed by
// the strip, and group 77 is named by a tab but listed nowhere. The blank tab has an empty address
// and is still a tab to be saved.
TabsState registry_with_tabs() {
    auto state = TabsState::initial();
    auto& main = state.strips.front();
    main.tabs = {{.id = 1, .url = "https://a.test/", .title = "A", .pinned = true},
                 {.id = 2, .url = "https://b.test/", .title = "B", .asleep = true, .group = 9},
                 {.id = 3, .url = "", .title = "", .blank = true, .group = 77}};
    main.groups = {{.id = 9, .title = "读", .color = "blue"}};
    main.active = 2;
    state.tab_strip_entry("main", "temp-1").tabs = {{.id = 4, .url = "https://temp.test/"}};
    // A strip without tabs. The capture leaves it out, which is why one environment is expected
    // and not two.
    state.tab_strip_entry("main", "work").tabs = {};
    return state;
}

TEST(CaptureSession, WritesTheStripsOfMainAndOfDetachedWindowsButNothingTemporaryOrPrivate) {
    auto state = registry_with_tabs();
    auto window = new_window_entry("browser-1", "work");
    window.place = WindowPlace{10, 20, 800, 600, false};
    state.windows.push_back(window);
    state.tab_strip_entry("browser-1", "work").tabs = {{.id = 5, .url = "https://c.test/"}};
    state.tab_strip_entry("browser-1", "work").active = 5;
    // A detached window on a temporary environment: the window goes unsaved along with its tab, so
    // one of the two detached windows remains.
    state.windows.push_back(new_window_entry("browser-2", "temp-1"));
    state.tab_strip_entry("browser-2", "temp-1").tabs = {{.id = 6, .url = "https://t.test/"}};
    // Main itself shows a temporary environment, which can't be named in the record. The capture
    // falls back to last_env, so current becomes "default".
    state.windows.front().env = "temp-1";
    state.windows.front().last_env = "default";

    const auto session = capture_session(state);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->current, "default");
    ASSERT_EQ(session->envs.size(), 1u);
    const auto& saved = session->envs.front();
    // Ids turn into positions: active id 2 is the second tab, hence 1, and group 9 is the first in
    // the strip's list, hence 0.
    EXPECT_EQ(saved.active, 1u);
    ASSERT_EQ(saved.tabs.size(), 3u);
    EXPECT_EQ(saved.tabs[1].group, 0u);
    EXPECT_EQ(saved.tabs[2].group, std::nullopt) << "a group the strip doesn't list";
    ASSERT_EQ(session->windows.size(), 1u);
    EXPECT_EQ(session->windows[0].tabs.id, "work");
    EXPECT_EQ(session->windows[0].place, window.place);
    // Searching the whole text catches a temporary environment's id or address wherever it might
    // turn up, not only in the fields checked above.
    EXPECT_THAT(dump_record(*session), testing::Not(testing::HasSubstr("temp")));

    // Incognito yields no session at all, which a caller can tell apart from a session with no
    // tabs.
    state.incognito = true;
    EXPECT_EQ(capture_session(state), std::nullopt);
}

// The saved order A, gone, blank, P, B becomes P, A, blank, B. The active position 3 means P as
// counted in the saved list, so it must be resolved before the unreadable tab is dropped and the
// pinned one moves to the front; applied to the finished strip it would pick B.
TEST(RebuildStrip, BringsTabsBackAsleepWithPinnedOnesFirstAndTheSameTabActive) {
    auto state = TabsState::initial();
    state.next_tab_id = 50;
    // A tab's group is a position in the groups list: 1 means "G", and 7 lies beyond the two
    // groups, so by itself it gives the blank tab no group. "unused" is named by no tab.
    const SavedEnv saved{.id = "default",
                         .active = 3,
                         .tabs = {{.url = "https://a.test/", .title = "A", .group = 1},
                                  {.url = "not an address", .title = "gone"},
                                  {.url = "", .title = "", .group = 7},
                                  {.url = "https://pinned.test/", .title = "P", .pinned = true},
                                  {.url = "https://b.test/", .title = "B", .group = 1}},
                         .groups = {{.title = "unused", .color = "blue"}, {.title = "G", .color = "magenta"}}};
    ASSERT_TRUE(rebuild_strip(state, "main", saved));

    const auto& strip = *state.find_strip("main", "default");
    std::vector<std::string> titles;
    for (const auto& tab : strip.tabs) titles.push_back(tab.title);
    EXPECT_THAT(titles, testing::ElementsAre("P", "A", "", "B"));
    EXPECT_EQ(strip.active, strip.tabs[0].id) << "the pinned tab was the active one";
    EXPECT_TRUE(strip.tabs[0].asleep && !strip.tabs[0].blank);
    EXPECT_TRUE(strip.tabs[2].blank && !strip.tabs[2].asleep);
    EXPECT_EQ(strip.tabs[2].group, strip.tabs[1].group) << "a tab between two of one group joins it";
    ASSERT_EQ(strip.groups.size(), 1u) << "the group without tabs is gone";
    // "magenta" isn't kept as a colour; the group comes back grey with its title intact.
    EXPECT_EQ(strip.groups[0].color, "grey");
    EXPECT_EQ(strip.groups[0].title, "G");
    // Groups and tabs draw ids from the same counter, which was set to 50, and the group gets its
    // id before the tabs do.
    for (const auto& tab : strip.tabs) EXPECT_GT(tab.id, strip.groups[0].id);
    EXPECT_GE(strip.groups[0].id, 50u);

    // With no readable tab the rebuild returns false and leaves the strip as it was, still holding
    // the four tabs from above.
    const SavedEnv unreadable{.id = "default", .tabs = {{.url = "::", .title = ""}}};
    EXPECT_FALSE(rebuild_strip(state, "main", unreadable));
    EXPECT_EQ(state.find_strip("main", "default")->tabs.size(), 4u);
}

// Of the six saved tabs only a.test and d.test come back: two belong to an environment that no
// longer exists and two have unreadable addresses.
TEST(ApplySession, SkipsWhatNoLongerExistsAndSpendsALabelOnEachWindowItTried) {
    auto state = TabsState::initial();
    const SavedSession saved{
        .current = "gone-env",
        .envs = {{.id = "default", .tabs = {{.url = "https://a.test/", .title = ""}}},
                 {.id = "gone-env", .tabs = {{.url = "https://b.test/", .title = ""}}},
                 {.id = "work", .tabs = {{.url = "bad url", .title = ""}}}},
        .windows = {{.tabs = {.id = "gone-env", .tabs = {{.url = "https://c.test/", .title = ""}}}},
                    {.tabs = {.id = "work", .tabs = {{.url = "bad", .title = ""}}}},
                    {.tabs = {.id = "work", .tabs = {{.url = "https://d.test/", .title = ""}}},
                     .place = WindowPlace{1, 2, 3, 4, true}}}};
    int counter = 0;
    // The list names the saved environments that still exist. "default" isn't in it and is
    // restored all the same.
    const auto restored = apply_session(state, saved, {"work"}, [&] { return fmt::format("browser-{}", ++counter); });

    EXPECT_EQ(restored.tabs, 2u);
    EXPECT_EQ(restored.windows, 1u);
    // The window of gone-env is skipped before a label is asked for. The one with the bad address
    // uses up browser-1 and then comes to nothing, so the good one is browser-2.
    EXPECT_EQ(counter, 2) << "no label for the window of a deleted environment";
    ASSERT_EQ(state.windows.size(), 2u);
    EXPECT_EQ(state.windows[1].label, "browser-2");
    EXPECT_EQ(state.windows[1].env, "work");
    EXPECT_EQ(state.windows[1].place, (WindowPlace{1, 2, 3, 4, true}));
    EXPECT_EQ(state.windows.front().env, "default") << "the saved current environment is gone";
    // The only tab saved for work in main was unreadable, so no empty strip may be left behind for
    // it.
    EXPECT_EQ(state.find_strip("main", "work"), nullptr);
}

class SessionStore : public BrowserTest {
protected:
    // Reads the setting straight from the vault, so the tests see what was really written. Nullopt
    // means the key is absent.
    std::optional<std::string> stored() { return vault->settings.get(session_key).value(); }
};

TEST_F(SessionStore, SavesNothingBeforeTheRestoreAndTheNextRunGetsTheTabsBackAsleep) {
    add_tab({.url = "https://a.test/", .page = Page::live});
    const auto blank = add_tab({.page = Page::live});
    // Reports success although nothing is written: being too early isn't an error.
    ASSERT_TRUE(browser.session().save());
    EXPECT_EQ(stored(), std::nullopt) << "a save before the restore would overwrite the last run's tabs";

    // There is no record to restore yet, but the call still has to open the way for later saves.
    browser.session().restore();
    ASSERT_TRUE(browser.session().save());
    ASSERT_TRUE(stored());

    // A second browser with a vault of its own stands for the next run, so the record is carried
    // over by hand before its restore().
    TestBrowser next;
    ASSERT_TRUE(next.vault->settings.set(session_key, *stored()));
    next.browser.session().restore();
    auto state = next.browser.registry().lock();
    const auto& tabs = state->find_strip("main", "default")->tabs;
    ASSERT_EQ(tabs.size(), 2u);
    EXPECT_TRUE(tabs[0].asleep);
    EXPECT_EQ(tabs[0].url, "https://a.test/");
    EXPECT_TRUE(tabs[1].blank);
    EXPECT_EQ(state->find_strip("main", "default")->active, tabs[1].id) << "the blank tab " << blank;
    EXPECT_TRUE(next.platform.tab_pages.created.empty()) << "no page is made until a tab is shown";
}

TEST_F(SessionStore, ABurstOfChangesWaitsForTheDelayAndIsWrittenWhole) {
    browser.session().restore();
    // Taken before the first change, so the time measured below can't come out shorter than the
    // delay itself. Nothing here calls save(): announcing the changes is what leads to the write.
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) {
        add_tab({.url = fmt::format("https://t{}.test/", i), .page = test::TabPage::live});
        browser.layout().emit_tabs_changed();
    }
    EXPECT_EQ(stored(), std::nullopt);
    ASSERT_TRUE(test::eventually([&] { return stored().has_value(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 800ms);
    EXPECT_THAT(*stored(), testing::HasSubstr("https://t9.test/")) << "the save takes what came while it waited";
}

// With the setting at "false", restore() also deletes the record of the last run, and save()
// succeeds without writing.
TEST_F(SessionStore, WithRestoreOffTheRecordIsDroppedAtStartAndNeverWritten) {
    ASSERT_TRUE(vault->settings.set(session_key, R"({"current":"default","envs":[]})"));
    ASSERT_TRUE(vault->settings.set(restore_tabs_key, "false"));
    browser.session().restore();
    EXPECT_EQ(stored(), std::nullopt);
    add_tab({.url = "https://a.test/", .page = Page::live});
    ASSERT_TRUE(browser.session().save());
    EXPECT_EQ(stored(), std::nullopt);

    // No second restore() is needed for this to take effect, as save() looks at the setting each
    // time.
    ASSERT_TRUE(vault->settings.set(restore_tabs_key, "False"));
    ASSERT_TRUE(browser.session().save());
    EXPECT_TRUE(stored()) << "only exactly \"false\" turns it off";
}

// A record that can't be parsed must not block saving for good: restore() leaves the strip empty
// and the next save replaces the text.
TEST_F(SessionStore, AnUnreadableRecordIsSkippedAndTheNextChangeOverwritesIt) {
    ASSERT_TRUE(vault->settings.set(session_key, "{not json"));
    browser.session().restore();
    EXPECT_TRUE(browser.registry().lock()->strips.front().tabs.empty());
    add_tab({.url = "https://a.test/", .page = Page::live});
    ASSERT_TRUE(browser.session().save());
    EXPECT_THAT(*stored(), testing::HasSubstr("https://a.test/"));
}

}  // namespace
}  // namespace tavik::browser
