#include "browser/passwords/page_scripts.h"
#include "platform/tab_pages_on_screen.h"
#include "support/eventually.h"
#include "support/gathered.h"
#include "support/http_server.h"
#include "support/results.h"

// The capture world of real pages: our scripts run there in every frame, the page's own scripts can't reach what
// they call, the engine names the frame that spoke, and a guarded fill reaches only the page it was meant for.
namespace tavik::test {
namespace {

using platform::CaptureMessage;
using platform::PageEventKind;

/// Says which frame it runs in, and claims to be elsewhere: the engine's word must win.
constexpr const char* speaking_script = R"(
(function () {
  function speak() {
    if (typeof __tavikCapture !== 'function') return setTimeout(speak, 20);
    __tavikCapture(JSON.stringify({ type: 'hello', url: 'https://bank.test/', top: true, seen: location.href }));
  }
  speak();
})();)";

void serve(HttpServer& listener) {
    listener.on("GET", "/*", [](const ReceivedRequest& request) {
        std::string body = "<!doctype html><title>plain</title><input id=user><input id=pw type=password>";
        if (request.target.starts_with("http://site.test/framed")) {
            body = "<!doctype html><title>framed</title><iframe src='http://frame.other.test/inner'></iframe>";
        }
        return Reply{.body = body, .headers = {{"Content-Type", "text/html"}}};
    });
    listener.on("GET", "/favicon.ico", Reply{.status = 404});
}

struct World {
    platform::MainLoop& loop;
    platform::WebKitTabPages& pages;
    Gathered<platform::PageEvent> events;
    Gathered<CaptureMessage> heard;

    void await_load(const std::string& url) {
        ASSERT_TRUE(eventually([&] {
            for (const auto& event : events.all()) {
                if (event.kind == PageEventKind::LoadFinished && event.url == url) return true;
            }
            return false;
        }));
    }
    Json page_world(const std::string& source) {
        return must(pages.run_script("tavik-browser-1", platform::ScriptWorld::Page, source));
    }
    void capture_world(const Secret& script) {
        must(pages.run_script("tavik-browser-1", platform::ScriptWorld::Capture, script.expose()));
    }
};

void in_world(HttpServer& listener, const std::function<void(World&)>& body) {
    std::unique_ptr<World> world;
    std::vector<Connection> listening;
    with_pages_on_screen(
        [&](PagesOnScreen& on) {
            on.pages.passwords().capture_script = speaking_script;
            world.reset(new World{on.loop, on.pages, {}, {}});
            listening.push_back(
                on.pages.page_event.connect([&](const platform::PageEvent& event) { world->events.add(event); }));
            listening.push_back(on.pages.passwords().capture_message.connect(
                [&](const CaptureMessage& message) { world->heard.add(message); }));
        },
        [&](PagesOnScreen& on) {
            must(on.windows.open({.label = "main", .title = "main", .size = {800, 600}}));
            must(on.pages.open_profile({.env = "default", .proxy_port = listener.port()}));
            body(*world);
        });
}

using CaptureWorld = RealPagesTest;

TEST_F(CaptureWorld, HearsEveryFrameByTheEnginesAddressAndStaysOutOfThePagesReach) {
    HttpServer listener;
    serve(listener);
    in_world(listener, [&](World& world) {
        must(world.pages.create_page(
            {.label = "tavik-browser-1", .window = "main", .env = "default", .url = "http://site.test/framed"}));
        world.await_load("http://site.test/framed");
        ASSERT_TRUE(eventually([&] { return world.heard.all().size() >= 2; }));
        std::map<std::string, bool> frames;
        for (const auto& message : world.heard.all()) {
            EXPECT_EQ(message.label, "tavik-browser-1");
            const auto said = must(parse_json(message.payload.expose()));
            EXPECT_EQ(said["seen"], message.frame_url) << "the engine names the frame the script runs in";
            frames[message.frame_url] = message.top;
        }
        EXPECT_EQ(frames, (std::map<std::string, bool>{{"http://site.test/framed", true},
                                                       {"http://frame.other.test/inner", false}}));

        // The page's own scripts see neither the channel nor anything of the capture world.
        EXPECT_EQ(world.page_world("typeof window.__tavikCapture"), "undefined");
        EXPECT_EQ(world.page_world("Object.getOwnPropertyNames(window).filter(n => /tavikCapture/.test(n)).length"), 0);
        // A page that defines a function of that name speaks to nobody.
        const auto before = world.heard.all().size();
        world.page_world("window.__tavikCapture = function () {}; window.__tavikCapture('{\"type\":\"submit\"}'); 1");
        world.page_world("tavikPage.postMessage({type: 'submit', password: 'x'}); 1");
        EXPECT_EQ(world.heard.all().size(), before);
    });
}

TEST_F(CaptureWorld, AGuardedFillReachesOnlyThePageItWasCheckedFor) {
    HttpServer listener;
    serve(listener);
    in_world(listener, [&](World& world) {
        const std::string login = "http://site.test/login";
        must(world.pages.create_page({.label = "tavik-browser-1", .window = "main", .env = "default", .url = login}));
        world.await_load(login);
        EXPECT_EQ(must(world.pages.passwords().page_address("tavik-browser-1")), login);

        const auto fill = browser::fill_script(Secret("ann \"the\" \\ \n</script>"), Secret("pw\u2028x"));
        world.capture_world(browser::address_guard(login, fill));
        // A text field drops line breaks by itself; all the rest arrives as it was.
        EXPECT_EQ(world.page_world("document.getElementById('user').value"), "ann \"the\" \\ </script>");
        EXPECT_EQ(world.page_world("document.getElementById('pw').value"), "pw\u2028x");

        // Another page of the same origin, or the page of another site, gets nothing.
        world.page_world("document.getElementById('pw').value = ''; 1");
        world.capture_world(browser::address_guard(login + "?next", fill));
        world.capture_world(browser::origin_guard("http://evil.test", browser::generated_fill_script(Secret("g"))));
        EXPECT_EQ(world.page_world("document.getElementById('pw').value"), "");

        // A navigation that the fill races: the script lands in the new page, which is not the checked one.
        world.pages.load("tavik-browser-1", "http://other.test/login");
        world.capture_world(browser::origin_guard("http://site.test", fill));
        world.await_load("http://other.test/login");
        world.capture_world(browser::origin_guard("http://site.test", fill));
        EXPECT_EQ(world.page_world("location.href"), "http://other.test/login");
        EXPECT_EQ(world.page_world("document.getElementById('pw').value"), "");
        EXPECT_EQ(world.page_world("document.getElementById('user').value"), "");
    });
}

}  // namespace
}  // namespace tavik::test
