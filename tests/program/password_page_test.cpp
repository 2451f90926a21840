// Logins in the built-in browser as a person meets them: real clicks and keys in real pages that come through an
// environment's own listener, the save bubble, and the key's fill menu.

#include "base/text.h"
#include "program/on_the_pages.h"
#include "support/http_server.h"

namespace tavik::test {
namespace {

// Runs an HTTP server as the proxy of one browser environment, so that made-up hosts show small
// login pages, and drives the browser over them with xdotool clicks and keys. The fixture sets up
// server, environment and main window once for each test; after that a test visits an address,
// types a login, answers the save bubble or picks from the key's menu. Each click is a sum of
// places: the X window's, then the page area's, then the element's as the page itself reports it.
// Results are read back through the driver, from the page's fields and from the stored logins, and
// are mostly polled, since the program works on while the test looks.
constexpr const char* form_style =
    "<style>body{font:16px sans-serif;margin:24px}input,button{display:block;margin:8px 0;font-size:18px;"
    "padding:6px;width:320px}</style>";

// Style and body go in as arguments, so the braces of their CSS and scripts are not read as format
// fields.
std::string html(std::string_view title, std::string_view body) {
    return fmt::format("<!doctype html><meta charset=utf-8><title>{}</title>{}{}", title, form_style, body);
}

/// The upstream of the environment's exit: it answers for every host, by the address the engine asked for.
void serve_sites(HttpServer& exit) {
    // The keys are whole addresses because a browser that speaks to an HTTP proxy puts the
    // absolute address in its request line, so one server can tell shop.test/login from
    // other.test/login.
    const std::map<std::string, std::string> pages{
        {"http://shop.test/login",
         html("登录",
              "<form method=post action='/welcome'><input id=user name=email placeholder=邮箱>"
              "<input id=pw type=password name=pw placeholder=密码><button id=go>登录</button></form>")},
        {"http://shop.test/step1",
         html("第一步",
              "<form method=post action='/step2'><input id=user name=username placeholder=用户名>"
              "<button id=go>下一步</button></form>")},
        {"http://shop.test/step2",
         html("第二步",
              "<form method=post action='/welcome'><input id=pw type=password placeholder=密码>"
              "<button id=go>登录</button></form>")},
        {"http://shop.test/signup",
         html("注册",
              "<form method=post action='/welcome'><input id=user name=email placeholder=邮箱>"
              "<label>新密码<input id=pw type=password autocomplete=new-password maxlength=16></label>"
              "<p>密码长度 8-16 位，必须包含数字和大写字母</p>"
              "<input id=pw2 type=password autocomplete=new-password placeholder=再输一次>"
              "<button id=go>注册</button></form>")},
        {"http://shop.test/2fa",
         html("验证",
              "<form method=post action='/welcome'><input id=code autocomplete=one-time-code inputmode=numeric "
              "placeholder=验证码><button id=go>验证</button></form>")},
        {"http://portal.test/",
         html("门户",
              "<p>门户首页</p><iframe src='http://login.portal.test/frame' width=420 height=260></iframe>"
              // Another origin's document is closed to the page: the frame tells where its fields lie.
              "<script>addEventListener('message', (e) => { window.frameBoxes = e.data; });</script>")},
        {"http://login.portal.test/frame",
         // Signs in without leaving the page, as a frame's login usually does: the form goes once it is accepted.
         html("框架登录",
              "<form onsubmit=\"event.preventDefault(); this.hidden = true; document.body.append('已登录')\">"
              "<input id=user name=email placeholder=邮箱>"
              "<input id=pw type=password placeholder=密码><button id=go>登录</button></form>"
              "<script>onload = () => { const at = (id) => { const b = document.getElementById(id)"
              ".getBoundingClientRect(); return {x: b.x, y: b.y, width: b.width, height: b.height}; };"
              "parent.postMessage({user: at('user'), pw: at('pw'), go: at('go')}, '*'); };</script>")},
        {"http://other.test/login",
         html("别的站",
              "<form method=post action='/welcome'><input id=user name=email placeholder=邮箱>"
              "<input id=pw type=password placeholder=密码><button id=go>登录</button></form>")},
    };
    // The pages are captured by value, since the handler is still called after this function has
    // returned.
    const auto answer = [pages](const ReceivedRequest& request) {
        auto address = request.target.substr(0, request.target.find('?'));
        const auto found = pages.find(address);
        // An address that is not in the map is no error but the welcome page; that is how
        // /welcome, the target of most forms, gets its answer.
        const auto body = found != pages.end() ? found->second : html("欢迎", "<p>欢迎回来</p>");
        return Reply{.body = body, .headers = {{"Content-Type", "text/html; charset=utf-8"}}};
    };
    exit.on("GET", "/*", answer);
    // Forms are posted, so POST needs the same lookup: the first step's form posts to /step2 and
    // must get the second step's page.
    exit.on("POST", "/*", answer);
    // An icon request would otherwise match the wildcard too and be answered with the welcome
    // page.
    exit.on("GET", "/favicon.ico", Reply{.status = 404});
}

// Two kinds of window names are in use here: X window ids such as the one in main, which xdotool
// takes, and the driver's labels such as "main" or "pwbubble-main", which say in which page a
// script runs. A click on one of our own elements needs both.
class PasswordPage : public OnThePages {
protected:
    void SetUp() override {
        // The pages are in place before the environment that goes out through this server exists,
        // so no request can come before its answer.
        serve_sites(exit);
        main = screen.await_window("Tavik");
        const Json input = {{"name", "工作"},       {"color", "#336699"},        {"net_mode", "custom"},
                            {"proxy_kind", "http"}, {"proxy_host", "127.0.0.1"}, {"proxy_port", exit.port()},
                            {"on_fail", "block"}};
        // A null id asks for a new environment; the id that comes back is the one to switch to.
        env = driver.call("browser_env_save", {{"id", nullptr}, {"input", input}})["id"];
        act("await click('浏览器'); await field('地址栏'); ''");
        driver.call("browser_env_switch", {{"id", env}});
    }

