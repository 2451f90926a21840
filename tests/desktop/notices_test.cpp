/*
 * Pushes notices into a headless desktop, moves its time on by hand and checks which texts remain,
 * where the strip window sits and what reached the system's notifications. The fixture is itself
 * the desktop, with the notice commands registered on its own harness, so a test acts on the
 * notices directly or through a command sent as the strip window. After a push, the scheduler has
 * to settle before the window or the system's notifications are looked at.
 */
#include "desktop/headless_desktop.h"
#include "support/command_harness.h"

namespace tavik::test {
namespace {

using desktop::NoticeIcon;
using desktop::NoticeLevel;
using testing::ElementsAre;
using testing::IsEmpty;

struct Notices : testing::Test, HeadlessDesktop {
    Notices() { register_notice_commands(commands.table, notices); }

    std::vector<std::string> texts() const {
        std::vector<std::string> texts;
        for (const auto& notice : notices.snapshot()) texts.push_back(notice.text);
        return texts;
    }
    platform::WindowState strip() { return platform.windows.state("notice-strip").value(); }

    CommandHarness commands;
};

TEST_F(Notices, MergeByKeyWithinThreeSecondsAndKeepTheirWarning) {
    notices.push({.text = "a", .key = "k", .level = NoticeLevel::Warn, .icon = NoticeIcon::Warn});
    notices.push({.text = "other"});
    pass(3000ms);
    // Exactly 3000 ms still merges: the notice keeps id 1, its level and its icon, takes the new
    // text and sub, counts 2 and moves behind the other.
    notices.push({.text = "b", .sub = "more", .key = "k"});
    EXPECT_EQ(commands.call("notice_strip_snapshot", {}, "notice-strip"), json(R"([
        {"id":2,"level":"info","icon":"ai","text":"other","count":1},
        {"id":1,"level":"warn","icon":"warn","text":"b","sub":"more","count":2}])"));

    // One millisecond more and the same key starts afresh with a count of 1. The two equal texts
    // after it have no key, so they stay apart.
    pass(3001ms);
    notices.push({.text = "c", .key = "k"});
    notices.push({.text = "d"});
    notices.push({.text = "d"});
    EXPECT_THAT(texts(), ElementsAre("c", "d", "d"));
    EXPECT_EQ(notices.snapshot().front().count, 1u);
}

TEST_F(Notices, ExpireUnlessStickyOrUnderThePointer) {
    notices.push({.text = "info"});
    notices.push({.text = "warn", .level = NoticeLevel::Warn});
    notices.push({.text = "sticky", .sticky = true});
    pass(4s);
    EXPECT_THAT(texts(), ElementsAre("warn", "sticky"));

    // The minute under the pointer doesn't use up the warning's time: it is still there 1750 ms
    // after the pointer leaves and gone at 2 s.
    commands.call("notice_strip_hover", {{"hovered", true}}, "notice-strip");
    pass(1min);
    commands.call("notice_strip_hover", {{"hovered", false}}, "notice-strip");
    pass(1750ms);
    EXPECT_THAT(texts(), ElementsAre("warn", "sticky"));
    pass(250ms);
    EXPECT_THAT(texts(), ElementsAre("sticky"));
}

TEST_F(Notices, SayOnlyTheirLockTextWhileTheAppIsLocked) {
    notices.push({.text = "private", .lock_text = "vague"});
    notices.push({.text = "harmless", .lock_text = "harmless"});
    // Locking also reaches what is already there: the first notice goes, as its text differs from
    // its lock text, and the second stays.
    lock_flag.set(true);
    notices.push({.text = "dropped"});
    notices.push({.text = "secret name", .sub = "detail", .lock_text = "something happened"});
    pass(250ms);
    EXPECT_THAT(texts(), ElementsAre("harmless", "something happened"));
    EXPECT_FALSE(notices.snapshot().back().sub);
}

TEST_F(Notices, SitInTheCornerAboveACompanion) {
    notices.push({.text = "a"});
    notices.push({.text = "b"});
    scheduler.settle();
    EXPECT_EQ(strip().outer, (platform::Rect{1548, 962, 360, 66}));

    // The other program's window begins at y 900, so the strip has to end 8 above it, with its top
    // at 826.
    platform.windows.foreign.set({{1600, 900, 300, 120}});
    for (int tick = 0; tick < 4; ++tick) pass(250ms);
    EXPECT_EQ(strip().outer.y, 900 - 8 - 66);
}

TEST_F(Notices, OpenTheirPageOnAClickFromTheStripOnly) {
    // Hidden first, so that being in view later shows that the click brought the window back.
    main_window.perform(platform::WindowAction::Hide);
    notices.push({.text = "a", .route = "/audit"});
    scheduler.settle();
    EXPECT_THAT(commands.failure("notice_strip_open", {{"id", 1}}), testing::EndsWith("窗口 main 不是提示条"));

    notices.hover(true);
    commands.call("notice_strip_open", {{"id", 1}}, "notice-strip");
    EXPECT_TRUE(main_window.in_view());
    EXPECT_FALSE(strip().visible);
    EXPECT_THAT(payloads("notice-strip://open"), ElementsAre(json(R"({"route":"/audit"})")));

    // The strip went while it was hovered. That this notice still expires shows that the hover
    // didn't outlive it.
    notices.push({.text = "after the strip vanished under the pointer"});
    pass(4s);
    EXPECT_THAT(texts(), IsEmpty());
}

TEST_F(Notices, GoToTheSystemWhenPreferredOrWhenTheStripCannotOpen) {
    platform.windows.open_failure.set("no display");
    notices.push({.text = "a", .sub = "b"});
    scheduler.settle();

    platform.windows.open_failure.set(std::nullopt);
    must(settings.set("noticeStyle", "system"));
    notices.push({.text = "c"});
    scheduler.settle();
    EXPECT_THAT(platform.notifications.shown.get(), ElementsAre("Tavik: a\nb", "Tavik: c"));
    EXPECT_THAT(texts(), IsEmpty());
}

}  // namespace
}  // namespace tavik::test
