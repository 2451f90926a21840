// The browser's environments and pages in the whole program, on a real screen: what each environment's pages send and
// keep, and what a page can't reach.

#include <gmock/gmock.h>

#include <csignal>
#include <fstream>
#include <set>

#include "base/product.h"
#include "browser/environments.h"
#include "e2e/browser_pages.h"

namespace tavik::test {
namespace {

constexpr std::string_view page_html = "<!doctype html><title>page</title><p>page</p>";

/// An upstream proxy of an environment's fixed exit: it answers for every host, and sets its cookie the first time.
void serve_as_upstream(HttpServer& upstream, const std::string& cookie) {
    upstream.on("GET", "/*", [cookie](const ReceivedRequest& request) {
        Reply reply{.body = std::string(page_html), .headers = {{"Content-Type", "text/html"}}};
        if (!request.header("Cookie")) reply.headers.emplace_back("Set-Cookie", cookie + "; Path=/; Max-Age=3600");
        return reply;
    });
}

TEST_F(BrowserPages, EachEnvironmentGoesOutThroughItsOwnExitWithItsOwnIdentityAndCookies) {
    HttpServer first_exit;
    HttpServer second_exit;
    serve_as_upstream(first_exit, "seen=first");
    serve_as_upstream(second_exit, "seen=second");
    const auto first = save_env("first", first_exit, {{"tz", "Asia/Tokyo"}, {"lang", "de-DE"}});
    const auto second = save_env("second", second_exit, {{"tz", "America/Lima"}, {"lang", "fr-FR"}, {"preset", "mac"}});

    const std::string shared = "http://shared.test/";
    driver->call("browser_env_switch", {{"id", first}});
    const auto first_tab = open_loaded("http://site-a.test/");
    const auto first_shared = open_loaded(shared);
    driver->call("browser_env_switch", {{"id", second}});
    const auto second_tab = open_loaded("http://site-b.test/");
    const auto second_shared = open_loaded(shared);

    const auto through_first = first_exit.requests_for("http://site-a.test/");
    ASSERT_EQ(through_first.size(), 1U);
    EXPECT_THAT(through_first[0].header("Accept-Language").value_or(""), testing::StartsWith("de-DE"));
    const auto through_second = second_exit.requests_for("http://site-b.test/");
    ASSERT_EQ(through_second.size(), 1U);
    EXPECT_THAT(through_second[0].header("Accept-Language").value_or(""), testing::StartsWith("fr-FR"));
    EXPECT_TRUE(first_exit.requests_for("http://site-b.test/").empty());
    EXPECT_TRUE(second_exit.requests_for("http://site-a.test/").empty());

    // The agent the server heard is the one the page's script sees, and the two environments show different ones.
    const auto first_agent = script(first_tab, "navigator.userAgent");
    EXPECT_EQ(through_first[0].header("User-Agent"), first_agent);
    EXPECT_EQ(through_second[0].header("User-Agent"), script(second_tab, "navigator.userAgent"));

    const std::string zone = "Intl.DateTimeFormat().resolvedOptions().timeZone";
    EXPECT_EQ(script(first_tab, zone), "Asia/Tokyo");
    EXPECT_EQ(script(second_tab, zone), "America/Lima");

    // Each asked the shared site once, with no cookie: neither was given the other's.
    for (const auto* exit : {&first_exit, &second_exit}) {
        const auto asked = exit->requests_for(shared);
        ASSERT_EQ(asked.size(), 1U);
        EXPECT_EQ(asked[0].header("Cookie"), std::nullopt);
    }
    EXPECT_EQ(script(first_shared, "document.cookie"), "seen=first");
    EXPECT_EQ(script(second_shared, "document.cookie"), "seen=second");
    EXPECT_EQ(driver->quit(), 0);
}

/// A way into a passing environment and out of it again; the way in gives the environment's id.
struct Passing {
    std::string name;
    std::function<std::string(const Driver&)> open;
    std::function<void(const Driver&, const std::string&)> close;
};

TEST_F(BrowserPages, TemporaryAndPrivateEnvironmentsLeaveNothingOnDiskWhenClosed) {
    HttpServer site;
    serve_as_upstream(site, "kept=no");
    // Our own windows' engine writes its stores when it pleases, the sandbox its notes, and the program its database,
    // log and window places (also while it writes them anew): none of that is the environment's.
    const auto folders = home.folders();
    const auto app_data = folders.app_data().string();
    const std::vector<std::string> not_the_environments = {(folders.app_data() / "webview").string(),
                                                           (folders.cache / product_identifier).string(),
                                                           (home / "run").string(),
                                                           app_data + "/app.db",
                                                           app_data + "/logs",
                                                           app_data + "/window-memory.json",
                                                           app_data + "/.window-memory.json."};
    const std::vector<Passing> ways = {
        {"temporary", [](const Driver& driver) { return driver.call("browser_env_open_temp").get<std::string>(); },
         [](const Driver& driver, const std::string& id) {
             driver.call("browser_env_close_temp", {{"id", id}});
         }},
        {"private",
         [](const Driver& driver) {
             driver.call("browser_set_incognito", {{"on", true}});
             return std::string("default");
         },
         [](const Driver& driver, const std::string&) {
             driver.call("browser_set_incognito", {{"on", false}});
         }},
    };
    for (const auto& way : ways) {
        const auto before = files_below(home.path());
        const auto env = way.open(*driver);
        const auto id = open_loaded(site.url("/"));
        ASSERT_EQ(tab(id)["env"], env) << way.name;
        EXPECT_EQ(script(id, "localStorage.setItem('note', 'written'); document.cookie"), "kept=no") << way.name;
        way.close(*driver, env);
        EXPECT_TRUE(tab(id).is_null()) << way.name;

        std::vector<std::string> written;
        for (const auto& path : files_below(home.path())) {
            const auto excused =
                std::ranges::any_of(not_the_environments, [&](const auto& at) { return path.starts_with(at); });
            if (!before.contains(path) && !excused) written.push_back(path);
        }
        EXPECT_THAT(written, testing::IsEmpty()) << "the " << way.name << " environment wrote to disk";
    }
    EXPECT_EQ(driver->quit(), 0);
}

TEST_F(BrowserPages, APageReachesNoCommandNorOurPagesAndOpensNoLocalScriptOrDataAddress) {
    HttpServer site;
    site.on("GET", "/*", Reply{.body = std::string(page_html), .headers = {{"Content-Type", "text/html"}}});
    const auto id = open_loaded(site.url("/"));

    EXPECT_EQ(script(id, "typeof window.webkit?.messageHandlers?.tavik"), "undefined");
    EXPECT_EQ(script(id, "typeof window.__TAVIK__"), "undefined");
    EXPECT_EQ(script(id, "fetch('tavik://app/index.html').then(() => 'loaded', () => 'refused')"), "refused");

    // Nor does the page take itself there: each is refused before it loads, so that no page of failure takes the
    // place of the page or of its address while the page opens what follows.
    const std::vector<std::string> refused = {"file:///etc/hostname", "data:text/html,<title>made</title>",
                                              "javascript:document.title='ran'", "tavik://app/index.html"};
    for (const auto& address : {refused[3], refused[0], refused[1]}) {
        script(id, fmt::format("location.href = {}; 1", dump_json(Json(address))));
    }

    // Every way a page opens an address, for each that it must not open; then one that it may, which the program
    // handles after them all.
    for (const auto& address : refused) {
        script(id, fmt::format(R"(
            const address = {};
            window.open(address);
            const link = Object.assign(document.createElement('a'), {{ href: address, target: '_blank' }});
            document.body.appendChild(link);
            link.click();
            1)",
                               dump_json(Json(address))));
    }
    script(id, fmt::format("window.open({}); 1", dump_json(Json(site.url("/allowed")))));
    ASSERT_TRUE(eventually([&] { return driver->call("browser_tabs_snapshot")["tabs"].size() == 2; }));
    const auto tabs = driver->call("browser_tabs_snapshot")["tabs"];
    EXPECT_EQ(tabs[1]["url"], site.url("/allowed"));

