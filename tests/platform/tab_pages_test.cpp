#include <csignal>
#include <fstream>
#include <future>
#include <set>

#include "base/encoding.h"
#include "base/files.h"
#include "base/log.h"
#include "base/process.h"
#include "base/product.h"
#include "base/text.h"
#include "platform/tab_pages_on_screen.h"
#include "support/bilevel_png.h"
#include "support/eventually.h"
#include "support/gathered.h"
#include "support/hostile_run.h"
#include "support/http_server.h"
#include "support/loopback_ports.h"
#include "support/main_loop_stall.h"
#include "support/places.h"
#include "support/results.h"

namespace tavik::test {
namespace {

using platform::PageEvent;
using platform::PageEventKind;
using platform::WebProfile;
using testing::ElementsAre;

constexpr const char* page_html = "<!doctype html><title>Hello</title><p>hello";

/// Real pages on a virtual screen: our own windows, and the tab pages laid over them.
struct Scene : PagesOnScreen {
    Gathered<PageEvent> events;
    Gathered<platform::PageMessage> messages;
    Gathered<platform::PageMessage> program_messages;

    void open_window(const std::string& label) {
        must(windows.open({.label = label, .title = label, .size = {800, 600}}));
    }

    /// The first event of that kind for the page, after the `skip` first ones.
    PageEvent await_event(const std::string& label, PageEventKind kind, size_t skip = 0) {
        std::optional<PageEvent> found;
        const bool came = eventually([&] {
            size_t seen = 0;
            for (const auto& event : events.all()) {
                if (event.label == label && event.kind == kind && seen++ == skip) found = event;
            }
            return found.has_value();
        });
        if (!came) {
            for (const auto& event : events.all()) {
                fmt::print(stderr, "{} {} {} {}\n", event.label, static_cast<int>(event.kind), event.url, event.detail);
            }
            throw std::runtime_error("no event for " + label);
        }
        return *found;
    }

    /// The page asks for fullscreen as a page does, and the program takes it out again.
    void enter_and_leave_fullscreen(const std::string& label) {
        pages.focus(label);
        await_event(label, PageEventKind::Focused);
        EXPECT_EQ(script(label, "document.documentElement.requestFullscreen().then(() => 'full')"), "full");
        await_event(label, PageEventKind::FullscreenEntered);
        pages.leave_fullscreen(label);
        await_event(label, PageEventKind::FullscreenLeft);
    }

    size_t count(const std::string& label, PageEventKind kind) const {
        size_t seen = 0;
        for (const auto& event : events.all()) seen += event.label == label && event.kind == kind;
        return seen;
    }

    /// In the page's own world, as its scripts would run it.
    Json script(const std::string& label, const std::string& source) {
        return must(pages.run_script(label, platform::ScriptWorld::Page, source));
    }

    /// The main window with one page of the default profile, "tavik-browser-1", loaded at `url`.
    void open_loaded(const std::string& url) {
        open_window("main");
        must(pages.open_profile({.env = "default"}));
        must(pages.create_page({.label = "tavik-browser-1", .window = "main", .env = "default", .url = url}));
        await_event("tavik-browser-1", PageEventKind::LoadFinished);
    }