    // The coordinates are the screen's, as mousemove is given no window, so callers add the
    // window's place first. The window is activated, and waited for, before the click, so that the
    // click and the keys typed after it go there.
    void click_at(const std::string& x_window, int x, int y) const {
        xdotool(
            {"windowactivate", "--sync", x_window, "mousemove", std::to_string(x), std::to_string(y), "click", "1"});
    }
    /// A click in the middle of an element of one of our own windows.
    void click_ours(std::string_view element, const std::string& x_window, std::string_view window = "main") const {
        const auto box = box_of(element, window);
        const auto at = screen.area_of(x_window);
        // For a window at 80,50 and an element at 100,20 of size 40x30 the click lands at
        // 80+100+20=200 and 50+20+15=85.
        click_at(x_window, at.x + box.x + box.w / 2, at.y + box.y + box.h / 2);
    }
    /// Where an element of the active tab's page lies in that page.
    Box page_box(std::string_view element) const {
        // The four numbers travel as one text such as "24,80,320,36", rounded in the page so that
        // stoi reads them whole.
        const auto text =
            page_value(fmt::format("(() => {{ const box = ({}).getBoundingClientRect(); "
                                   "return [box.x, box.y, box.width, box.height].map(Math.round).join(','); }})()",
                                   element));
        const auto parts = split(text, ",");
        // An element that is not there makes the script fail, page_value gives an empty text, and
        // that ends here with the element's name in place of a click at some wrong spot.
        if (parts.size() != 4) throw std::runtime_error(fmt::format("no {} in the page: {}", element, text));
        return {std::stoi(std::string(parts[0])), std::stoi(std::string(parts[1])), std::stoi(std::string(parts[2])),
                std::stoi(std::string(parts[3]))};
    }
    /// A click in the middle of an element of the active tab's page, which lies over the page area.
    void click_page(std::string_view element, std::string_view frame = "") const {
        const auto area = box_of("document.querySelector('.browser-page-area')", "main");
        auto box = page_box(element);
        if (!frame.empty()) {
            // A frame's element reports its place within the frame, so the frame's own place in
            // the outer page is added.
            const auto outer = page_box(frame);
            box.x += outer.x;
            box.y += outer.y;
        }
        const auto at = screen.area_of(main);
        // With the window at 80,50, the page area at 60,100, a frame at 24,70 and a 320x36 field
        // at 24,60 in it, the click lands at x 80+60+24+24+160=348 and y 50+100+70+60+18=298. Page
        // pixels are taken as screen pixels, which holds at a scale of 1.
        click_at(main, at.x + area.x + box.x + box.w / 2, at.y + area.y + box.y + box.h / 2);
    }
    // The keys go to whatever has the focus, so a click into the field must come first.
    void type(const std::string& text) const { xdotool({"type", "--delay", "15", text}); }
    /// A picture once what just opened has been drawn and its opening animation has ended.
    void shoot_drawn(std::string_view name) const {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        shoot(name);
    }

