/*
 * Tests what the browser adds around a page: permission prompts, zoom, the context menu with its
 * accounts to fill, tracking prevention, form autofill, snapshots and developer tools. The
 * engine's side is played through the test pages, which send requests and record what they are
 * told, and the interface's side through commands. Results are read from command replies, events,
 * the settings and the database, so a test can tell what is stored from what is only held in
 * memory. Where a test reads the fields of pages that have no call of their own, it often takes
 * pages.mutex_ first.
 */
#include <gmock/gmock.h>

#include "browser_fixture.h"
#include "support/eventually.h"

namespace tavik::test {
namespace {

using browser::tab_page_label;
using Kind = platform::PageEventKind;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::SizeIs;
using ::testing::StartsWith;

// The %s in searchTemplate is where the selected text goes. The command wants the full set of
// words: the menu test below leaves some out and is refused.
const Json menu_text = {{"openLinkInNewTab", "新标签页打开链接"},
                        {"openImageInNewTab", "新标签页打开图片"},
                        {"search", "搜索"},
                        {"goTo", "转到"},
                        {"fill", "填充"},
                        {"fillMore", "填充其他账号"},
                        {"searchTemplate", "搜索“%s”"}};

// Shortens a permission round to four calls: ask plays the engine, prompts lists what waits for
// the user, respond decides, and answers shows what the engine was told.
class PageFeatures : public BrowserTest {
protected:
    // Gives back a tab whose document at url is already committed, so that what hangs on a
    // navigation, such as the stored zoom, has been applied. Any environment other than the
    // default or a temporary one is added on each call.
    TabId open_tab(const std::string& url = "https://site.test/", const std::string& env = "default") {
        if (env != "default" && !browser::is_temp_env(env)) add_env(env);
        const auto id = add_tab({.env = env});
        must(browser.open_tab_webview(id, url));
        fire(id, Kind::LoadCommitted, {.url = url});
        return id;
    }
    // request is the engine's own number and comes back in answers(). It is not the prompt's id,
    // which respond needs and prompts() supplies.
    void ask(TabId id, uint64_t request, std::vector<std::string> kinds, bool query = false,
             std::string origin = "https://site.test") {
        pages.page_permissions.ask({.label = tab_page_label(id),
                                    .id = request,
                                    .origin = std::move(origin),
                                    .kinds = std::move(kinds),
                                    .query = query});
    }
    Json prompts() { return commands.call("browser_permission_prompts"); }
    /// The zoom that a browser started anew on the same vault reads, with pages of its own.
    std::map<std::string, double> zoom_after_restart() {
        // Declared before the browser, as envs is, so that both outlive it. Only the vault is
        // shared with the running browser, so what the new one lists must have been stored.
        HeadlessTabPages fresh;
        auto envs = environments_on(fresh);
        browser::Browser restarted = browser_on(fresh, envs);
        return restarted.page_features().zoom().zoom_list();
    }
    // The second value is true for allowed, false for refused, and empty for a request that ended
    // without a decision.
    std::vector<std::pair<uint64_t, std::optional<bool>>> answers() { return pages.page_permissions.answers(); }
    // Gives the error's text, or "(succeeded)" when the command went through, so one comparison
    // covers both outcomes.
    std::string respond(uint64_t id, const std::string& decision) {
        return commands.failure("browser_permission_respond", {{"id", id}, {"decision", decision}});
    }
};

TEST_F(PageFeatures, APermissionIsAskedOnceAndItsAnswerKeptForTheEnvironment) {
    const auto id = open_tab();
    ask(id, 1, {"geolocation"});
    const auto waiting = prompts();
    ASSERT_THAT(waiting, SizeIs(1));
    EXPECT_EQ(waiting[0]["tab_id"], id);
    EXPECT_EQ(waiting[0]["host"], "site.test");
    EXPECT_EQ(waiting[0]["once"], true);
    EXPECT_EQ(waiting[0]["geo_warning"], false);
    EXPECT_THAT(events_named("browser://permission-prompts"), SizeIs(1));
    EXPECT_THAT(answers(), IsEmpty());

    // Asked again while it waits: one prompt answers both.
    ask(id, 2, {"geolocation"});
    EXPECT_THAT(prompts(), SizeIs(1));
    EXPECT_EQ(respond(waiting[0]["id"], "allow"), "(succeeded)");
    EXPECT_THAT(prompts(), IsEmpty());
    // The one decision reaches both requests, in the order in which they were asked.
    EXPECT_THAT(answers(), ElementsAre(Pair(1, true), Pair(2, true)));

    // Remembered: the next request and a query pass unasked, in another tab too.
    const auto other = open_tab("https://site.test/other");
    ask(other, 3, {"geolocation"});
    ask(other, 4, {"geolocation"}, true);
    EXPECT_THAT(prompts(), IsEmpty());
    EXPECT_THAT(answers(), ElementsAre(Pair(1, true), Pair(2, true), Pair(3, true), Pair(4, true)));
    const auto listed = commands.call("browser_permission_list");
    EXPECT_EQ(listed["available"], true);
    ASSERT_THAT(listed["items"], SizeIs(1));
    EXPECT_EQ(listed["items"][0]["kind"], "geolocation");
    EXPECT_EQ(listed["items"][0]["allowed"], true);
}

TEST_F(PageFeatures, OnceDenyAndDismissEachKeepWhatTheySay) {
    const auto id = open_tab();
    struct Case {
        std::vector<std::string> kinds;
        std::string decision;
        std::optional<bool> given;
        /// What a second request of the same kinds gets: none while it is asked again.
        std::optional<std::optional<bool>> later;
    };
    // The two empty values of later differ. A plain nullopt means that the second request prompts
    // again, while the one built in place holds an empty answer: after a dismissal the request
    // ends at once, without a prompt and without a decision.
    const std::vector<Case> cases = {
        {{"camera"}, "once", true, std::nullopt},
        {{"microphone"}, "deny", false, std::optional<bool>(false)},
        {{"clipboard-read"}, "dismiss", std::nullopt, std::optional<std::optional<bool>>(std::in_place)},
    };
    // Each case takes two numbers, the first request and its repeat: 10 and 11 for the camera, 12
    // and 13 for the microphone, 14 and 15 for the clipboard.
    uint64_t request = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.decision);
        ask(id, request, c.kinds);
        EXPECT_EQ(respond(prompts()[0]["id"], c.decision), "(succeeded)");
        EXPECT_EQ(answers().back(), std::pair(request, c.given));
        ask(id, ++request, c.kinds);
        if (c.later) {
            EXPECT_THAT(prompts(), IsEmpty());
            EXPECT_EQ(answers().back(), std::pair(request, *c.later));
        } else {
            ASSERT_THAT(prompts(), SizeIs(1));
            // Clears the repeated camera prompt. Left waiting, it would be prompts()[0] in the
            // next case and take the answer meant for the microphone.
            EXPECT_EQ(respond(prompts()[0]["id"], "once"), "(succeeded)");
        }
        ++request;
    }
    // Only the refusal is kept; once and dismiss leave nothing stored.
    const auto listed = commands.call("browser_permission_list")["items"];
    ASSERT_THAT(listed, SizeIs(1));
    EXPECT_EQ(listed[0]["kind"], "microphone");
}