    /// The view that stands over the window's own page, read on the main loop.
    struct Placement {
        bool visible = false;
        GdkRectangle area{};
    };
    std::vector<Placement> children_of(const std::string& window) {
        return loop.call([&] {
            std::vector<Placement> found;
            const auto* page_window = windows.find(window);
            if (!page_window) return found;
            auto* overlay = gtk_bin_get_child(GTK_BIN(page_window->window()));
            GList* children = gtk_container_get_children(GTK_CONTAINER(overlay));
            for (GList* child = children; child; child = child->next) {
                if (child->data == page_window->view()) continue;
                auto* view = GTK_WIDGET(child->data);
                Placement placement{gtk_widget_get_visible(view) != 0, {}};
                gtk_widget_get_allocation(view, &placement.area);
                gtk_widget_translate_coordinates(view, overlay, 0, 0, &placement.area.x, &placement.area.y);
                found.push_back(placement);
            }
            g_list_free(children);
            return found;
        });
    }
};

void on_screen(const std::function<void(Scene&)>& body) {
    std::unique_ptr<Scene> scene;
    std::vector<Connection> listening;
    with_pages_on_screen(
        [&](PagesOnScreen& on) {
            scene.reset(new Scene{on, {}, {}, {}});
            listening.push_back(on.pages.page_event.connect([&](const PageEvent& event) { scene->events.add(event); }));
            listening.push_back(on.pages.page_message.connect(
                [&](const platform::PageMessage& message) { scene->messages.add(message); }));
            listening.push_back(on.pages.program_message.connect(
                [&](const platform::PageMessage& message) { scene->program_messages.add(message); }));
        },
        [&](PagesOnScreen&) { body(*scene); });
}

using TabPages = RealPagesTest;

/// A listener that stands in for an environment's own: it answers for every host, and sets a cookie the first time.
void serve_pages(HttpServer& listener, const std::string& cookie) {
    listener.on("GET", "/*", [cookie](const ReceivedRequest& request) {
        Reply reply{.body = page_html, .headers = {{"Content-Type", "text/html"}}};
        if (!request.header("Cookie")) reply.headers.emplace_back("Set-Cookie", cookie + "; Path=/; Max-Age=3600");
        return reply;
    });
    // The engine asks for the icon when it pleases, and would be given the cookie again after a clearing.
    listener.on("GET", "/favicon.ico", Reply{.status = 404});
}

TEST_F(TabPages, EachProfileGoesThroughItsOwnListenerWithItsOwnIdentityAndCookies) {
    HttpServer first_listener;
    HttpServer second_listener;
    serve_pages(first_listener, "seen=first");
    serve_pages(second_listener, "seen=second");

    on_screen([&](Scene& scene) {
        scene.open_window("main");
        must(scene.pages.open_profile({.env = "first",
                                       .data_folder = scene.home / "browser-envs/first",
                                       .proxy_port = first_listener.port(),
                                       .languages = {"de-DE", "en", "x\r\nX-Injected: yes"},
                                       .time_zone = "Asia/Tokyo",
                                       .user_agent = "FirstAgent/1.0"}));
        must(scene.pages.open_profile({.env = "second",
                                       .data_folder = scene.home / "browser-envs/second",
                                       .proxy_port = second_listener.port(),
                                       .languages = {"fr-FR"},
                                       .time_zone = "America/Lima",
                                       .user_agent = "SecondAgent/2.0"}));
        // A loopback address goes through the listener too: nothing listens on that port.
        const auto refusing = bind_on_loopback();
        const auto loopback = fmt::format("http://127.0.0.1:{}/hello", refusing.port);
        const std::string shared = "http://shared.test/cookie";
        must(scene.pages.create_page({.label = "tavik-browser-1", .window = "main", .env = "first", .url = loopback}));
        must(scene.pages.create_page({.label = "tavik-browser-2", .window = "main", .env = "second", .url = shared}));
        EXPECT_EQ(scene.await_event("tavik-browser-1", PageEventKind::LoadFinished).url, loopback);
        EXPECT_EQ(scene.await_event("tavik-browser-2", PageEventKind::LoadFinished).url, shared);

        const auto through_first = first_listener.requests_for(loopback);
        ASSERT_EQ(through_first.size(), 1u);
        EXPECT_EQ(through_first[0].header("Accept-Language"), "de-DE,en;q=0.9") << "nothing but language tags";
        EXPECT_EQ(through_first[0].header("X-Injected"), std::nullopt);
        EXPECT_EQ(through_first[0].header("User-Agent"), "FirstAgent/1.0");
        const auto through_second = second_listener.requests_for(shared);
        ASSERT_EQ(through_second.size(), 1u);
        EXPECT_THAT(through_second[0].header("Accept-Language").value_or(""), testing::StartsWith("fr-FR"));
        EXPECT_EQ(through_second[0].header("User-Agent"), "SecondAgent/2.0");
        EXPECT_TRUE(second_listener.requests_for(loopback).empty());
        EXPECT_TRUE(first_listener.requests_for(shared).empty());

        const std::string zone = "Intl.DateTimeFormat().resolvedOptions().timeZone";
        EXPECT_EQ(scene.script("tavik-browser-1", zone), "Asia/Tokyo");
        EXPECT_EQ(scene.script("tavik-browser-2", zone), "America/Lima");
        EXPECT_EQ(scene.script("tavik-browser-1", "navigator.userAgent"), "FirstAgent/1.0");
        EXPECT_EQ(scene.script("tavik-browser-1", "navigator.languages"), Json({"de-DE", "en"}));
        EXPECT_EQ(scene.script("tavik-browser-2", "navigator.language"), "fr-FR");

        // The second profile got its cookie for the shared site; the first one, asking the same site, has none.
        scene.pages.load("tavik-browser-1", shared);
        scene.await_event("tavik-browser-1", PageEventKind::LoadFinished, 1);
        scene.pages.load("tavik-browser-2", shared);
        scene.await_event("tavik-browser-2", PageEventKind::LoadFinished, 1);
        const auto first_asked = first_listener.requests_for(shared);
        ASSERT_EQ(first_asked.size(), 1u);
        EXPECT_EQ(first_asked[0].header("Cookie"), std::nullopt);
        const auto second_asked = second_listener.requests_for(shared);
        ASSERT_EQ(second_asked.size(), 2u);
        EXPECT_EQ(second_asked[1].header("Cookie"), "seen=second");
        EXPECT_EQ(scene.script("tavik-browser-1", "document.cookie"), "seen=first");
    });
}

TEST_F(TabPages, KeepsCookiesOnDiskOnlyForAProfileWithAFolder) {
    HttpServer listener;
    serve_pages(listener, "kept=yes");
    on_screen([&](Scene& scene) {
        scene.open_window("main");
        const auto folder = scene.home / "browser-envs/kept";
        const WebProfile kept{.env = "kept", .data_folder = folder, .proxy_port = listener.port()};
        const WebProfile passing{.env = "temp-1", .proxy_port = listener.port()};
        const auto url = "http://site.test/";

        // What the engine writes for our own windows is there before, and is not the profile's.
        const auto before = files_below(scene.home.path());
        for (const auto& profile : {kept, passing}) {
            must(scene.pages.open_profile(profile));
            const auto label = "tavik-browser-" + profile.env;
            must(scene.pages.create_page({.label = label, .window = "main", .env = profile.env, .url = url}));
            scene.await_event(label, PageEventKind::LoadFinished);
            scene.script(label, "localStorage.setItem('note', 'written'); 1");
            scene.pages.close_page(label);
            scene.pages.close_profile(profile.env);
        }

        // Opened again, the profile with a folder still has its cookie; the other one's were never written.
        must(scene.pages.open_profile(kept));
        must(scene.pages.create_page({.label = "tavik-browser-again", .window = "main", .env = "kept", .url = url}));
        scene.await_event("tavik-browser-again", PageEventKind::LoadFinished);
        EXPECT_EQ(listener.requests().back().header("Cookie"), "kept=yes");
        EXPECT_GT(must(scene.pages.data_size("kept")), 0u);

        // Our own windows' engine writes its stores when it gets round to it, and the sandbox its notes at run time.
        const auto folders = scene.home.folders();
        const std::vector<std::string> not_the_profiles = {folder.string(), (folders.app_data() / "webview").string(),
                                                           (folders.cache / product_identifier).string(),
                                                           (scene.home / "run").string()};
        std::vector<std::string> written;
        for (const auto& path : files_below(scene.home.path())) {
            const auto excused =
                std::ranges::any_of(not_the_profiles, [&](const auto& at) { return path.starts_with(at); });
            if (!before.contains(path) && !excused) written.push_back(path);
        }
        EXPECT_THAT(written, testing::IsEmpty()) << "the ephemeral profile wrote to disk";

        // Clearing takes the cookie away, and says so only when it is gone.
        must(scene.pages.clear_site_data("kept", true));
        EXPECT_EQ(scene.script("tavik-browser-again", "document.cookie"), "");
        EXPECT_FALSE(scene.pages.clear_site_data("missing", false));
    });
}

TEST_F(TabPages, ATabPageReachesNeitherOurCommandsNorOurPagesButItsOwnChannel) {
    HttpServer site;
    site.on("GET", "/", Reply{.body = page_html, .headers = {{"Content-Type", "text/html"}}});
    on_screen([&](Scene& scene) {
        scene.open_loaded(site.url("/"));

        EXPECT_EQ(scene.script("tavik-browser-1", "typeof window.webkit?.messageHandlers?.tavik"), "undefined");
        EXPECT_EQ(
            scene.script("tavik-browser-1", "fetch('tavik://app/index.html').then(() => 'loaded', () => 'refused')"),
            "refused");
        scene.script("tavik-browser-1", "tavikPage.postMessage({kind: 'hello'}); 1");
        ASSERT_TRUE(eventually([&] { return !scene.messages.all().empty(); }));
        EXPECT_EQ(scene.messages.all()[0].label, "tavik-browser-1");
        EXPECT_EQ(scene.messages.all()[0].message, Json({{"kind", "hello"}}));

        // The page can't take itself to a local file or to a document of its own making either: neither becomes
        // the page's address, the one that is refused last is reported, and the page stays where it was.
        const std::string made = "data:text/html,<title>made</title>";
        for (const auto& target : {std::string("file:///etc/hostname"), made}) {
            scene.script("tavik-browser-1", fmt::format("location.href = {}; 1", dump_json(Json(target))));
        }
        const auto failed_for = [&](const std::string& url) {
            return eventually([&] {
                return std::ranges::any_of(scene.events.all(), [&](const PageEvent& event) {
                    return event.kind == PageEventKind::LoadFailed && event.url == url;
                });
            });
        };
        ASSERT_TRUE(failed_for(made));
        for (const auto& event : scene.events.all()) {
            if (event.kind != PageEventKind::LoadFailed) {
                EXPECT_EQ(event.url, site.url("/"));
            }
        }
        EXPECT_EQ(scene.script("tavik-browser-1", "location.href"), site.url("/"));
        scene.pages.load("tavik-browser-1", "tavik://app/index.html");
        ASSERT_TRUE(failed_for("tavik://app/index.html"));
        EXPECT_NE(scene.script("tavik-browser-1", "location.protocol"), "tavik:");
    });
}

// The engine looks up ahead, by itself and around the environment's listener, the names that a page's
// <link rel="dns-prefetch"> gives: a tab's page has no such look-up.
TEST_F(TabPages, APageCantHaveANameLookedUpAroundItsListener) {
    HttpServer site;
    site.on("GET", "/", Reply{.body = page_html, .headers = {{"Content-Type", "text/html"}}});
    on_screen([&](Scene& scene) {
        scene.open_loaded(site.url("/"));
        EXPECT_EQ(scene.script("tavik-browser-1", "document.createElement('link').relList.supports('dns-prefetch')"),
                  false);
        // What stays is the look-up through the listener, which a preconnect's connection goes by.
        EXPECT_EQ(scene.script("tavik-browser-1", "document.createElement('link').relList.supports('preconnect')"),
                  true);
    });
}

TEST_F(TabPages, APopupHasItsOwnLabelWindowSizeAndChannel) {
    HttpServer site;
    site.on("GET", "/", Reply{.body = page_html, .headers = {{"Content-Type", "text/html"}}});
    on_screen([&](Scene& scene) {
        Gathered<platform::NewWindowRequest> asked;
        int popups = 0;
        const auto answering = scene.pages.decide_new_window.set([&](const platform::NewWindowRequest& request) {
            if (!request.popup.empty())
                return platform::NewWindowDecision{platform::NewWindowDecision::Kind::Popup, request.popup};
            asked.add(request);
            if (request.url.ends_with("/refused")) return platform::NewWindowDecision{};
            return platform::NewWindowDecision{platform::NewWindowDecision::Kind::Popup,
                                               "tavik-popup-" + std::to_string(++popups)};
        });
        scene.open_window("main");
        must(scene.pages.open_profile({.env = "default"}));
        must(scene.pages.create_page({.label = "tavik-browser-1",
                                      .window = "main",
                                      .env = "default",
                                      .url = site.url("/"),
                                      .start_scripts = {"window.started = location.href"}}));
        scene.pages.place("tavik-browser-1", platform::PageRect{0, 40, 640, 400});
        scene.await_event("tavik-browser-1", PageEventKind::LoadFinished);

        EXPECT_EQ(scene.script("tavik-browser-1", "window.open(location.origin + '/refused') === null"), true);
        EXPECT_EQ(scene.script("tavik-browser-1", "window.open('', '', 'width=420,height=300') !== null"), true);
        EXPECT_EQ(scene.script("tavik-browser-1", "window.open(location.origin + '/') !== null"), true);
        const auto requests = asked.all();
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_EQ(requests[0].opener, "tavik-browser-1");
        EXPECT_EQ(requests[1].url, "") << "an opening without an address";

        ASSERT_TRUE(eventually([&] { return scene.pages.popup_windows().size() == 2; }));
        EXPECT_THAT(scene.pages.popup_windows(), ElementsAre("tavik-popup-1", "tavik-popup-2"));
        scene.screen.await_window("127\\.0\\.0\\.1");  // an empty page's window names its opener's site
        EXPECT_EQ(scene.script("tavik-popup-1", "[innerWidth, innerHeight]"), Json({420, 300}));
        scene.await_event("tavik-popup-2", PageEventKind::LoadFinished);
        EXPECT_EQ(scene.script("tavik-popup-2", "[innerWidth, innerHeight]"), Json({640, 400})) << "the opener's";

        EXPECT_EQ(scene.script("tavik-popup-2", "window.started"), site.url("/")) << "the opener's start scripts";
        scene.script("tavik-popup-2", "tavikPage.postMessage('from the popup'); 1");
        ASSERT_TRUE(eventually([&] { return !scene.messages.all().empty(); }));
        EXPECT_EQ(scene.messages.all()[0].label, "tavik-popup-2");

        scene.script("tavik-popup-1", "window.close(); 1");
        scene.await_event("tavik-popup-1", PageEventKind::CloseRequested);
        scene.pages.perform_popup("tavik-popup-1", platform::WindowAction::Close);
        ASSERT_TRUE(eventually([&] { return !scene.pages.has_page("tavik-popup-1"); }));
        EXPECT_THAT(scene.pages.popup_windows(), ElementsAre("tavik-popup-2"));
    });
}

TEST_F(TabPages, StandAtTheirPlaceAndLiveOnWhenTheirWindowCloses) {
    HttpServer site;
    site.on("GET", "/", Reply{.body = page_html, .headers = {{"Content-Type", "text/html"}}});
    site.on("GET", "/never", Reply::silence());
    on_screen([&](Scene& scene) {
        scene.open_window("main");
        scene.open_window("browser-1");
        must(scene.pages.open_profile({.env = "default"}));
        must(scene.pages.create_page(
            {.label = "tavik-browser-1", .window = "main", .env = "default", .url = site.url("/")}));
        scene.await_event("tavik-browser-1", PageEventKind::LoadFinished);
        scene.script("tavik-browser-1", "window.marker = 42");

        auto children = scene.children_of("main");
        ASSERT_EQ(children.size(), 1u);
        EXPECT_FALSE(children[0].visible) << "hidden until placed";

        scene.pages.place("tavik-browser-1", platform::PageRect{10, 30, 300, 200});
        ASSERT_TRUE(eventually([&] {
            children = scene.children_of("main");
            return children[0].visible && children[0].area.width == 300;
        }));
        EXPECT_EQ(children[0].area.x, 10);
        EXPECT_EQ(children[0].area.y, 30);
        EXPECT_EQ(children[0].area.height, 200);
        EXPECT_EQ(scene.script("tavik-browser-1", "[innerWidth, innerHeight]"), Json({300, 200}));

        must(scene.pages.move_to_window("tavik-browser-1", "browser-1"));
        EXPECT_TRUE(scene.children_of("main").empty());
        ASSERT_EQ(scene.children_of("browser-1").size(), 1u);
        EXPECT_FALSE(scene.children_of("browser-1")[0].visible);
        EXPECT_FALSE(scene.pages.move_to_window("tavik-browser-1", "nowhere"));

        // The window goes; the page, which the browser moves elsewhere, does not.
        scene.windows.perform("browser-1", platform::WindowAction::Close);
        ASSERT_TRUE(eventually([&] { return scene.loop.call([&] { return !scene.windows.find("browser-1"); }); }));
        EXPECT_EQ(scene.script("tavik-browser-1", "window.marker"), 42);
        must(scene.pages.move_to_window("tavik-browser-1", "main"));
        scene.pages.place("tavik-browser-1", platform::PageRect{0, 0, 500, 400});
        ASSERT_TRUE(eventually([&] { return scene.children_of("main").at(0).visible; }));
        EXPECT_EQ(scene.script("tavik-browser-1", "window.marker"), 42);
        EXPECT_EQ(scene.count("tavik-browser-1", PageEventKind::LoadStarted), 1u) << "never loaded again";

        EXPECT_FALSE(scene.pages.create_page({.label = "tavik-browser-1", .window = "main", .env = "default"}));
        EXPECT_FALSE(scene.pages.create_page({.label = "tavik-browser-2", .window = "nowhere", .env = "default"}));
        EXPECT_FALSE(scene.pages.create_page({.label = "tavik-browser-2", .window = "main", .env = "closed"}));
        EXPECT_FALSE(scene.pages.open_profile({.env = "default", .time_zone = "Europe/Oslo"})) << "its pages are open";
        // A script that is still waiting ends with its page.
        auto waiting = std::async(std::launch::async, [&] {
            return scene.pages.run_script("tavik-browser-1", platform::ScriptWorld::Page, "new Promise(() => {})");
        });
        scene.pages.close_page("tavik-browser-1");
        ASSERT_EQ(waiting.wait_for(patient(10s)), std::future_status::ready);
        EXPECT_FALSE(waiting.get());
        EXPECT_FALSE(scene.pages.has_page("tavik-browser-1"));
        EXPECT_TRUE(scene.children_of("main").empty());

        // So does one sent to a page whose document has not come yet, which the engine drops unanswered. The page
        // may close before the script reaches it, which answers too.
        int reached = 0;
        const auto begun = std::chrono::steady_clock::now();
        for (int round = 0; round < 20; ++round) {
            must(scene.pages.create_page(
                {.label = "tavik-browser-2", .window = "main", .env = "default", .url = site.url("/never")}));
            auto unanswered = std::async(std::launch::async, [&] {
                return scene.pages.run_script("tavik-browser-2", platform::ScriptWorld::Page, "1");
            });
            scene.pages.close_page("tavik-browser-2");
            ASSERT_EQ(unanswered.wait_for(patient(10s)), std::future_status::ready) << "round " << round;
            const auto answer = unanswered.get();
            EXPECT_FALSE(answer);
            if (!answer && answer.error().message().find("已关闭") != std::string::npos) ++reached;
        }
        std::printf("20 scripts sent as their loading page closed: all answered in %.0f ms, %d after reaching it\n",
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count(),
                    reached);
    });
}

TEST_F(TabPages, ReportWhatBecomesOfThePage) {
    HttpServer site;
    // A red square of 16 pixels.
    const auto icon = must(base64_decode(
        "iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAIAAACQkWg2AAAAF0lEQVR4nGM4w8BAEiJN9aiGUQ1DSgMAQWfMAdovJBMAAAAASUVORK5CYII="));
    site.on("GET", "/",
            Reply{.body = R"(<!doctype html><title>First</title><link rel="icon" href="/icon.png">)",
                  .headers = {{"Content-Type", "text/html"}}});
    site.on("GET", "/icon.png", Reply{.body = icon, .headers = {{"Content-Type", "image/png"}}});
    site.on("GET", "/second",
            Reply{.body = "<!doctype html><title>Second</title>", .headers = {{"Content-Type", "text/html"}}});
    on_screen([&](Scene& scene) {
        scene.open_window("main");
        must(scene.pages.open_profile({.env = "kept", .data_folder = scene.home / "browser-envs/kept"}));
        const std::string label = "tavik-browser-1";
        must(scene.pages.create_page({.label = label, .window = "main", .env = "kept", .url = site.url("/")}));
        scene.pages.place(label, platform::PageRect{0, 40, 800, 560});
        scene.await_event(label, PageEventKind::LoadFinished);
        scene.await_event(label, PageEventKind::IconChanged);
        // Site icons: the page's icon comes as a PNG of its own size.
        const auto shown = scene.pages.page_icon(label);
        ASSERT_TRUE(shown);
        EXPECT_TRUE(shown->starts_with("\x89PNG\r\n\x1a\n"));
        EXPECT_EQ(scene.pages.page_icon("tavik-browser-404"), std::nullopt);

        const auto has = [&](auto matches) {
            return eventually([&] { return std::ranges::any_of(scene.events.all(), matches); });
        };
        scene.pages.load(label, site.url("/second"));
        EXPECT_TRUE(has([&](const PageEvent& event) {
            return event.kind == PageEventKind::StateChanged && event.title == "Second" && event.can_go_back &&
                   !event.can_go_forward && event.progress == 1;
        }));
        scene.pages.go_back(label);
        EXPECT_TRUE(has([&](const PageEvent& event) {
            return event.kind == PageEventKind::StateChanged && event.title == "First" && event.can_go_forward;
        }));

        scene.enter_and_leave_fullscreen(label);
    });
}

/// The width that a PNG's header gives.
uint32_t png_width(std::string_view png) {
    uint32_t width = 0;
    for (size_t at = 16; at < 20 && at < png.size(); ++at) width = width << 8 | static_cast<unsigned char>(png[at]);
    return width;
}

Reply hostile_page(std::string_view name) {
    return {.body = must(read_file(source_path(fs::path("tests/platform/hostile_pages") / name))),
            .headers = {{"Content-Type", "text/html; charset=utf-8"}}};
}

/// What this process holds (its proportional set), and the most that it held at once since `reset_peak_resident`,
/// in mebibytes.
double held_mib() {
    return static_cast<double>(process_memory(ProcessId(getpid())).value_or(0)) / (1024 * 1024);
}
double peak_mib() {
    return static_cast<double>(peak_resident_bytes()) / (1024 * 1024);
}

/// What the main loop and this process go through while a hostile page runs, from its making.
class HostileWatch {
public:
    explicit HostileWatch(platform::MainLoop& loop) : stall_(loop) { reset_peak_resident(); }

