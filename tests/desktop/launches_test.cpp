/*
 * Feeds command lines to the two launch parsers directly, then to a running shell as its own or a
 * repeated launch, and checks which windows, requests and events result. The fixture's files lie
 * in the folder that is passed as the working directory, so relative names resolve against it.
 * Batching depends on the manual clock: a verb's window appears only once a test has moved time on
 * by 300 ms.
 */
#include "desktop/running_shell.h"

namespace tavik::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

struct Launches : testing::Test {
    Launches() {
        for (const auto* name : {"a b#.PDF", "a.txt", "b.tavik", "c.TVKS"}) data.home.write(name, "");
    }

    std::string path(std::string_view name) const { return data.home / name; }
    // Puts a program name in front, so tests list only what follows it.
    platform::Launch launch(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), "tavik");
        return {arguments, data.home.path()};
    }

    TestVault data;
};

TEST_F(Launches, TakeOnlyWebLinksAndLocalDocuments) {
    const auto open = desktop::parse_external_open(launch(
        {" HTTP://Example.com:80/a b ", "https://user@example.com", "ftp://example.com", "--http://x", "http://a/\tb",
         "http://a/" + std::string(8192, 'x'), path("a b#.PDF"), "a b#.PDF", path("a.txt"), path("missing.pdf")}));
    // Outer spaces and the default port 80 go, scheme and host become lower case, and the inner
    // space becomes %20. A user name, another scheme, leading dashes, a tab or an overlong address
    // each rule a link out.
    EXPECT_THAT(open.urls, ElementsAre("http://example.com/a%20b"));
    // The absolute and the relative spelling of the same PDF give one entry.
    EXPECT_THAT(open.files, ElementsAre("file://" + path("a%20b%23.PDF")));
    // Links stop at 20 of the 25, and equal ones still count separately.
    EXPECT_EQ(desktop::parse_external_open(launch(std::vector<std::string>(25, "http://a"))).urls.size(), 20u);
}

TEST_F(Launches, ReadVerbsAndOurOwnFileTypes) {
    // Only the last path is compared: in the first case `missing` comes last, yet a.txt is
    // expected, so a path that doesn't exist is dropped.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--verb=compress: 7Z", "a.txt", "missing"}, "compress 7z a.txt"},
        {{"a.txt", "--verb=compress"}, "compress zip a.txt"},
        {{"--verb=compress:rar", "a.txt"}, "none"},
        {{"--verb=encrypt:zip", "a.txt"}, "none"},
        {{"--verb=Encrypt", "b.tavik"}, "decrypt b.tavik confirm"},
        {{"--verb=encrypt", ""}, "none"},
        {{"b.tavik", "c.TVKS"}, "open-pack c.TVKS"},
    };
    for (const auto& [arguments, expected] : cases) {
        const auto request = desktop::parse_shell_request(launch(arguments));
        std::string text(request ? enum_name(request->verb) : "none");
        if (request && request->format) text += fmt::format(" {}", enum_name(*request->format));
        if (request) text += " " + fs::relative(request->paths.back(), data.home.path()).string();
        if (request && request->confirm) text += " confirm";
        EXPECT_EQ(text, expected);
    }
}

TEST_F(Launches, AVerbWorksOnADocumentInsteadOfOpeningIt) {
    RunningShell app(data);
    app.platform.session.launched_again.emit(launch({"--verb=encrypt", path("a b#.PDF")}));
    app.platform.session.launched_again.emit(launch({"--verb=encrypt", "a.txt"}));
    // Both launches fall on the same instant, so at 299 ms the batch is still open, and the next
    // millisecond opens one window for both files.
    app.pass(299ms);
    EXPECT_THAT(app.platform.windows.labels(), ElementsAre("main"));
    app.pass(1ms);
    EXPECT_THAT(strings_at(app.call("shell_window_request", {}, "shell-encrypt-0"), "paths"),
                ElementsAre(path("a b#.PDF"), path("a.txt")));
    EXPECT_THAT(app.payloads("external://open-url"), IsEmpty());

    // Closing the window discards its request.
    app.platform.windows.close("shell-encrypt-0");
    EXPECT_EQ(app.call("shell_window_request", {}, "shell-encrypt-0"), nullptr);
}

TEST_F(Launches, ABatchKeepsEveryRequestsCautionAndEndsAtAnotherVerb) {
    RunningShell app(data);
    std::vector<std::string> many(500, "a.txt");
    many.push_back("--verb=decrypt");
    app.platform.session.launched_again.emit(launch(many));
    app.platform.session.launched_again.emit(launch({"b.tavik"}));
    app.platform.session.launched_again.emit(launch({"--verb=pack", "a.txt"}));

    // Read before the clock moves: the pack launch has already closed the decrypt batch. 501 paths
    // were offered and 500 kept, hence `truncated`.
    const auto batch = app.call("shell_window_request", {}, "shell-decrypt-0");
    EXPECT_EQ(strings_at(batch, "paths").size(), 500u);
    EXPECT_EQ(bool_at(batch, "confirm"), true);
    EXPECT_EQ(bool_at(batch, "truncated"), true);
    app.pass(300ms);
    EXPECT_EQ(app.platform.windows.window("shell-pack-1").options.title, "Tavik · 打包分享");
}

TEST_F(Launches, FallBackToTheMainWindow) {
    RunningShell app(data, launch({"--autostart", "http://a"}));
    EXPECT_EQ(app.call("external_link_pending"), json(R"({"urls":["http://a/"],"files":[]})"));
    // The first call took the link, so a second finds nothing.
    EXPECT_EQ(app.call("external_link_pending"), json(R"({"urls":[],"files":[]})"));

    // With windows failing to open, the request goes to the main window as an event, and that
    // window comes into view.
    app.platform.windows.open_failure.set("no");
    app.platform.session.launched_again.emit(launch({"c.TVKS"}));
    app.pass(300ms);
    EXPECT_TRUE(app.main_window().visible);
    EXPECT_EQ(string_at(app.payloads("shell://verb").at(0), "verb"), "open-pack");
}

TEST_F(Launches, DecideWhetherTheMainWindowShows) {
    const auto shows = [&](std::vector<std::string> arguments) {
        return RunningShell(data, launch(std::move(arguments))).main_window().visible;
    };
    EXPECT_TRUE(shows({"--autostart=1"}));
    EXPECT_FALSE(shows({"--autostart"}));
    EXPECT_FALSE(shows({"--verb=pack", "a.txt"}));
    // Stored in the vault that each new shell shares, so the default has to be checked before
    // this.
    must(data.vault->settings.set("app.start_minimized", "false"));
    EXPECT_TRUE(shows({"--autostart"}));
}

}  // namespace
}  // namespace tavik::test