TEST_F(PageFeatures, AnswersThatDontFitAreRefusedAndTheWaitingRequestIsKept) {
    const auto id = open_tab();
    ask(id, 1, {"notifications"});
    const uint64_t prompt = prompts()[0]["id"];
    EXPECT_EQ(prompts()[0]["once"], false);
    // The prompt said beforehand that "once" is not on offer for notifications, and the command
    // holds to it even if a caller sends it anyway.
    EXPECT_EQ(respond(prompt, "once"), "INVALID_INPUT: 参数无效: 这项权限不能只允许一次");
    EXPECT_EQ(respond(prompt, "always"), "INVALID_INPUT: 参数无效: 未知的权限回答: always");
    // No prompt waits under this id, so the decision is refused and does not fall to the one that
    // does.
    EXPECT_EQ(respond(prompt + 7, "allow"), "NOT_FOUND: 未找到: 这条权限请求已经失效");
    EXPECT_THAT(prompts(), SizeIs(1));
    EXPECT_THAT(answers(), IsEmpty());
}

TEST_F(PageFeatures, APromptNamesTheSiteWithItsPortWhereItIsNotTheSchemesOwn) {
    const auto id = open_tab("http://127.0.0.1:8809/");
    ask(id, 1, {"camera"}, false, "http://127.0.0.1:8809");
    // Same tab and same kind as the request before, but another origin, so it gets a prompt of its
    // own. Port 8809 is not the usual one for http and is shown, while an https origin without a
    // port shows the bare host.
    ask(id, 2, {"camera"}, false, "https://site.test");
    const auto waiting = prompts();
    ASSERT_THAT(waiting, SizeIs(2));
    EXPECT_EQ(waiting[0]["host"], "127.0.0.1:8809");
    EXPECT_EQ(waiting[1]["host"], "site.test");
}