    /// Prints the figures and bounds them.
    void expect_bounded(double most_mib) const {
        const auto longest = std::chrono::duration_cast<std::chrono::milliseconds>(stall_.longest());
        const double peak_grown = peak_mib() - peak_before_;
        fmt::print(
            "main loop's longest stall {} ms; memory (PSS) {:.0f} MiB before, {:.0f} MiB after; peak resident "
            "set grown by {:.0f} MiB\n",
            longest.count(), held_before_, held_mib(), peak_grown);
        // What a hostile page did stalled the loop for seconds; a busy machine alone has held it for half of one
        // while a page process started.
        EXPECT_LT(longest, patient(1s));
        EXPECT_LT(peak_grown, most_mib);
    }

private:
    const MainLoopStall<platform::MainLoop> stall_;
    const double held_before_ = held_mib();
    const double peak_before_ = peak_mib();
};

/// A window, and a profile that keeps its data on disk or in memory.
void open_window_and_profile(Scene& scene, bool on_disk) {
    scene.open_window("main");
    const auto folder = on_disk ? std::optional(scene.home / "browser-envs/kept") : std::nullopt;
    must(scene.pages.open_profile({.env = "kept", .data_folder = folder}));
}

/// The page at `path` of `site` in a tab of that window and profile.
std::string open_hostile_page(Scene& scene, const HttpServer& site, std::string_view path) {
    const std::string label = "tavik-browser-1";
    must(scene.pages.create_page({.label = label, .window = "main", .env = "kept", .url = site.url(path)}));
    scene.pages.place(label, platform::PageRect{0, 40, 800, 560});
    return label;
}

TEST_F(TabPages, AnIconIsJudgedByTheBytesThatCameAndOneThatDecodesHugeIsNeverDrawn) {
    HttpServer site;
    const auto huge = bilevel_png(20000);
    ASSERT_LT(huge.size(), platform::page_icon_bytes);
    // The engine keeps no copy of it, so that each look at it fetches it again; and the first look alone gets the
    // huge one, as a check that fetched it a second time would see only the small one.
    const net::Headers no_store = {{"Content-Type", "image/png"}, {"Cache-Control", "no-store"}};
    std::atomic<int> fetched = 0;
    site.on("GET", "/huge", hostile_page("huge_icon.html"));
    site.on("GET", "/huge.png", [&](const ReceivedRequest&) {
        return Reply{.body = fetched++ == 0 ? huge : bilevel_png(1), .headers = no_store};
    });
    site.on("GET", "/large",
            Reply{.body = R"(<!doctype html><title>Large</title><link rel="icon" href="/large.png">)",
                  .headers = {{"Content-Type", "text/html"}}});
    site.on("GET", "/large.png", Reply{.body = bilevel_png(512), .headers = no_store});
    site.on("GET", "/long",
            Reply{.body = R"(<!doctype html><title>Long</title><link rel="icon" href="/long.png">)",
                  .headers = {{"Content-Type", "text/html"}}});
    site.on(
        "GET", "/long.png",
        Reply{.body = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(4 * 1024 * 1024, 'x'), .headers = no_store});
    on_screen([&](Scene& scene) {
        const auto log = scene.home / "tavik.log";
        start_logging({.file = log});
        const auto refusals = [&] {
            const auto text = read_file(log).value_or("");
            size_t found = 0;
            for (auto at = text.find("网页图标太大"); at != std::string::npos; at = text.find("网页图标太大", at + 1))
                ++found;
            return found;
        };
        std::atomic<int> downloads = 0;
        const auto answering = scene.pages.downloads().decide_download.set([&](const platform::DownloadStart&) {
            ++downloads;
            return platform::DownloadTarget{};
        });
        scene.open_window("main");
        // The icon is fetched as the page is, with the profile's identity.
        const std::string identity = "Mozilla/5.0 (an identity of its own)";
        must(scene.pages.open_profile(
            {.env = "kept", .data_folder = scene.home / "browser-envs/kept", .user_agent = identity}));
        const HostileWatch watch(scene.loop);
        const auto label = open_hostile_page(scene, site, "/huge");
        const auto shown = [&] { return scene.count(label, PageEventKind::IconChanged); };
        scene.await_event(label, PageEventKind::IconChanged);
        // As the icon store asks for it: the bytes that came, which declare 20000 by 20000 pixels.
        const auto started = std::chrono::steady_clock::now();
        const auto icon = scene.pages.page_icon(label);
        fmt::print(
            "the huge icon judged in {} ms, fetched {} time(s)\n",
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count(),
            fetched.load());
        EXPECT_FALSE(icon) << "the huge icon reached the page, and is given " << (icon ? png_width(*icon) : 0)
                           << " pixels wide";
        EXPECT_EQ(refusals(), 1u);
        EXPECT_EQ(fetched, 1);
        for (const auto& request : site.requests()) EXPECT_EQ(request.header("User-Agent"), identity) << request.path;
        // A second visit has the same icon's bytes, and fetches nothing that could answer otherwise.
        scene.pages.reload(label);
        scene.await_event(label, PageEventKind::IconChanged, 1);
        EXPECT_FALSE(scene.pages.page_icon(label));
        EXPECT_EQ(fetched, 1);

        // A file longer than any icon is cut off at the bound, and never read whole.
        scene.pages.load(label, site.url("/long"));
        ASSERT_TRUE(eventually([&] { return refusals() == 3; }));
        EXPECT_EQ(shown(), 2u);

        scene.pages.load(label, site.url("/large"));
        const auto changed = scene.await_event(label, PageEventKind::IconChanged, 2);
        EXPECT_EQ(changed.url, site.url("/large"));
        const auto large = scene.pages.page_icon(label);
        ASSERT_TRUE(large);
        EXPECT_EQ(png_width(*large), static_cast<uint32_t>(platform::page_icon_side));
        EXPECT_EQ(downloads, 0) << "an icon's fetch is none of the person's downloads";

        // A profile that speaks languages of its own fetches no icon, which would go out in the program's languages;
        // looked at once a page of the other profile has had its icon since.
        must(scene.pages.open_profile({.env = "spoken", .languages = {"fr-FR"}}));
        must(scene.pages.create_page(
            {.label = "tavik-browser-2", .window = "main", .env = "spoken", .url = site.url("/large?spoken")}));
        scene.await_event("tavik-browser-2", PageEventKind::LoadFinished);
        scene.pages.reload(label);
        scene.await_event(label, PageEventKind::IconChanged, 3);
        EXPECT_EQ(scene.count("tavik-browser-2", PageEventKind::IconChanged), 0u);
        for (const auto& request : site.requests_for("/large.png"))
            EXPECT_NE(request.header("Accept-Language"), "fr-FR") << "an icon fetched for the profile that speaks";
        watch.expect_bounded(128);
    });
}

TEST_F(TabPages, AMessageOnThePageChannelPastItsLimitIsDroppedUnread) {
    HttpServer site;
    site.on("GET", "/", hostile_page("long_messages.html"));
    on_screen([&](Scene& scene) {
        open_window_and_profile(scene, false);
        const HostileWatch watch(scene.loop);
        const auto label = open_hostile_page(scene, site, "/");
        const auto types = [&] {
            std::vector<std::string> heard;
            for (const auto& message : scene.messages.all()) heard.push_back(message.message.value("type", ""));
            return heard;
        };
        ASSERT_TRUE(eventually([&] { return !types().empty() && types().back() == "done"; }));
        EXPECT_THAT(types(), ElementsAre("at-limit", "done"));

        watch.expect_bounded(64);
    });
}

TEST_F(TabPages, TheProgramsWorldsAnswerForThemselvesWhateverThePageStandsIn) {
    HttpServer site;
    site.on("GET", "/", hostile_page("stands_in.html"));
    on_screen([&](Scene& scene) {
        open_window_and_profile(scene, false);
        const auto label = open_hostile_page(scene, site, "/");
        scene.await_event(label, PageEventKind::LoadFinished);
        using platform::ScriptWorld;
        for (const auto& [world, heading] : std::vector<std::pair<ScriptWorld, std::string>>{
                 {ScriptWorld::Page, "forged"},
                 {ScriptWorld::Program, "The real heading"},
                 {ScriptWorld::Capture, "The real heading"},
             }) {
            EXPECT_EQ(must(scene.pages.run_script(label, world, "document.querySelector('h1').textContent")), heading)
                << static_cast<int>(world);
        }

        // What the page posted in the reader's words is heard as the page's; only the program's world speaks as it.
        must(scene.pages.run_script(label, ScriptWorld::Program, "tavikPage.postMessage({type: 'ours'}); 1"));
        ASSERT_TRUE(eventually([&] { return !scene.program_messages.all().empty(); }));
        EXPECT_THAT(scene.program_messages.all(),
                    ElementsAre(testing::Field(&platform::PageMessage::message, Json({{"type", "ours"}}))));
        EXPECT_THAT(scene.messages.all(),
                    ElementsAre(testing::Field(&platform::PageMessage::message, Json({{"type", "readerexit"}}))));

        // The program takes the page out of fullscreen though the page took its own ways out away.
        scene.enter_and_leave_fullscreen(label);
    });
}

// The listener's answer for a site it could not reach is a bodiless 502, which a site may send too: the program says
// which it is, and the listener's own is neither an empty page nor a download but an address that no site answered.
TEST_F(TabPages, TheListenersBadGatewayIsNeitherAPageNorADownload) {
    HttpServer listener;
    listener.on("GET", "/*", Reply{.status = 502});
    listener.on("GET", "/own",
                Reply{.status = 502,
                      .body = "<!doctype html><title>The site's own</title>",
                      .headers = {{"Content-Type", "text/html"}}});
    on_screen([&](Scene& scene) {
        std::atomic<int> downloads = 0;
        Gathered<std::string> asked;
        const auto answering_downloads =
            scene.pages.downloads().decide_download.set([&](const platform::DownloadStart&) {
                ++downloads;
                return platform::DownloadTarget{};
            });
        // As the browser answers from what the listener recorded: it failed to reach gone.test alone.
        const auto answering_failures =
            scene.pages.listener_failed.set([&](const std::string& env, const std::string& url) {
                asked.add(env + " " + url);
                return url.starts_with("http://gone.test/");
            });
        scene.open_window("main");
        must(scene.pages.open_profile({.env = "env-1", .proxy_port = listener.port()}));
        const std::string label = "tavik-browser-1";
        const HostileWatch watch(scene.loop);
        must(scene.pages.create_page({.label = label, .window = "main", .env = "env-1", .url = "http://gone.test/x"}));
        const auto failed = scene.await_event(label, PageEventKind::LoadFailed);
        EXPECT_EQ(failed.url, "http://gone.test/x");
        EXPECT_EQ(failed.unreachable, platform::Unreachable::ListenerFailed);
        EXPECT_THAT(asked.all(), ElementsAre("env-1 http://gone.test/x"));

        // A site's own bodiless 502 and one with a page both show as sent; neither is asked about twice.
        scene.pages.load(label, "http://empty.test/");
        EXPECT_EQ(scene.await_event(label, PageEventKind::LoadFinished).url, "http://empty.test/");
        scene.pages.load(label, "http://site.test/own");
        const auto own = scene.await_event(label, PageEventKind::LoadFinished, 1);
        EXPECT_EQ(own.url, "http://site.test/own");
        EXPECT_EQ(scene.script(label, "document.title"), "The site's own");
        EXPECT_EQ(asked.all().size(), 2U) << "a 502 with a body is the site's";
        EXPECT_EQ(scene.count(label, PageEventKind::LoadFailed), 1U);
        EXPECT_EQ(downloads, 0);

        watch.expect_bounded(64);
    });
}

/// The engine's page processes below this one.
std::set<int> web_processes() {
    std::set<int> found;
    const auto parent_of = [](int pid) {
        std::ifstream stat(fmt::format("/proc/{}/stat", pid));
        std::string line;
        std::getline(stat, line);
        const auto after_name = line.rfind(')');
        int parent = 0;
        if (after_name != std::string::npos) std::sscanf(line.c_str() + after_name + 1, " %*c %d", &parent);
        return parent;
    };
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream comm(entry.path() / "comm");
        std::string command;
        std::getline(comm, command);
        if (!command.starts_with("WebKitWebProces")) continue;
        const int pid = std::stoi(name);
        for (int above = parent_of(pid); above > 1; above = parent_of(above)) {
            if (above == getpid()) found.insert(pid);
            if (above == getpid()) break;
        }
    }
    return found;
}

TEST_F(TabPages, AKilledPageProcessIsACrashThatAReloadMends) {
    HttpServer site;
    site.on("GET", "/", Reply{.body = page_html, .headers = {{"Content-Type", "text/html"}}});
    on_screen([&](Scene& scene) {
        scene.open_window("main");
        ASSERT_TRUE(eventually([&] { return !web_processes().empty(); })) << "our own page's";
        const auto ours = web_processes();
        must(scene.pages.open_profile({.env = "default"}));
        must(scene.pages.create_page(
            {.label = "tavik-browser-1", .window = "main", .env = "default", .url = site.url("/")}));
        scene.await_event("tavik-browser-1", PageEventKind::LoadFinished);

        std::optional<int> pid;
        ASSERT_TRUE(eventually([&] { return (pid = scene.pages.process_id("tavik-browser-1")).has_value(); }));
        EXPECT_TRUE(web_processes().contains(*pid));
        EXPECT_FALSE(ours.contains(*pid));
        kill(*pid, SIGKILL);
        const auto crash = scene.await_event("tavik-browser-1", PageEventKind::Crashed);
        EXPECT_EQ(crash.detail, "网页进程崩溃了");
        EXPECT_EQ(crash.url, site.url("/"));

        scene.pages.reload("tavik-browser-1");
        scene.await_event("tavik-browser-1", PageEventKind::LoadFinished, 1);
        EXPECT_EQ(scene.script("tavik-browser-1", "document.title"), "Hello");
        ASSERT_TRUE(eventually([&] { return scene.pages.process_id("tavik-browser-1") != pid; })) << "a new process";
        EXPECT_TRUE(web_processes().contains(scene.pages.process_id("tavik-browser-1").value()));
    });
}

}  // namespace
}  // namespace tavik::test