    Json snapshot() const { return driver.call("browser_tabs_snapshot"); }
    // Null when no tab has the active id; callers that may run before the first tab is open have
    // to test for it.
    Json active_tab() const {
        const auto now = snapshot();
        for (const auto& tab : now["tabs"])
            if (tab["id"] == now["active"]) return tab;
        return nullptr;
    }
    // Needs an active tab. Tab 7's page answers to the label "tavik-browser-7".
    std::string page_label() const { return fmt::format("tavik-browser-{}", active_tab()["id"].get<uint64_t>()); }
    // A string comes back bare, without JSON quotes, and any other value as its JSON text. A
    // failed request gives the empty string, the same as an empty field does.
    std::string page_value(std::string_view expression) const {
        const auto answer = driver.request({{"eval", expression}, {"window", page_label()}});
        return answer ? as_string(*answer).value_or(dump_json(*answer)) : "";
    }

    /// Typed into the address bar, as a person does, and loaded: a new document, also where the tab showed the same
    /// address, which is loaded and not loading before the new one begins.
    void visit(const std::string& url) {
        const auto mark = fmt::format("visit {}", ++visits_);
        // The mark is set on the document that is about to go. Its successor has no visitMark,
        // which await_loaded reads as "undefined". On the first visit there may be no tab to mark.
        if (!active_tab().is_null()) page_value(fmt::format("document.visitMark = '{}'", mark));
        click_ours(R"(document.querySelector('input[aria-label="地址栏"]'))", main);
        // Selects the address that is there, so the typed one replaces it.
        xdotool({"key", "--clearmodifiers", "ctrl+a"});
        type(url);
        xdotool({"key", "Return"});
        // Compared as exact text, so callers give the address as the tab will report it, with the
        // slash after a bare host.
        await_loaded([&](const Json& tab) { return tab["url"] == url; });
    }
    /// Once the active tab meets the condition and has loaded a document that no visit marked.
    void await_loaded(const std::function<bool(const Json&)>& shows) const {
        // The assertion leaves only this helper: a test goes on to its next line after a timeout,
        // with the failure and the tabs' state recorded.
        ASSERT_TRUE(eventually([&] {
            const auto tab = active_tab();
            return !tab.is_null() && shows(tab) && !tab["loading"].get<bool>() &&
                   page_value("String(document.visitMark)") == "undefined";
        })) << dump_json(snapshot());
    }
    // An empty user skips the first field, for pages that ask only for the password. The frame
    // argument is just a switch: any text that is not empty means the page's iframe, with its
    // fields looked up in frameBoxes.
    void log_in(const std::string& user, const std::string& password, std::string_view frame = "") const {
        const auto in = [&](std::string_view id) {
            return frame.empty() ? fmt::format("document.getElementById('{}')", id)
                                 : fmt::format("{{getBoundingClientRect: () => window.frameBoxes.{}}}", id);
        };
        if (!user.empty()) {
            click_page(in("user"), frame.empty() ? "" : "document.querySelector('iframe')");
            type(user);
        }
        click_page(in("pw"), frame.empty() ? "" : "document.querySelector('iframe')");
        type(password);
        click_page(in("go"), frame.empty() ? "" : "document.querySelector('iframe')");
    }

