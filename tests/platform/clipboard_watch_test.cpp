#include "platform/linux/selection_clipboard.h"
#include "platform/toolkit_on_screen.h"
#include "support/eventually.h"
#include "support/gathered.h"
#include "support/patience.h"
#include "support/results.h"

namespace tavik::test {
namespace {

using testing::ElementsAre;

TEST(SelectionClipboard, ReportsTheFilesThatAProgramCopiesAndWhoItIs) {
    const TempHome home;
    const VirtualScreen screen(home);
    ASSERT_TRUE(start_toolkit_on(screen));

    platform::MainLoop loop;
    platform::SelectionClipboard clipboard(loop);
    Gathered<platform::CopiedFiles> reports;
    loop.run([&] {
        clipboard.watch([&](platform::CopiedFiles copied) { reports.add(std::move(copied)); });
        std::vector<ChildProcess> owners;
        // xclip holds the clipboard in the foreground until another program takes it. Each copy waits for the
        // report it should give, or a while for one that it shouldn't, before the next copy takes the clipboard.
        const auto copy = [&](const std::string& target, const std::string& content, size_t reports_after) {
            const auto file = home.write("clip-" + std::to_string(owners.size()), content);
            owners.push_back(must(ChildProcess::start({"xclip",
                                                       {"-quiet", "-selection", "clipboard", "-t", target, "-i", file},
                                                       {},
                                                       true,
                                                       {},
                                                       screen.environment()},
                                                      {.out = Stdio::Null, .err = Stdio::Null})));
            // Whatever it leads to has come once the clipboard answers with it.
            ASSERT_TRUE(eventually([&] {
                const auto held = screen.run("xclip", {"-o", "-selection", "clipboard", "-t", target});
                return held && *held == content;
            }));
            if (reports.all().size() < reports_after) {
                ASSERT_TRUE(eventually([&] { return reports.all().size() >= reports_after; }, 10s));
            } else {
                std::this_thread::sleep_for(patient(300ms));
            }
        };

        copy("text/uri-list", "file:///srv/vault/a%20b.txt\r\nhttps://example.org/x\r\nfile:///srv/vault/sub/c\r\n", 0);
        clipboard.watch_files(true);
        copy("text/uri-list",
             "# a comment\r\nfile:///srv/vault/a%20b.txt\r\nhttps://example.org/x\r\nfile:///srv/vault/sub/c\r\n", 1);
        copy("x-special/gnome-copied-files", "cut\nfile:///home/me/%E6%96%87.txt", 2);
        copy("UTF8_STRING", "/srv/vault/a b.txt", 2);
        clipboard.watch_files(false);
        copy("text/uri-list", "file:///srv/vault/late.txt\r\n", 2);

        const auto seen = reports.all();
        ASSERT_EQ(seen.size(), 2u) << "the first came before the watch, the last after it, and text is no file";
        EXPECT_THAT(seen[0].paths, ElementsAre("/srv/vault/a b.txt", "/srv/vault/sub/c"));
        EXPECT_EQ(seen[0].owner_pid, owners[1].pid());
        EXPECT_THAT(seen[1].paths, ElementsAre("/home/me/文.txt"));
        EXPECT_EQ(seen[1].owner_pid, owners[2].pid());
    });
    // The toolkit ends the process once its display is gone, the next time anything turns the main loop.
    gdk_display_close(gdk_display_get_default());
}

}  // namespace
}  // namespace tavik::test