TEST_F(PageFeatures, APromptEndsWithItsPageOrItsDocument) {
    const auto moved_on = open_tab();
    const auto closed = open_tab("https://other.test/");
    ask(moved_on, 1, {"geolocation"});
    ask(closed, 2, {"geolocation"}, false, "https://other.test");
    ASSERT_THAT(prompts(), SizeIs(2));
    // Two ways for a prompt to lose its document: a new load in the same tab, and the close of the
    // tab. Both requests are answered with an empty value, not a refusal.
    fire(moved_on, Kind::LoadStarted, {.url = "https://site.test/next"});
    must(browser.close_tab(closed));
    EXPECT_THAT(prompts(), IsEmpty());
    EXPECT_THAT(answers(), ElementsAre(Pair(1, std::nullopt), Pair(2, std::nullopt)));
}

TEST_F(PageFeatures, PrivateAndTemporaryAnswersStayInMemoryAndGoWithTheirMode) {
    browser.registry().lock()->incognito = true;
    const auto id = open_tab();
    ask(id, 1, {"geolocation"});
    EXPECT_EQ(respond(prompts()[0]["id"], "allow"), "(succeeded)");
    // Nothing went to the database, yet the list below has the answer, so it comes from memory.
    EXPECT_THAT(must(vault->db.query<std::string>("SELECT origin FROM browser_site_permissions")), IsEmpty());
    EXPECT_THAT(commands.call("browser_permission_list")["items"], SizeIs(1));

    // Switched off and on again, because the list has to be read in private browsing to show that
    // the answer was dropped and not just hidden.
    must(browser.env_tabs().set_incognito("main", false));
    must(browser.env_tabs().set_incognito("main", true));
    EXPECT_THAT(commands.call("browser_permission_list")["items"], IsEmpty());
}

TEST_F(PageFeatures, ASavedEnvironmentWarnsOfTheRealPositionAndForgetsItsAnswersWhenDeleted) {
    const auto id = open_tab("https://site.test/", "work");
    ask(id, 1, {"geolocation"});
    // The default environment got false for the same request in the first permission test, so the
    // warning depends on the environment.
    EXPECT_EQ(prompts()[0]["geo_warning"], true);
    EXPECT_EQ(respond(prompts()[0]["id"], "deny"), "(succeeded)");
    EXPECT_THAT(must(vault->db.query<std::string>("SELECT env_id FROM browser_site_permissions")), ElementsAre("work"));
    {
        // The lock covers just this read and is released before the next request goes to the
        // pages. The map is still empty because a refused position is not a notification answer.
        std::lock_guard lock(pages.mutex_);
        EXPECT_THAT(pages.page_permissions.notification_answers, IsEmpty());
    }
    // A site's notification answer reaches the engine before the environment's next page process asks.
    ask(id, 2, {"notifications"});
    EXPECT_EQ(respond(prompts()[0]["id"], "allow"), "(succeeded)");
    {
        std::lock_guard lock(pages.mutex_);
        // Allowed origins come first in the pair, refused ones second. An environment with no
        // entry would read as two empty lists and fail here.
        EXPECT_EQ(pages.page_permissions.notification_answers["work"],
                  std::pair(std::vector<std::string>{"https://site.test"}, std::vector<std::string>{}));
    }
    // Asks for the forgetting directly, without deleting the environment. No row of "work" may
    // remain afterwards, whatever its kind.
    browser.page_features().permissions().forget_env("work");
    EXPECT_THAT(must(vault->db.query<std::string>("SELECT env_id FROM browser_site_permissions")), IsEmpty());
}