    /// The bubble's X window, once it shows.
    std::string await_bubble() const {
        std::string found;
        EXPECT_TRUE(eventually([&] {
            for (const auto& id : screen.windows({"--onlyvisible", "--name", "^Tavik$"}))
                if (id != main) found = id;
            return !found.empty();
        })) << "no bubble";
        // Empty after a timeout, which the expectation above has already recorded.
        return found;
    }
    void answer_bubble(const std::string& button, const std::string& shot) const {
        const auto bubble = await_bubble();
        // The window can show before its page has drawn the button, so the button is waited for
        // before the picture and the click.
        act(fmt::format("await see('{}'); ''", button), "pwbubble-main");
        shoot_drawn(shot);
        click_ours(
            fmt::format("[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '{}')", button),
            bubble, "pwbubble-main");
        // Waiting for this very window to go keeps the next await_bubble from finding the old
        // bubble.
        EXPECT_TRUE(eventually([&] {
            const auto listed = screen.windows({"--onlyvisible", "--name", "^Tavik$"});
            return std::ranges::find(listed, bubble) == listed.end();
        })) << "the bubble stays";
    }
    /// Opens the key's menu and picks the item, by clicks.
    void fill_from_key(const std::string& item, const std::string& shot) const {
        // The menu is drawn in the main window's own page, so both clicks are placed by that
        // page's boxes and not by the tab's.
        click_ours(R"(document.querySelector('button[aria-label="账号与密码"]'))", main);
        act(
            fmt::format("await until('{0}', () => [...document.querySelectorAll('[role=menuitem]')]"
                        ".find((it) => it.textContent.trim() === '{0}')); ''",
                        item));
        shoot_drawn(shot);
        click_ours(fmt::format("[...document.querySelectorAll('[role=menuitem]')].find((it) => it.textContent.trim() "
                               "=== '{}')",
                               item),
                   main);
    }
    Json logins_for(const std::string& url) const {
        return driver.call("browser_match_credentials", {{"originUrl", url}});
    }