// Browser extensions of a profile: the engine runs none, and a profile on disk lists those it was given.
namespace tavik::test {
namespace {

TEST_F(TabPages, AProfileOnDiskListsItsExtensionsAndOneThatKeepsNothingHoldsNone) {
    on_screen([&](Scene& scene) {
        const auto folder = scene.home / "browser-envs/work";
        const auto keyed = scene.home.write("ext/keyed/manifest.json", R"({"key": "a2V5"})").parent_path();
        const auto plain = scene.home.write("ext/plain/manifest.json", "{}").parent_path();
        must(scene.pages.open_profile({.env = "work", .data_folder = folder}));
        must(scene.pages.open_profile({.env = "temp-1"}));

        // Known by its manifest's key, as the browsers that run extensions know it, else by its folder.
        const auto by_key = must(scene.pages.extensions().add_profile_extension("work", keyed));
        EXPECT_EQ(by_key, "cmhaobclhkagegpjcchjpechmhldiohd");
        const auto by_folder = must(scene.pages.extensions().add_profile_extension("work", plain));
        EXPECT_EQ(by_folder.size(), 32U);
        EXPECT_EQ(must(scene.pages.extensions().profile_extensions("work")),
                  (std::vector<platform::ProfileExtension>{{by_key, keyed, true}, {by_folder, plain, true}}));
        must(scene.pages.extensions().remove_profile_extension("work", by_key));
        EXPECT_FALSE(scene.pages.extensions().remove_profile_extension("work", by_key));
        must(scene.pages.extensions().enable_profile_extension("work", by_folder));
        scene.pages.close_profile("work");
        EXPECT_TRUE(path_exists(folder / "extensions.json"));
        must(scene.pages.open_profile({.env = "work", .data_folder = folder}));
        EXPECT_EQ(must(scene.pages.extensions().profile_extensions("work")).size(), 1U);

        EXPECT_EQ(scene.pages.extensions().profile_extensions("temp-1").error().text,
                  "这个环境的 profile 什么都不保存，装不了扩展");
        EXPECT_FALSE(scene.pages.extensions().add_profile_extension("temp-1", plain));
        EXPECT_FALSE(scene.pages.extensions().profile_extensions("closed"));
    });
}

/// Answers as the browser does once it has the size: a request that named one, or an empty page, is a popup, anything
/// else is not; a page opens nothing by itself.
struct PopupDecider {
    Gathered<platform::NewWindowRequest> asked;
    int popups = 0;

