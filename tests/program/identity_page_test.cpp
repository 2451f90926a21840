// An environment's identity as its settings show it: the preview beside the fingerprint's fields, as a person fills
// them in.

#include "base/text.h"
#include "program/on_the_pages.h"
#include "support/http_server.h"

namespace tavik::test {
namespace {

// Each test starts once the window titled Tavik is there, since `press_on` needs what SetUp keeps
// in `main`. The one-argument `press_on` hides the base's, so it calls that by its qualified name.
class IdentityPage : public OnThePages {
protected:
    void SetUp() override { main = screen.await_window("Tavik"); }

    /// A left click in the middle of what the expression finds in the main window's page.
    void press_on(std::string_view element) const { OnThePages::press_on(element, main); }

    std::string main;
};

TEST_F(IdentityPage, TheEnvironmentsSettingsPreviewItsIdentityAsItsFingerprintIsFilledIn) {
    act("await click('浏览器'); await field('地址栏'); ''");
    // This opens the menu that the next script picks from, so it has to come before `pick`.
    press_on("document.querySelector('[aria-label=浏览环境]')");
    act(R"(await pick('管理浏览环境…'); await click('新建环境'); await type('名称', '出差');
           await see('这个内核做不到或不必做的'); await see('Win32'); await see('Windows NT 10.0'); '')");

    // The preview follows the fields as they change, before anything is saved.
    act(R"((await until('macOS', () => last('label', (it) => it.textContent.trim() === 'macOS'))).click();
            await type('语言', 'ja-JP'); await type('时区', 'Asia/Tokyo');
           await type('CPU 核数', '6'); await see('MacIntel'); await see('Mac OS X'); await see('ja-JP');
           await see('Asia/Tokyo'); '')");
    // Allowing WebRTC brings up a warning that this engine has no RTCPeerConnection, so the choice
    // alone doesn't make it available.
    act(R"(await choose('WebRTC', '允许（视频通话可用）');
           await see('选了允许 WebRTC，但这个内核没有 RTCPeerConnection'); await see('Worker'); '')");
    // The script's last expression, `box.innerText`, is what `act` returns. It is read only once
    // no animation is left, which also keeps the screenshot below from catching a moving dialog.
    const auto preview =
        act(R"(const box = await until('preview', () => document.querySelector('[aria-label=指纹预览]'));
                               box.scrollIntoView(); await see('保存后生成');
                               await until('a still dialog', () => document.getAnimations().length === 0);
                               box.innerText)");
    EXPECT_THAT(preview, testing::HasSubstr("6"));
    EXPECT_THAT(preview, testing::HasSubstr("WebKitGTK"));
    EXPECT_THAT(preview, testing::HasSubstr("网页读不到"));
    // This must run before the click on 保存: an empty list here shows that the preview was made
    // from the fields alone.
    EXPECT_EQ(driver.call("browser_env_list").size(), 0u) << "nothing was saved";
    shoot("identity-preview");

    // Once saved, the environment's seed has its code.
    act(R"(await click('保存'); await gone('新建浏览环境'); await see('出差'); '')");
    // The list was empty before the save, so its first entry is the environment just made.
    const auto id = driver.call("browser_env_list")[0]["id"].get<std::string>();
    // The code is asked of the program by the saved id, with no fingerprint fields of its own, and
    // then looked for on the page.
    const auto code = driver.call("browser_env_fp_preview",
                                  {{"fingerprint", Json::object()}, {"envId", id}, {"hostUa", nullptr}})["seed_code"];
    // `dump_json` writes the code with its quotes, so it lands in the script as a string literal
    // for `see`.
    act(fmt::format(R"(await clickLabelled('设置'); await see({});
                       document.querySelector('[aria-label=指纹预览]').scrollIntoView();
                       await until('a still dialog', () => document.getAnimations().length === 0); '')",
                    dump_json(code)));
    shoot("identity-preview-saved");
}

TEST_F(IdentityPage, TheSelfCheckReadsInTheActiveTabWhatTheEnvironmentShows) {
    HttpServer site;
    // Any path gets this page. Its title is what the wait below recognises the loaded tab by, and
    // the charset keeps the Chinese title readable.
    site.on("GET", "/*",
            Reply{.body = "<!doctype html><title>自检页</title><p>page</p>",
                  .headers = {{"Content-Type", "text/html; charset=utf-8"}}});
    const Json input = {{"name", "出差"},
                        {"color", "#336699"},
                        {"fingerprint", {{"preset", "mac"}, {"lang", "ja-JP"}, {"tz", "Asia/Tokyo"}, {"hw", 6}}}};
    // A null id saves a new environment, and the id in the answer is what the switch below takes.
    const auto env = driver.call("browser_env_save", {{"id", nullptr}, {"input", input}})["id"];
    act("await click('浏览器'); await field('地址栏'); ''");
    // The switch comes before the new tab, so that the page loads with this environment active.
    driver.call("browser_env_switch", {{"id", env}});
    driver.call("browser_tab_new", {{"url", site.url("/")}});
    // The self-check reads the active tab, so the test goes on only when a tab has both the title
    // and `loading` false; a title alone can arrive while the page still loads.
    ASSERT_TRUE(eventually([&] {
        const auto snapshot = driver.call("browser_tabs_snapshot");
        return std::ranges::any_of(
            snapshot["tabs"], [](const Json& tab) { return tab["title"] == "自检页" && !tab["loading"].get<bool>(); });
    })) << dump_json(driver.call("browser_tabs_snapshot"));

    press_on("document.querySelector('[aria-label=浏览环境]')");
    // The values awaited are those of the saved input, such as MacIntel for the preset `mac`. The
    // menu must be hidden and the dialog still before its text is taken.
    const auto shown = act(R"(await pick('指纹自检（当前网页）'); await see('MacIntel'); await see('Asia/Tokyo');
                             await see('ja-JP');
                             await until('a closed menu', () => !document.querySelector('.ant-dropdown:not(.ant-dropdown-hidden)'));
                             await until('a still dialog', () => document.getAnimations().length === 0);
                             document.querySelector('.ant-modal').innerText)");
    EXPECT_THAT(shown, testing::HasSubstr("Mac OS X"));
    EXPECT_THAT(shown, testing::HasSubstr("网页用不了"));
    shoot("identity-self-check");
}

}  // namespace
}  // namespace tavik::test