    HttpServer exit;
    int visits_ = 0;
    std::string main;
    std::string env;
};

TEST_F(PasswordPage, SavesUpdatesAndFillsALoginByClicks) {
    visit("http://shop.test/login");
    log_in("ann@mail.test", "hunter2");
    answer_bubble("保存", "password-bubble-save");
    // The click on the bubble returns before the login is stored, so the list is polled; indexing
    // it below relies on there being one entry.
    ASSERT_TRUE(eventually([&] { return logins_for("http://shop.test/").size() == 1; }));
    EXPECT_EQ(logins_for("http://shop.test/")[0]["name"], "shop_test");
    EXPECT_EQ(logins_for("http://shop.test/")[0]["account"], "ann@mail.test");

    // Filled next time, on the same site only.
    visit("http://shop.test/login");
    fill_from_key("填充 ann@mail.test", "password-fill-menu");
    EXPECT_TRUE(eventually([&] { return page_value("document.getElementById('pw').value") == "hunter2"; }));
    EXPECT_EQ(page_value("document.getElementById('user').value"), "ann@mail.test");
    shoot("password-filled");

    // A new password for the stored account is an update, which is stored after the bubble's answer.
    const auto stored = [&] {
        return driver.call("vault_get_credential", {{"id", logins_for("http://shop.test/")[0]["id"]}})["updated_at"];
    };
    const auto saved = stored();
    visit("http://shop.test/login");
    log_in("ann@mail.test", "hunter3");
    answer_bubble("更新", "password-bubble-update");
    ASSERT_TRUE(eventually([&] { return stored() != saved; }));
    visit("http://shop.test/login");
    // A changed time does not tell which password was stored; filling the form again does.
    fill_from_key("填充 ann@mail.test", "password-fill-after-update");
    EXPECT_TRUE(eventually([&] { return page_value("document.getElementById('pw').value") == "hunter3"; }));

    // Another site gets nothing of it, whatever a page asks.
    visit("http://other.test/login");
    EXPECT_EQ(logins_for("http://other.test/"), Json::array());
    const auto id = logins_for("http://shop.test/")[0]["id"];
    // request hands the refusal back as a value, so its text can be checked. The main window asks
    // with a login that does exist, while the active tab shows another site.
    const auto refused = driver.request({{"invoke", "browser_fill"}, {"args", {{"credId", id}}}, {"window", "main"}});
    ASSERT_FALSE(refused);
    EXPECT_THAT(dump_json(refused.error()), testing::HasSubstr("反钓鱼"));
    EXPECT_EQ(page_value("document.getElementById('pw').value"), "");

    // Never for this site: the site goes on the list, and the next login there asks nothing.
    log_in("bob@mail.test", "pw-other");
    answer_bubble("这个网站一律不保存", "password-bubble-never");
    // The entry is the bare host, without the scheme.
    EXPECT_EQ(driver.call("browser_pw_never_list"), Json::array({"other.test"}));
}

TEST_F(PasswordPage, CapturesTwoStepLoginsAndLoginsInAFrameOfTheSameSite) {
    visit("http://shop.test/step1");
    click_page("document.getElementById('user')");
    type("bob");
    click_page("document.getElementById('go')");
    // The document of the first step carries no mark, as visit marks only the one before it, so
    // the title is what tells that the second step has come.
    await_loaded([](const Json& tab) { return tab["title"] == "第二步"; });
    log_in("", "second-step");
    answer_bubble("保存", "password-bubble-two-step");
    ASSERT_TRUE(eventually([&] { return logins_for("http://shop.test/").size() == 1; }));
    // The second page has no field for a name, so the account can only have been carried over from
    // the first step.
    EXPECT_EQ(logins_for("http://shop.test/")[0]["account"], "bob");

    visit("http://portal.test/");
    log_in("carol@mail.test", "framed-pw", "frame");
    answer_bubble("保存", "password-bubble-frame");
    // The form lies on login.portal.test, yet the login is looked up by the address of the outer
    // page, portal.test.
    ASSERT_TRUE(eventually([&] { return logins_for("http://portal.test/").size() == 1; }));
    EXPECT_EQ(logins_for("http://portal.test/")[0]["account"], "carol@mail.test");
}

TEST_F(PasswordPage, FillsAGeneratedPasswordByTheSitesRulesAndAOneTimeCode) {
    visit("http://shop.test/signup");
    fill_from_key("生成密码并填入", "password-generate-menu");
    std::string generated;
    ASSERT_TRUE(eventually([&] {
        generated = page_value("document.getElementById('pw').value");
        return !generated.empty();
    }));
    EXPECT_EQ(page_value("document.getElementById('pw2').value"), generated) << "the confirmation too";
    // The page's rule allows 8 to 16 characters and the field's maxlength is 16, so the longest
    // allowed password is expected.
    EXPECT_EQ(generated.size(), 16u) << generated;
    // The cast matters for any character above 127: a negative char is not a valid argument to
    // isdigit or isupper.
    EXPECT_TRUE(std::ranges::any_of(generated, [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }));
    EXPECT_TRUE(std::ranges::any_of(generated, [](char c) { return std::isupper(static_cast<unsigned char>(c)); }));
    shoot("password-generated");

    // The value is itself a JSON text inside the JSON input, hence the inner dump. Its url is what
    // ties the login to shop.test, where the menu is opened next.
    const auto created = driver.call(
        "vault_create_credential",
        {{"input",
          {{"name", "shop_otp"},
           {"kind", "generic_password"},
           {"account", "dave"},
           {"value",
            dump_json(Json{{"password", "p"}, {"url", "http://shop.test/"}, {"totp_secret", "JBFHX9CSUMMI2IFV"}})}}}});
    visit("http://shop.test/2fa");
    fill_from_key("填入 dave 的动态码", "password-otp-menu");
    std::string code;
    ASSERT_TRUE(eventually([&] {
        code = page_value("document.getElementById('code').value");
        return code.size() == 6;
    }));
    const auto expected = driver.call("vault_generate_totp", {{"id", created["id"]}})["code"].get<std::string>();
    EXPECT_EQ(code, expected);
    shoot("password-otp-filled");
}

}  // namespace
}  // namespace tavik::test
