// Each environment's identity as the sites it visits meet it, through its own listener on a real screen: what the
// page's scripts see of the language, time zone, system, processors and canvas, and that the preview tells the same.

#include <gmock/gmock.h>

#include "e2e/browser_pages.h"

namespace tavik::test {
namespace {

/// A page with a frame of its own making, as fingerprinting scripts use to reach an untouched window.
constexpr std::string_view page_html =
    "<!doctype html><title>page</title><p>page</p><iframe srcdoc='<p>inner</p>'></iframe>";

/// What a fingerprinting script reads of the page: the answer is one JSON object.
constexpr std::string_view read_identity = R"js(new Promise((done) => {
  const draw = (target) => {
    const canvas = target.document.createElement('canvas');
    canvas.width = 220;
    canvas.height = 40;
    const context = canvas.getContext('2d');
    context.font = '18px sans-serif';
    context.fillStyle = '#f60';
    context.fillRect(4, 4, 120, 28);
    context.fillStyle = '#069';
    context.fillText('Tavik 指纹 1.0', 8, 26);
    return canvas.toDataURL();
  };
  const offscreen = () => {
    const canvas = new OffscreenCanvas(220, 40);
    const context = canvas.getContext('2d');
    context.font = '18px sans-serif';
    context.fillText('Tavik 指纹 1.0', 8, 26);
    return Array.from(context.getImageData(0, 0, 220, 40).data).join();
  };
  const frame = document.querySelector('iframe').contentWindow;
  const worker = new Worker(URL.createObjectURL(new Blob(
    ['postMessage([navigator.hardwareConcurrency, navigator.platform])'], { type: 'text/javascript' })));
  worker.onmessage = (message) => done({
    language: navigator.language,
    languages: Array.from(navigator.languages),
    zone: Intl.DateTimeFormat().resolvedOptions().timeZone,
    platform: navigator.platform,
    cores: navigator.hardwareConcurrency,
    agent: navigator.userAgent,
    canvas: draw(window),
    offscreen: [offscreen(), offscreen()],
    again: draw(window),
    frame: { platform: frame.navigator.platform, cores: frame.navigator.hardwareConcurrency, canvas: draw(frame) },
    worker: message.data,
    disguised: Object.getOwnPropertyDescriptor(Navigator.prototype, 'platform').get.toString(),
    webrtc: typeof RTCPeerConnection,
    locales: [Intl.DateTimeFormat().resolvedOptions().locale, new Intl.NumberFormat().resolvedOptions().locale,
      frame.Intl.DateTimeFormat().resolvedOptions().locale],
    number: (1234.5).toLocaleString(),
    // What the page's own code relies on of the engine's formatters still holds.
    intact: [
      new Intl.DateTimeFormat() instanceof Intl.DateTimeFormat,
      Intl.DateTimeFormat() instanceof Intl.DateTimeFormat,
      Intl.NumberFormat.supportedLocalesOf(['de-DE']).length === 1,
      new (class extends Intl.NumberFormat { own() { return 1; } })('en-US').own() === 1,
      new Intl.NumberFormat('en-US').format(1234.5) === '1,234.5',
      ['b', 'a'].sort((x, y) => x.localeCompare(y))[0] === 'a',
      Intl.DateTimeFormat.name === 'DateTimeFormat' && Intl.DateTimeFormat.length === 0,
      String(Intl.NumberFormat).includes('[native code]'),
    ],
  });
}))js";

void serve_pages(HttpServer& server) {
    server.on("GET", "/*", Reply{.body = std::string(page_html), .headers = {{"Content-Type", "text/html"}}});
}

class BrowserIdentity : public BrowserPages {
protected:
    /// What the page's own scripts see, once its frame has loaded.
    Json identity_of(uint64_t id) const {
        const auto label = fmt::format("tavik-browser-{}", id);
        EXPECT_TRUE(eventually([&] {
            auto ready = driver->request(
                {{"eval", "document.querySelector('iframe').contentDocument?.readyState"}, {"window", label}});
            return ready && *ready == "complete";
        }));
        return script(id, read_identity);
    }
};