TEST_F(PageFeatures, SitePermissionsAreChangedAllOrNothing) {
    open_tab();
    const Json good = {{"origin", "https://a.test"}, {"kind", "geolocation"}, {"state", "allow"}};
    commands.call("browser_permission_set", {{"items", {good}}});
    EXPECT_THAT(commands.call("browser_permission_list")["items"], SizeIs(1));

    // One item for each rule: an origin has no path, its scheme must be one for sites, and the
    // state must be a known word.
    const std::vector<std::pair<Json, std::string>> refused = {
        {{{"origin", "https://a.test/path"}, {"kind", "camera"}, {"state", "allow"}}, "网站地址不对"},
        {{{"origin", "file:///etc"}, {"kind", "camera"}, {"state", "allow"}}, "网站地址不对"},
        {{{"origin", "https://b.test"}, {"kind", "camera"}, {"state", "maybe"}}, "不认识的权限状态：maybe"},
    };
    for (const auto& [item, text] : refused) {
        // Valid and placed first on purpose. If the items were applied one after another, the
        // stored position answer would be gone before the bad item was reached; the list still
        // having one entry shows that nothing was applied.
        const Json forget = {{"origin", "https://a.test"}, {"kind", "geolocation"}, {"state", "default"}};
        EXPECT_THAT(commands.failure("browser_permission_set", {{"items", {forget, item}}}), HasSubstr(text));
        EXPECT_THAT(commands.call("browser_permission_list")["items"], SizeIs(1));
    }
    // The same item alone goes through: "default" removes the stored answer instead of storing a
    // third state.
    commands.call("browser_permission_set",
                  {{"items", {{{"origin", "https://a.test"}, {"kind", "geolocation"}, {"state", "default"}}}}});
    EXPECT_THAT(commands.call("browser_permission_list")["items"], IsEmpty());
    EXPECT_THAT(commands.failure("browser_permission_list", {}, "credential-viewer"), HasSubstr("PERMISSION_DENIED"));
}

TEST_F(PageFeatures, ZoomIsKeptPerHostAndAppliedOnEachNavigation) {
    const auto id = open_tab("https://www.site.test/a");
    pages.page_zoom.zoom_changed.emit({.label = tab_page_label(id), .url = "https://www.site.test/a", .factor = 1.5});
    EXPECT_EQ(commands.call("browser_zoom_list"), Json({{"site.test", 1.5}}));
    EXPECT_THAT(events_named("browser://zoom"), SizeIs(1));

    const auto other = open_tab("https://site.test/b");
    EXPECT_EQ(page(other)->zoom, 1.5);
    fire(other, Kind::LoadCommitted, {.url = "https://elsewhere.test/"});
    // The zoom belongs to the host, not to the tab: moving from site.test at 1.5 to a host without
    // a stored value puts the same page back to 1.0.
    EXPECT_EQ(page(other)->zoom, 1.0);

    // Clamped, and what no stored value was is 100 %.
    must(vault->settings.set("browser.zoom", R"({"big.test": 9, "small.test": 0.01, "odd.test": "x"})"));
    // The 9 comes back as 5.0 and the 0.01 as 0.25, the two ends of the range, while odd.test is
    // left out because its value is a string. A new browser reads them, since the setting was
    // written past the running one.
    EXPECT_THAT(zoom_after_restart(), ElementsAre(Pair("big.test", 5.0), Pair("small.test", 0.25)));
}

TEST_F(PageFeatures, ZoomSurvivesARestartAndResetGoesBackToAHundred) {
    const auto id = open_tab("https://site.test/");
    show_window("main", {0, 0, 800, 600});
    pages.page_zoom.zoom_changed.emit({.label = tab_page_label(id), .url = "https://site.test/", .factor = 2.0});
    EXPECT_THAT(zoom_after_restart(), ElementsAre(Pair("site.test", 2.0)));
    EXPECT_EQ(commands.call("browser_zoom_reset"), true);
    EXPECT_EQ(page(id)->zoom, 1.0);
    // A reset stores 1.0 for the host and does not remove its entry.
    EXPECT_EQ(commands.call("browser_zoom_list"), Json({{"site.test", 1.0}}));

    must(browser.show_new_tab_page("main"));
    // With the new tab page in front there is no page to reset, which is reported as false and not
    // as an error.
    EXPECT_EQ(commands.call("browser_zoom_reset"), false);
    EXPECT_THAT(commands.failure("browser_zoom_reset", {}, "credential-viewer"), HasSubstr("PERMISSION_DENIED"));
}

