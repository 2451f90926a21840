/*
 * Plays the engine asking what to do when a page wants a new window, and checks the answer: a
 * popup, a tab beside the opener or a refusal. `decide_new_window` answers at once, but a link's
 * tab is made afterwards on the pool, so tests wait with `eventually` or `pool.wait_idle` before
 * they judge the strip. Popups are numbered from one in each test and belong to the tab they stem
 * from. A request without a click can leave a permission prompt, whose answer decides later
 * requests of that site.
 */
#include <gmock/gmock.h>

#include "base/files.h"
#include "base/log.h"
#include "browser_fixture.h"
#include "support/eventually.h"

namespace tavik::test {
namespace {

using browser::tab_page_label;
using Decision = platform::NewWindowDecision;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(PageOpenings, LetAPageOpenOnlyTheWebAnEmptyPageAndItsOwnBlobs) {
    const std::string opener = "https://site.test/page";
    struct Case {
        std::string url;
        bool allowed;
    };
    // A blob address is allowed when the origin inside it is the opener's, so `evil.test` and
    // `null` are refused. `about:blank` passes, but `about:srcdoc` doesn't, so the `about` scheme
    // alone isn't enough. `FILE:` in capitals is refused like `file:`.
    const std::vector<Case> cases = {
        {"https://other.test/", true},
        {"http://other.test/x?y", true},
        {"about:blank", true},
        {"", true},
        {"blob:https://site.test/6f1c0a52-3c2e-4d0e-9a47-6b1b0f6c1d11", true},
        {"blob:https://evil.test/6f1c0a52-3c2e-4d0e-9a47-6b1b0f6c1d11", false},
        {"blob:null/6f1c0a52", false},
        {"file:///etc/passwd", false},
        {"FILE:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"data:text/html,<script>alert(1)</script>", false},
        {"about:srcdoc", false},
        {"tavik://localhost/index.html", false},
        {"ftp://files.test/", false},
        {"not a url", false},
    };
    for (const auto& c : cases) EXPECT_EQ(browser::page_may_open(c.url, opener), c.allowed) << c.url;
    EXPECT_FALSE(browser::page_may_open("blob:https://site.test/1", "")) << "an opener without an address owns nothing";
}

class Popups : public BrowserTest {
protected:
    // The window and the opener's page have to exist before anything is asked. The strip and
    // `pages.created` thus start with one entry each, and the counts in the tests build on that.
    Popups() {
        show_window("main", {.x = 0, .y = 80, .w = 800, .h = 600});
        opener = add_tab({.url = "https://site.test/page"});
        must(browser.open_tab_webview(opener, "https://site.test/page"));
    }

    /// At the person's click, unless `gesture` says otherwise.
    Decision ask(std::string url, std::optional<platform::Size> size = std::nullopt, std::string from = "",
                 bool gesture = true) {
        // An empty `from` stands for the opener tab; a popup's label can be given instead, to ask
        // on that popup's behalf.
        return pages.decide_new_window({.opener = from.empty() ? tab_page_label(opener) : from,
                                        .url = std::move(url),
                                        .user_gesture = gesture,
                                        .size = size});
    }
    Decision ask_unclicked(std::string url, std::optional<platform::Size> size = std::nullopt) {
        return ask(std::move(url), size, "", false);
    }
    Json prompts() { return commands.call("browser_permission_prompts"); }

    // The registry's guard is a temporary that lasts to the end of the statement, so the tabs are
    // copied while it is held. A pointer into the strip shouldn't be kept beyond that.
    std::vector<browser::TabInfo> strip() { return browser.registry().lock()->find_strip("main", "default")->tabs; }
    std::optional<TabId> active() { return browser.registry().lock()->find_strip("main", "default")->active; }

    TabId opener = 0;
};

TEST_F(Popups, GiveASizedOrEmptyWindowItsOwnPopupAndOpenALinkAsTheNextTab) {
    EXPECT_EQ(ask("https://site.test/login", platform::Size{400, 300}).label, "tavik-popup-1");
    // An empty address or `about:blank` gets a popup even without a size, whereas a web address
    // without one becomes a tab.
    const auto empty = ask("");
    EXPECT_EQ(empty.kind, Decision::Kind::Popup);
    EXPECT_EQ(empty.label, "tavik-popup-2");
    EXPECT_EQ(ask("about:blank").label, "tavik-popup-3");
    EXPECT_EQ(browser.popups().popup_opener("tavik-popup-2"), opener);

    // Stands to the right of the opener, so that a new tab put at the end of the strip would be
    // noticed; the expected order is opener, new tab, this one.
    const auto other = add_tab({.active = false});
    EXPECT_EQ(ask("https://other.test/").kind, Decision::Kind::Tab);
    // The tab can be in the strip before its page has loaded anything, so both are awaited. Until
    // there are three tabs, `tabs[1]` isn't touched.
    ASSERT_TRUE(eventually([&] {
        const auto tabs = strip();
        const auto page = tabs.size() == 3 ? pages.page(tab_page_label(tabs[1].id)) : std::nullopt;
        return page && !page->loads.empty();
    }));
    const auto opened = strip()[1];
    EXPECT_EQ(opened.url, "https://other.test/");
    EXPECT_EQ(strip()[2].id, other);
    EXPECT_EQ(active(), opened.id);
    EXPECT_THAT(pages.page(tab_page_label(opened.id))->loads, ElementsAre("https://other.test/"));
}

TEST_F(Popups, SettleAPopupWhoseSizeTheEngineTellsLater) {
    // First question, asked before the size is known. Even a plain link is answered with a waiting
    // popup here.
    const auto ask_first = [&](std::string url) {
        return pages.decide_new_window(
            {.opener = tab_page_label(opener), .url = std::move(url), .user_gesture = true, .size_known = false});
    };
    // Second question: it names the waiting popup by its label and leaves the opener out, so the
    // opener has to be remembered from the first one.
    const auto settle = [&](const Decision& first, std::string url, std::optional<platform::Size> size) {
        return pages.decide_new_window({.url = std::move(url), .size = size, .popup = first.label});
    };
    const auto sized = ask_first("https://site.test/login");
    ASSERT_EQ(sized.kind, Decision::Kind::Popup);
    // A size confirms the waiting popup under the same label; no second popup is made.
    EXPECT_EQ(settle(sized, "https://site.test/login", platform::Size{400, 300}).label, sized.label);
    EXPECT_EQ(browser.popups().popup_opener(sized.label), opener);

    // Named no size after all: a tab beside its opener, and the waiting popup is gone.
    const auto link = ask_first("https://other.test/");
    EXPECT_EQ(settle(link, "https://other.test/", std::nullopt).kind, Decision::Kind::Tab);
    EXPECT_EQ(browser.popups().popup_opener(link.label), std::nullopt);
    ASSERT_TRUE(eventually([&] { return strip().size() == 2; }));
    EXPECT_EQ(strip()[1].url, "https://other.test/");

    const auto empty = ask_first("");
    // Named no size either, but an empty address stays a popup.
    EXPECT_EQ(settle(empty, "", std::nullopt).label, empty.label);
    app_lock.set(true);
    const auto locked = ask_first("https://site.test/login");
    // The lock is checked when the answer is settled as well, and no opener stays on record under
    // that label.
    EXPECT_EQ(settle(locked, "https://site.test/login", platform::Size{400, 300}).kind, Decision::Kind::Refuse);
    EXPECT_EQ(browser.popups().popup_opener(locked.label), std::nullopt);
}

TEST_F(Popups, RefuseWhatAPageOpensByItselfAndOfferOnceToAllowItsSite) {
    // Twenty rounds of a link and a sized window make forty refusals, which must add up to one
    // prompt.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(ask_unclicked("https://other.test/" + std::to_string(i)).kind, Decision::Kind::Refuse);
        EXPECT_EQ(ask_unclicked("", platform::Size{400, 300}).kind, Decision::Kind::Refuse);
    }
    // Tabs are made on the pool, so their absence means something only once it is idle.
    pool.wait_idle();
    EXPECT_EQ(strip().size(), 1u) << "no tab";
    EXPECT_TRUE(browser.popups().popups_of({opener}).empty()) << "no popup";
    const auto offered = prompts();
    ASSERT_THAT(offered, testing::SizeIs(1));
    EXPECT_EQ(offered[0]["origin"], "https://site.test");
    EXPECT_EQ(offered[0]["kinds"], Json({"popups"}));
    EXPECT_EQ(offered[0]["once"], false) << "the refused window is gone";

    // The answer holds for the site from now on: both a popup and a link then open without a
    // click.
    commands.call("browser_permission_respond", {{"id", offered[0]["id"]}, {"decision", "allow"}});
    EXPECT_EQ(ask_unclicked("", platform::Size{400, 300}).kind, Decision::Kind::Popup);
    EXPECT_EQ(ask_unclicked("https://other.test/").kind, Decision::Kind::Tab);
    EXPECT_TRUE(eventually([&] { return strip().size() == 2; })) << "a link of an allowed site opens as a tab";

    // Another site is still asked about; waved away, it is not asked again in this run.
    const auto elsewhere = add_tab({.url = "https://elsewhere.test/"});
    // Leaves `user_gesture` at its default, which the refusals below show to count as no click.
    const auto from_elsewhere = [&] {
        return pages.decide_new_window({.opener = tab_page_label(elsewhere), .url = "https://other.test/"});
    };
    EXPECT_EQ(from_elsewhere().kind, Decision::Kind::Refuse);
    ASSERT_THAT(prompts(), testing::SizeIs(1));
    // Dismissing removes the prompt; the next request is still refused but brings no new one.
    commands.call("browser_permission_respond", {{"id", prompts()[0]["id"]}, {"decision", "dismiss"}});
    EXPECT_EQ(from_elsewhere().kind, Decision::Kind::Refuse);
    EXPECT_THAT(prompts(), testing::IsEmpty());
}

TEST_F(Popups, LogOnlyTheBeginningOfTheAddressThatARefusedPageChose) {
    const auto log = home.path() / "Tavik.log";
    start_logging({.file = log});
    // Logged in full, 21 addresses of 500 kB and 500 of 10 kB would make more than 15 MB. The
    // bound below is 64 KiB, so both the length of an entry and a page asking in a loop must be
    // kept small.
    const std::string padding(500'000, 'A');
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(ask("data:text/html;base64," + padding, platform::Size{400, 300}).kind, Decision::Kind::Refuse);
    }
    browser.popups().spawn_open_in_new_tab("data:text/html," + padding, opener, true);
    // A page that asks in a loop.
    for (int i = 0; i < 500; ++i) ask("data:text/html," + std::string(10'000, 'B'));
    // The background opening above has to finish before the log is put back to the console and the
    // file is measured; otherwise its entry could be missed.
    pool.wait_idle();
    start_logging({.console = stderr});
    const auto written = fs::file_size(log);
    fmt::print("the log grew by {} bytes for 21 refused addresses of 500 kB and 500 of 10 kB\n", written);
    EXPECT_LT(written, 64u * 1024);
    EXPECT_THAT(read_file(log).value_or(""), HasSubstr("data:text/html;base64,AAAA"));

    // What the log keeps of an address never holds the secrets in it.
    const auto other = add_tab({.url = "https://site.test/"});
    start_logging({.file = log});
    // The token stands near the start, ahead of the padding, where cutting the address short is
    // least likely to remove it. The log must keep the name `token` and leave out its value.
    ask("file:///x?token=" + std::string(40, 's') + "&" + padding, std::nullopt, tab_page_label(other));
    start_logging({.console = stderr});
    EXPECT_THAT(read_file(log).value_or(""), HasSubstr("file:///x?token="));
    EXPECT_THAT(read_file(log).value_or(""), testing::Not(HasSubstr(std::string(40, 's'))));
}

TEST_F(Popups, AttributeWhatAPopupOpensToItsTabAndCloseThemWithIt) {
    ASSERT_EQ(ask("", platform::Size{400, 300}).label, "tavik-popup-1");
    // Asked by the first popup, yet recorded under the tab: popups of popups belong to the tab at
    // the root, so closing that tab can find them all.
    ASSERT_EQ(ask("", std::nullopt, "tavik-popup-1").label, "tavik-popup-2");
    EXPECT_EQ(browser.popups().popup_opener("tavik-popup-2"), opener);
    EXPECT_EQ(ask("", std::nullopt, "tavik-popup-99").kind, Decision::Kind::Refuse) << "no popup of ours";

    // The first closes itself; the tab's close closes the other.
    pages.fire({.label = "tavik-popup-1", .kind = platform::PageEventKind::CloseRequested});
    EXPECT_EQ(browser.popups().popup_opener("tavik-popup-1"), std::nullopt);
    browser.close_tab_webviews({opener});
    // One close for each popup. Had the first not been forgotten when it closed itself, the tab's
    // close would close it a second time.
    EXPECT_THAT(pages.popup_actions,
                ElementsAre(std::pair{std::string("tavik-popup-1"), platform::WindowAction::Close},
                            std::pair{std::string("tavik-popup-2"), platform::WindowAction::Close}));
    EXPECT_EQ(browser.popups().popup_opener("tavik-popup-2"), std::nullopt);
    EXPECT_THAT(pages.closed, ElementsAre(tab_page_label(opener)));
}

TEST_F(Popups, NeverLetAPageOpenLocalFilesScriptsOrDataAddresses) {
    for (auto url : {"file:///etc/passwd", "javascript:alert(1)", "data:text/html,hi"}) {
        EXPECT_EQ(ask(url).kind, Decision::Kind::Refuse) << url;
        // A size would otherwise ask for a popup; it must not turn a refused address into an
        // allowed one.
        EXPECT_EQ(ask(url, platform::Size{400, 300}).kind, Decision::Kind::Refuse) << url;
        // This way into a tab doesn't pass through `decide_new_window`, so it has to refuse such
        // addresses by itself. The checks after the loop show that it made no tab and no page.
        browser.popups().spawn_open_in_new_tab(url, opener, true);
    }
    pool.wait_idle();
    EXPECT_EQ(strip().size(), 1u);
    EXPECT_EQ(pages.created.size(), 1u);
}

TEST_F(Popups, DenyPopupsWhileTheAppIsLockedButStillOpenLinks) {
    app_lock.set(true);
    // Both questions come with a click, so it is the lock that refuses the popup, while the link
    // goes through.
    EXPECT_EQ(ask("", platform::Size{400, 300}).kind, Decision::Kind::Refuse);
    EXPECT_EQ(ask("https://other.test/").kind, Decision::Kind::Tab);
    EXPECT_TRUE(eventually([&] { return strip().size() == 2; }));
}

TEST_F(Popups, OpenALinkBehindTheTabWhenThePageSaysTheUserAskedSo) {
    // The note must come before the question it applies to. It is matched by the parsed address,
    // so the missing final slash makes no difference.
    browser.popups().note_background_link(opener, "https://other.test");  // the same address, written otherwise
    // Noted for a different tab id: when the opener asks for this address below, the note must not
    // apply.
    browser.popups().note_background_link(opener + 100, "https://third.test/");
    ask("https://other.test/");
    ASSERT_TRUE(eventually([&] { return strip().size() == 2; }));
    EXPECT_EQ(active(), opener) << "behind";

    // A report of another tab, or one two seconds old, leaves the link in front.
    browser.popups().note_background_link(opener, "https://fourth.test/");
    // Two seconds are enough for the note about `fourth.test` to lapse.
    clock.advance(2s);
    ask("https://fourth.test/");
    ask("https://third.test/");
    // The opener, the tab behind it and the two links asked for last.
    ASSERT_TRUE(eventually([&] { return strip().size() == 4; }));
    EXPECT_NE(active(), opener);
}

TEST_F(Popups, OpenALinkAsATabWhateverItOpensAndBehindTheTabWhenTheClickSaysSo) {
    // Says outright that a link was clicked and whether its tab belongs behind, so no earlier note
    // is needed.
    const auto link = [&](std::string url, bool behind) {
        return pages.decide_new_window({.opener = tab_page_label(opener),
                                        .url = std::move(url),
                                        .user_gesture = true,
                                        .link = true,
                                        .background = behind});
    };
    EXPECT_EQ(link("https://other.test/", true).kind, Decision::Kind::Tab);
    ASSERT_TRUE(eventually([&] { return strip().size() == 2; }));
    EXPECT_EQ(active(), opener) << "behind, without the page's report";
    EXPECT_EQ(link("about:blank", false).kind, Decision::Kind::Tab) << "a link's empty page is no popup";
    ASSERT_TRUE(eventually([&] { return strip().size() == 3; }));
    // A new tab goes directly after its opener, so `about:blank` takes index 1 and pushes the
    // earlier link to index 2.
    EXPECT_EQ(strip()[1].url, "about:blank");
    EXPECT_EQ(active(), strip()[1].id);
    EXPECT_EQ(browser.popups().popup_opener("tavik-popup-1"), std::nullopt);
}

TEST_F(Popups, SendAFormToANewWindowInATabWhosePageIsTheEnginesView) {
    // A form is asked about twice, first with `view_made` false and then true; the tab is made on
    // the second question.
    const auto form = [&](std::string url, bool made, bool gesture = true) {
        return pages.decide_new_window({.opener = tab_page_label(opener),
                                        .url = std::move(url),
                                        .user_gesture = gesture,
                                        .form = true,
                                        .view_made = made});
    };
    // Asked before the engine makes its view: it will be a tab, and nothing is made yet.
    const auto asked = form("https://other.test/sent", false);
    EXPECT_EQ(asked.kind, Decision::Kind::Tab);
    // No label yet, because no tab exists that it could name.
    EXPECT_EQ(asked.label, "");
    EXPECT_EQ(form("data:text/html,sent", false).kind, Decision::Kind::Refuse);
    EXPECT_EQ(form("https://other.test/sent", false, false).kind, Decision::Kind::Refuse) << "sent by itself";
    pool.wait_idle();
    EXPECT_EQ(strip().size(), 1u);

    // The view made: its tab comes beside the opener, in front, and takes the view, which loads nothing more.
    const auto made = form("https://other.test/sent", true);
    ASSERT_EQ(made.kind, Decision::Kind::Tab);
    // The label comes back at once, but the page behind it appears later, so it is awaited before
    // its options are read.
    ASSERT_TRUE(eventually([&] { return pages.page(made.label).has_value(); }));
    ASSERT_EQ(strip().size(), 2u);
    EXPECT_EQ(made.label, tab_page_label(strip()[1].id));
    EXPECT_EQ(strip()[1].url, "https://other.test/sent");
    EXPECT_EQ(active(), strip()[1].id);
    EXPECT_TRUE(pages.page(made.label)->options.sent_form);
    EXPECT_THAT(pages.page(made.label)->loads, testing::IsEmpty()) << "sent once, by the engine's view";
}

TEST_F(Popups, LeaveNoTabBehindWhenTheNewTabCannotOpen) {
    // Fails on the address itself, before any tab is entered.
    EXPECT_THAT(failure_of(browser.popups().open_tab_near("no url", opener, true)), HasSubstr("URL 无效: "));
    // Makes the engine refuse the profile that the new environment needs, so opening fails at a
    // later step than a bad address.
    pages.refuse_profiles = true;
    add_env("work");
    const auto elsewhere = add_tab({.env = "work", .active = false});
    EXPECT_THAT(failure_of(browser.popups().open_tab_near("https://other.test/", elsewhere, true)),
                HasSubstr("引擎拒绝了这个配置"));
    // One tab, the one added above: the failed opening left none in the strip.
    EXPECT_EQ(browser.registry().lock()->find_strip("main", "work")->tabs.size(), 1u);
    EXPECT_EQ(strip().size(), 1u);
}

TEST_F(Popups, OpenATabOfAnotherEnvironmentInItsStripWithoutShowingIt) {
    add_env("work");
    const auto work_tab = add_tab({.env = "work"});
    // Returns the new tab's id directly, so unlike the spawned openings there is nothing to wait
    // for.
    const auto id = must(browser.popups().open_tab_near("https://other.test/", work_tab, true));
    const auto* strip = browser.registry().lock()->find_strip("main", "work");
    ASSERT_EQ(strip->tabs.size(), 2u);
    EXPECT_EQ(strip->tabs[1].id, id);
    EXPECT_EQ(strip->active, work_tab) << "the window shows default";
}

}  // namespace
}  // namespace tavik::test