    platform::NewWindowDecision operator()(const platform::NewWindowRequest& request) {
        asked.add(request);
        using Kind = platform::NewWindowDecision::Kind;
        if (!request.popup.empty()) {
            const bool popup = request.size || request.url.empty() || request.url == "about:blank";
            return popup ? platform::NewWindowDecision{Kind::Popup, request.popup} : platform::NewWindowDecision{};
        }
        if (!request.user_gesture) return {};
        return {Kind::Popup, "tavik-popup-" + std::to_string(++popups)};
    }
};

GtkWindow* toplevel_of_role(const std::string& role) {
    GtkWindow* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* each = windows; each; each = each->next) {
        const char* its = gtk_window_get_role(GTK_WINDOW(each->data));
        if (its && its == role) found = GTK_WINDOW(each->data);
    }
    g_list_free(windows);
    return found;
}

TEST_F(TabPages, APopupIsSettledOnceItsSizeIsKnownAndNamesTheSiteItShows) {
    HttpServer listener;
    serve_pages(listener, "seen=yes");
    listener.on("GET", "/opens-windows*",
                Reply{.body = must(read_file(source_path("tests/program/hostile_pages/opens-windows.html"))),
                      .headers = {{"Content-Type", "text/html"}}});
    listener.on("GET", "/tavik", Reply{.body = "<title>Tavik</title>", .headers = {{"Content-Type", "text/html"}}});
    on_screen([&](Scene& scene) {
        auto decider = std::make_shared<PopupDecider>();
        const auto answering = scene.pages.decide_new_window.set(
            [decider](const platform::NewWindowRequest& request) { return (*decider)(request); });
        // The program's own icon, which a page's window must not bear.
        const platform::Object<GdkPixbuf> ours(gdk_pixbuf_new(GDK_COLORSPACE_RGB, true, 8, 16, 16));
        scene.loop.call([&] { gtk_window_set_default_icon(ours.get()); });
        scene.open_window("main");
        must(scene.pages.open_profile({.env = "default", .proxy_port = listener.port()}));
        // A hundred windows asked for without a click, each refused: the program holds no more and never stalls.
        const std::string hundred = "http://site.test/opens-windows?n=100&sized=no";
        const auto before = family_memory(static_cast<ProcessId>(getpid()));
        const HostileWatch watch(scene.loop);
        must(scene.pages.create_page({.label = "tavik-browser-1", .window = "main", .env = "default", .url = hundred}));
        scene.pages.place("tavik-browser-1", platform::PageRect{0, 40, 640, 400});
        scene.await_event("tavik-browser-1", PageEventKind::LoadFinished);
        ASSERT_TRUE(eventually([&] { return decider->asked.all().size() == 100; }));
        const auto after = family_memory(static_cast<ProcessId>(getpid()));
        watch.expect_bounded(64);
        fmt::print("with its page processes, the program went from {} to {} MiB\n", before >> 20, after >> 20);
        EXPECT_LT(after, before + (256u << 20)) << "one page's processes, not a hundred";
        for (const auto& request : decider->asked.all()) {
            EXPECT_FALSE(request.user_gesture) << "no click";
            EXPECT_EQ(request.opener_url, hundred);
        }
        EXPECT_TRUE(scene.pages.popup_windows().empty());
        EXPECT_FALSE(scene.pages.has_page("tavik-popup-1"));

        // At a click (a script of ours counts as one): first without the size, then with it or without one.
        scene.script("tavik-browser-1", "window.open('/sized', '', 'width=420,height=300'); 1");
        scene.script("tavik-browser-1", "window.open('/plain'); 1");
        ASSERT_TRUE(eventually([&] { return decider->asked.all().size() == 104; }));
        const auto asked = decider->asked.all();
        EXPECT_TRUE(asked[100].user_gesture);
        EXPECT_FALSE(asked[100].size_known);
        EXPECT_EQ(asked[101].popup, "tavik-popup-1");
        EXPECT_EQ(asked[101].size, (platform::Size{420, 300}));
        EXPECT_EQ(asked[103].popup, "tavik-popup-2");
        EXPECT_EQ(asked[103].size, std::nullopt) << "the engine's stand-in for no size is the opener's window's";
        ASSERT_TRUE(eventually([&] { return !scene.pages.has_page("tavik-popup-2"); }));
        // Its window shows once its page has come.
        EXPECT_TRUE(eventually([&] {
            return scene.pages.popup_windows() == std::vector<std::string>{"tavik-popup-1"};
        })) << fmt::format("{}", fmt::join(scene.pages.popup_windows(), " "));
        EXPECT_TRUE(listener.requests_for("http://site.test/plain").empty()) << "refused before it loaded";

        // An empty popup that its opener titles as ours, then sends elsewhere: the page's title is set apart.
        scene.script("tavik-browser-1",
                     "const w = window.open('', '', 'width=300,height=200,left=-4000,top=-4000');"
                     "w.document.write('<title>Tavik</title>'); w.document.close(); 1");
        ASSERT_TRUE(eventually([&] { return scene.pages.popup_windows().size() == 2; }));
        const auto title_of = [&](const std::string& label) {
            return scene.loop.call([&] {
                auto* window = toplevel_of_role(label);
                const char* title = window ? gtk_window_get_title(window) : nullptr;
                return std::string(title ? title : "");
            });
        };
        EXPECT_TRUE(eventually([&] { return title_of("tavik-popup-3") == "\u2068Tavik\u2069 — site.test"; }))
            << title_of("tavik-popup-3");
        scene.script("tavik-popup-3", "location.href = 'http://evil.test/tavik'; 1");
        EXPECT_TRUE(eventually([&] { return title_of("tavik-popup-3") == "\u2068Tavik\u2069 — evil.test"; }))
            << title_of("tavik-popup-3");
        scene.loop.call([&] {
            auto* window = toplevel_of_role("tavik-popup-3");
            ASSERT_TRUE(window);
            EXPECT_NE(gtk_window_get_icon(window), nullptr);
            EXPECT_NE(gtk_window_get_icon(window), ours.get()) << "not the program's icon";
            int x = 0;
            int y = 0;
            gtk_window_get_position(window, &x, &y);
            EXPECT_GE(x, 0) << "on the screen";
            EXPECT_GE(y, 0);
        });
    });
}

}  // namespace
}  // namespace tavik::test