TEST_F(PageFeatures, TheContextMenuOffersWhatWasClickedInThePagesWords) {
    const auto id = open_tab();
    const auto label = tab_page_label(id);
    // Flattens the menu into lines of action, value and text, with the entries of a submenu
    // indented by two spaces. It fills in the tab's label itself, so each check gives only what
    // was clicked.
    auto items_for = [&](platform::ContextMenuRequest request) {
        request.label = label;
        std::vector<std::string> shown;
        for (const auto& item : pages.page_context_menu.context_menu_items(request)) {
            shown.push_back(fmt::format("{} {} {}", item.action, item.value, item.text));
            for (const auto& child : item.children) shown.push_back(fmt::format("  {} {}", child.value, child.text));
        }
        return shown;
    };
    // Until the pages send their words, the engine's menu stands alone.
    EXPECT_THAT(items_for({.link_url = "https://x.test/"}), IsEmpty());
    commands.call("browser_set_context_menu", {{"text", menu_text}});

    EXPECT_THAT(
        items_for({.link_url = "https://x.test/", .image_url = "https://x.test/i.png"}),
        ElementsAre("open-link https://x.test/ 新标签页打开链接", "open-image https://x.test/i.png 新标签页打开图片"));
    EXPECT_THAT(items_for({.selection = " example.com/a "}),
                ElementsAre("go-to https://example.com/a 转到 example.com/a"));
    // Of these 26 characters the menu text shows the first 24 and an ellipsis. The cut counts
    // characters, not bytes, so none is split, and the value still searches for the whole
    // selection.
    const std::string long_text = "今天的天气怎么样，明天会不会下雨呢？还有后天和大后天";
    EXPECT_THAT(
        items_for({.selection = long_text}),
        ElementsAre(fmt::format("search {} 搜索“今天的天气怎么样，明天会不会下雨呢？还有后天和大…”", long_text)));
    // A selection with this scheme is offered neither as an address nor as a search.
    EXPECT_THAT(items_for({.selection = "javascript:alert(1)"}), IsEmpty());

    // Fill accounts: the first to fill, the others in a submenu; none without a field.
    const Json accounts = {
        {{"id", "c1"}, {"label", "alice"}}, {{"id", "c2"}, {"label", "bob"}}, {{"id", "c3"}, {"label", "carol"}}};
    commands.call("browser_set_fill_accounts", {{"tabId", id}, {"accounts", accounts}});
    // Names no tab, so the empty list does not touch the accounts just given to this one, as the
    // check on an editable field shows.
    commands.call("browser_set_fill_accounts", {{"accounts", Json::array()}});
    EXPECT_THAT(items_for({}), IsEmpty());
    // The second line is an item of the menu itself, not of a submenu: its two spaces come from an
    // empty action and an empty value. It only holds the accounts after the first, here c2 and c3.
    EXPECT_THAT(items_for({.editable = true}),
                ElementsAre("fill c1 填充 alice", "  填充其他账号", "  c2 bob", "  c3 carol"));
    commands.call("browser_set_fill_accounts", {{"tabId", id}, {"accounts", Json::array()}});
    EXPECT_THAT(items_for({.editable = true}), IsEmpty());

    EXPECT_THAT(commands.failure("browser_set_context_menu", {{"text", {{"openLinkInNewTab", "x"}}}}),
                HasSubstr("missing field `openImageInNewTab`"));
}

TEST_F(PageFeatures, TheAccountsToFillGoWithThePageAndNoneAreKeptForATabThatIsGone) {
    const auto id = open_tab();
    commands.call("browser_set_context_menu", {{"text", menu_text}});
    commands.call("browser_set_fill_accounts", {{"tabId", id}, {"accounts", {{{"id", "c1"}, {"label", "alice"}}}}});
    const platform::ContextMenuRequest field{.label = tab_page_label(id), .editable = true};
    EXPECT_THAT(pages.page_context_menu.context_menu_items(field), SizeIs(1));

    // Closes the page and keeps the tab. The page opened next has the same label, so accounts kept
    // under that label would be offered on a document they were not meant for.
    browser.close_tab_webviews({id});
    must(browser.open_tab_webview(id, "https://site.test/"));
    EXPECT_THAT(pages.page_context_menu.context_menu_items(field), IsEmpty());

    // The command accepts an unknown tab without an error, and the check below makes sure that it
    // does not create a tab for it.
    commands.call("browser_set_fill_accounts", {{"tabId", id + 1000}, {"accounts", {{{"id", "c1"}, {"label", "a"}}}}});
    EXPECT_EQ(browser.tabs().find(id + 1000), nullptr);
}