TEST_F(BrowserIdentity, APageSeesItsEnvironmentsIdentityAndThePreviewTellsTheSame) {
    HttpServer first_exit;
    HttpServer second_exit;
    HttpServer direct_site;
    for (auto* server : {&first_exit, &second_exit, &direct_site}) serve_pages(*server);
    const Json first_fingerprint = {{"lang", "de-DE"}, {"tz", "Asia/Tokyo"}, {"hw", 6}};
    const Json second_fingerprint = {{"lang", "fr-FR"}, {"tz", "America/Lima"}, {"hw", 3}, {"preset", "mac"}};
    const auto first = save_env("first", first_exit, first_fingerprint);
    const auto second = save_env("second", second_exit, second_fingerprint);

    const auto plain = identity_of(open_loaded(direct_site.url("/")));
    driver->call("browser_env_switch", {{"id", first}});
    const auto first_seen = identity_of(open_loaded("http://site-a.test/"));
    const auto first_again = identity_of(open_loaded("http://site-b.test/"));
    driver->call("browser_env_switch", {{"id", second}});
    const auto second_seen = identity_of(open_loaded("http://site-a.test/"));

    struct Expected {
        const Json& seen;
        std::string language;
        std::string zone;
        std::string platform;
        int cores;
        std::string system;
    };
    for (const auto& e : {Expected{first_seen, "de-DE", "Asia/Tokyo", "Win32", 6, "Windows NT 10.0"},
                          Expected{second_seen, "fr-FR", "America/Lima", "MacIntel", 3, "Mac OS X"}}) {
        SCOPED_TRACE(e.language);
        EXPECT_EQ(e.seen["language"], e.language);
        EXPECT_EQ(e.seen["languages"][0], e.language);
        EXPECT_EQ(e.seen["zone"], e.zone);
        // Dates, numbers and text are formatted in the environment's language where the page names none.
        EXPECT_EQ(e.seen["locales"], Json::array({e.language, e.language, e.language}));
        EXPECT_EQ(e.seen["intact"], Json(std::vector<bool>(8, true)));
        EXPECT_EQ(e.seen["platform"], e.platform);
        EXPECT_EQ(e.seen["cores"], e.cores);
        EXPECT_THAT(e.seen["agent"].get<std::string>(), testing::HasSubstr(e.system));
        EXPECT_THAT(e.seen["agent"].get<std::string>(), testing::HasSubstr("AppleWebKit/"));
        // A frame that the page made is given the same before the page reaches it.
        EXPECT_EQ(e.seen["frame"]["platform"], e.platform);
        EXPECT_EQ(e.seen["frame"]["cores"], e.cores);
        EXPECT_EQ(e.seen["frame"]["canvas"], e.seen["canvas"]);
        EXPECT_EQ(e.seen["disguised"], "function get platform() {\n    [native code]\n}");
        // What the preview says the engine can't reach, it doesn't reach.
        EXPECT_EQ(e.seen["worker"][0], plain["cores"]);
        EXPECT_EQ(e.seen["webrtc"], "undefined");
    }
    EXPECT_EQ(first_exit.requests_for("http://site-a.test/").at(0).header("User-Agent"), first_seen["agent"]);

    // The noise is the environment's own: the same on every page of it, another in another environment, and none
    // where no fingerprint is set.
    EXPECT_EQ(first_seen["canvas"], first_seen["again"]);
    EXPECT_EQ(first_seen["canvas"], first_again["canvas"]);
    EXPECT_NE(first_seen["canvas"], second_seen["canvas"]);
    EXPECT_NE(first_seen["canvas"], plain["canvas"]);
    EXPECT_NE(second_seen["canvas"], plain["canvas"]);
    // Canvases drawn off the screen too.
    EXPECT_EQ(first_seen["offscreen"][0], first_seen["offscreen"][1]);
    EXPECT_EQ(first_seen["offscreen"][0], first_again["offscreen"][0]);
    EXPECT_NE(first_seen["offscreen"][0], second_seen["offscreen"][0]);
    EXPECT_NE(first_seen["offscreen"][0], plain["offscreen"][0]);
    EXPECT_EQ(plain["platform"], "Linux x86_64");
    EXPECT_EQ(first_seen["number"], "1.234,5");
    EXPECT_EQ(plain["number"], "1234.5");

    // The self-check reads the same in the window's active tab, the second environment's.
    const auto checked = driver->call("browser_fp_inspect");
    EXPECT_EQ(checked["platform"], "MacIntel");
    EXPECT_EQ(checked["timezone"], "America/Lima");
    EXPECT_EQ(checked["cores"], 3);
    EXPECT_EQ(checked["user_agent"], second_seen["agent"]);

    for (const auto& [id, fingerprint, seen] :
         {std::tuple{first, first_fingerprint, first_seen}, std::tuple{second, second_fingerprint, second_seen}}) {
        const auto preview =
            driver->call("browser_env_fp_preview", {{"fingerprint", fingerprint}, {"envId", id}, {"hostUa", nullptr}});
        EXPECT_EQ(preview["user_agent"], seen["agent"]);
        EXPECT_EQ(preview["platform"], seen["platform"]);
        EXPECT_EQ(preview["lang"], seen["language"]);
        EXPECT_EQ(preview["timezone"], seen["zone"]);
        EXPECT_EQ(preview["cores"], seen["cores"]);
        EXPECT_EQ(preview["webrtc_block"], true);
    }
    EXPECT_EQ(driver->quit(), 0);
}

}  // namespace
}  // namespace tavik::test