    EXPECT_EQ(script(id, "location.href"), site.url("/"));
    EXPECT_EQ(script(id, "history.length"), 1);
    EXPECT_EQ(tab(id)["url"], site.url("/"));
    EXPECT_EQ(script(id, "document.title"), "page");
    EXPECT_EQ(driver->quit(), 0);
}

/// The page processes below the program: with the sandbox on they are below a wrapper, so they are found by name.
std::set<int> page_processes(pid_t program) {
    std::set<int> found;
    for (const auto process : collect_process_tree(read_process_children(), program)) {
        std::ifstream comm(fmt::format("/proc/{}/comm", process));
        std::string name;
        std::getline(comm, name);
        if (name == "WebKitWebProces") found.insert(static_cast<int>(process));
    }
    return found;
}

TEST_F(BrowserPages, ATabWhosePageProcessIsKilledIsCrashedUntilRecovered) {
    HttpServer site;
    site.on("GET", "/*", Reply{.body = std::string(page_html), .headers = {{"Content-Type", "text/html"}}});
    // The main window's own page answers first, so that its process, which may start after the program is ready, is
    // not taken for the tab's.
    ASSERT_TRUE(driver->request({{"eval", "1"}, {"window", "main"}}));
    const auto before = page_processes(driver->pid());
    const auto id = open_loaded(site.url("/"));
    std::set<int> new_ones;
    std::ranges::set_difference(page_processes(driver->pid()), before, std::inserter(new_ones, new_ones.end()));
    ASSERT_EQ(new_ones.size(), 1U) << "the tab's page process";

    ASSERT_EQ(::kill(*new_ones.begin(), SIGKILL), 0);
    ASSERT_TRUE(eventually([&] { return !tab(id)["crashed"].is_null(); }));

    driver->call("browser_tab_recover", {{"id", id}});
    ASSERT_TRUE(await_loaded(id));
    EXPECT_EQ(script(id, "document.title"), "page");
    EXPECT_EQ(site.requests_for("/").size(), 2U);
    EXPECT_EQ(driver->quit(), 0);
}

}  // namespace
}  // namespace tavik::test