TEST_F(PageFeatures, AChosenItemOpensItsTabOrAsksTheWindowToFill) {
    const auto id = open_tab();
    pages.page_context_menu.context_menu_chosen.emit(
        {.label = tab_page_label(id), .action = "fill", .value = "cred-1"});
    const auto filled = events_named("browser://context-fill");
    ASSERT_THAT(filled, SizeIs(1));
    EXPECT_EQ(filled[0].window, "main");
    EXPECT_EQ(filled[0].payload, Json({{"window", "main"}, {"cred_id", "cred-1"}}));

    // Two links are chosen but only the https one may open. The strip is expected to reach two
    // tabs, the page and its new neighbour, and it is awaited because the tab need not be there
    // when emit returns.
    pages.page_context_menu.context_menu_chosen.emit(
        {.label = tab_page_label(id), .action = "open-link", .value = "https://x.test/"});
    pages.page_context_menu.context_menu_chosen.emit(
        {.label = tab_page_label(id), .action = "open-link", .value = "file:///etc/passwd"});
    ASSERT_TRUE(eventually([&] { return strip_ids().size() == 2; }));
    const auto opened = tab(strip_ids().back());
    EXPECT_EQ(opened.url, "https://x.test/");
    // Behind the page it came from.
    EXPECT_EQ(browser.registry().lock()->window_active_tab("main"), id);
}

TEST_F(PageFeatures, TrackingPreventionIsStoredByNameAndSwitchesTheEngine) {
    EXPECT_EQ(commands.call("browser_get_tracking_prevention"), "balanced");
    // Names must match exactly: another case, a leading space and an empty string are each refused
    // with the text as it was given.
    for (const auto* refused : {"Strict", " strict", ""}) {
        EXPECT_THAT(commands.failure("browser_set_tracking_prevention", {{"level", refused}}),
                    HasSubstr(fmt::format("不认识的跟踪防护档位：{}", refused)));
    }
    commands.call("browser_set_tracking_prevention", {{"level", "none"}});
    commands.call("browser_set_tracking_prevention", {{"level", "strict"}});
    EXPECT_EQ(commands.call("browser_get_tracking_prevention"), "strict");
    // At start the engine gets the stored level, then each change.
    std::lock_guard lock(pages.mutex_);
    // The engine knows only on and off. "balanced" at the start and "strict" at the end both
    // switch it on, and "none" between them switches it off.
    EXPECT_THAT(pages.page_tools.tracking_prevention, ElementsAre(true, false, true));
}

TEST_F(PageFeatures, AStoredLevelThatIsNoNameReadsBalancedAndAutofillIsOnUnlessFalse) {
    // Written straight into the settings, past the command that would refuse it, to show how a
    // reader treats a value it does not know.
    must(vault->settings.set("browser.tracking_prevention", "STRICT"));
    EXPECT_EQ(commands.call("browser_get_tracking_prevention"), "balanced");
    EXPECT_EQ(commands.call("browser_get_form_autofill"), true);
    // "no" is not the stored word for off, so autofill stays on; the command writes "false", the
    // value that turns it off.
    must(vault->settings.set("browser.form_autofill", "no"));
    EXPECT_EQ(commands.call("browser_get_form_autofill"), true);
    commands.call("browser_set_form_autofill", {{"on", false}});
    EXPECT_EQ(must(vault->settings.get("browser.form_autofill")), "false");
    EXPECT_EQ(commands.call("browser_get_form_autofill"), false);
}

TEST_F(PageFeatures, SnapshotAndDeveloperToolsActOnTheActivePage) {
    EXPECT_THAT(commands.failure("browser_snapshot"), HasSubstr("当前窗口没有打开的网页"));
    const auto id = open_tab();
    EXPECT_THAT(commands.call("browser_snapshot").get<std::string>(), StartsWith("data:image/png;base64,iVBORw0KGgo"));
    pages.page_tools.snapshot_times_out = true;
    EXPECT_THAT(commands.failure("browser_snapshot"), HasSubstr("截图超时"));
    // The pages are still set to time out, so getting APP_LOCKED instead of the timeout shows that
    // the lock is checked before a picture is taken.
    app_lock.set(true);
    EXPECT_THAT(commands.failure("browser_snapshot"), HasSubstr("APP_LOCKED"));
    app_lock.set(false);

    commands.call("browser_open_devtools");
    std::lock_guard lock(pages.mutex_);
    EXPECT_THAT(pages.actions, ElementsAre(Pair(tab_page_label(id), "developer_tools")));
}

}  // namespace
}  // namespace tavik::test
