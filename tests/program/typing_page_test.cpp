// Keys typed fast into the program's own forms, as a person or a password manager's auto-type does it: real keys and
// clicks on a screen with a window manager.

#include <csignal>
#include <thread>

#include "base/files.h"
#include "program/on_the_pages.h"
#include "support/http_server.h"

namespace tavik::test {
namespace {

/// How far behind the last of fast keys a field of our pages may show them, beyond a plain field of the same page under
/// the same keys, as the address bar is judged: what a busy machine adds to every field is not the form's. Three
/// frames. When the form heard each key, a new credential's 账号 came 66 to 111 ms beyond a plain field, its 名称 89 to
/// 155 ms, on a quiet machine; at most 10 and 15 to 38 ms after.
constexpr double field_lag_limit_ms = 3 * 1000.0 / 60;
/// A machine that runs every page test at once can hold up one run of keys by itself; the best of a few tells the
/// field from the machine.
constexpr int typing_runs = 3;

using Fields = std::vector<std::pair<std::string, std::string>>;

class TypingPage : public OnThePages {
protected:
    explicit TypingPage(bool through_pinyin = false) : OnThePages({}, {}, through_pinyin) {}
    explicit TypingPage(const EnvironmentPairs& more) : OnThePages(more) {}

    void SetUp() override { main = screen.await_window("Tavik"); }

    /// The dialog that adds a credential, once it has finished opening, which it does growing.
    void open_new_credential(std::string_view button) const {
        act(fmt::format("await click('{}'); await field('名称'); await grown('settled'); ''", button));
    }

    /// Where the middle of the element that the expression finds lies in the main window.
    std::pair<std::string, std::string> middle_of_element(std::string_view element) const {
        const auto box = box_of(element);
        return {std::to_string(box.x + box.w / 2), std::to_string(box.y + box.h / 2)};
    }

    /// Where the middle of the field of that label lies in the main window.
    std::pair<std::string, std::string> middle_of(std::string_view label) const {
        return middle_of_element(fmt::format("field('{}')", label));
    }

    /// One run of xdotool: for each field, a click into it and its text at a key each `delay_ms`, the next click
    /// straight after the last key. The wall clock after the last key.
    double click_and_type(const Fields& fields, int delay_ms) const {
        std::vector<std::string> args{"windowactivate", "--sync", main};
        for (const auto& [label, text] : fields) {
            const auto [x, y] = middle_of(label);
            args.insert(args.end(), {"mousemove", "--window", main, x, y, "click", "1", "type", "--args", "1",
                                     "--delay", std::to_string(delay_ms), text});
        }
        xdotool(std::move(args));
        return wall_clock_ms();
    }

    std::string value_of(std::string_view label) const { return act(fmt::format("(await field('{}')).value", label)); }

    /// Types the text at a key each 5 ms into the field that has the focus; how long after the last key came the first
    /// frame in which the field that `element` finds holds all of it.
    double typing_lag(std::string_view element, const std::string& text) const {
        act(note_when(element, fmt::format("it.value === '{}'", text)) + "''");
        xdotool({"windowactivate", "--sync", main, "type", "--delay", "5", text});
        const auto last_key = wall_clock_ms();
        return std::stod(act(when_noted)) - last_key;
    }

    /// How far a plain field, put in the page for the while, comes behind the same keys now. An open dialog keeps the
    /// focus inside, so the field goes there.
    double plain_field_lag(const std::string& text) const {
        act("const plain = document.createElement('input'); plain.setAttribute('aria-label', 'plain field');"
            "plain.style = 'position: fixed; top: 8px; left: 8px; z-index: 10000';"
            "(last('.ant-modal-body', () => true) ?? document.body).append(plain); ''");
        focus_by_click(labelled("plain field"));
        const auto lag = typing_lag(labelled("plain field"), text);
        act(fmt::format("{}.remove(); ''", labelled("plain field")));
        return lag;
    }

    /// The lag of the field of that label beside a plain field's, the best of up to `typing_runs` runs: each run starts
    /// `afresh` with the field empty, gives the field the focus by a click and types into it.
    double lag_beside_plain_field(std::string_view label, std::string_view what,
                                  const std::function<void()>& afresh) const {
        const std::string typed = "abcdefghijklmnopqrstuvwxyzabcd";
        const auto found = fmt::format("field('{}')", label);
        double best = std::numeric_limits<double>::infinity();
        for (int run = 0; run < typing_runs && best >= field_lag_limit_ms; ++run) {
            afresh();
            const auto plain = plain_field_lag(typed);
            focus_by_click(found);
            const auto lag =
                typing_lag(fmt::format("document.activeElement?.matches('input') && document.activeElement"), typed);
            EXPECT_EQ(value_of(label), typed) << what;
            std::cout << fmt::format("{} showed all 30 letters {:.0f} ms after the last key, a plain field {:.0f} ms\n",
                                     what, lag, plain);
            best = std::min(best, lag - plain);
        }
        return best;
    }

    void focus_by_click(std::string_view element) const {
        press_on(element, main);
        act(fmt::format("const it = await {}; await until('the focus', () => document.activeElement === it); ''",
                        element));
    }

    static std::string labelled(std::string_view label) {
        return fmt::format(R"([...document.querySelectorAll('[aria-label="{}"]')].pop())", label);
    }

    std::string main;
};

TEST_F(TypingPage, KeysLandInTheFieldTheyWereTypedIntoHoweverSoonTheNextClickComes) {
    open_new_credential("添加第一条凭据");
    // The token first, as auto-type sends it; the name last, as its rule's message moves the fields below it.
    const Fields fields{
        {"访问令牌", "ghp_SECRETtoken123456"}, {"账号", "0123456789"}, {"备注", "ABCDEFGHIJ"}, {"名称", "abcdefghij"}};
    const auto last_key = click_and_type(fields, 20);
    // The last keys may still be on their way.
    const auto all_in = [&] {
        size_t letters = 0;
        for (const auto& [label, text] : fields) letters += value_of(label).size();
        return letters == 51;
    };
    EXPECT_TRUE(eventually(all_in));
    std::cout << fmt::format(
        "Four fields typed at 20 ms a key, a click straight after each run: all in {:.0f} ms after the last key\n",
        wall_clock_ms() - last_key);
    for (const auto& [label, text] : fields) EXPECT_EQ(value_of(label), text) << label;
    if (HasFailure()) return;

    // What the agents can read holds nothing of the token.
    act("await click('保存'); await see('abcdefghij'); ''");
    const auto listed = driver.call("vault_list_credentials");
    ASSERT_EQ(listed.size(), 1U) << dump_json(listed);
    EXPECT_EQ(listed[0]["account"], "0123456789");
    EXPECT_EQ(listed[0]["remark"], "ABCDEFGHIJ");
}

TEST_F(TypingPage, TheVaultsFieldsKeepUpWithFastTypingAsAPlainFieldDoes) {
    for (int i = 0; i < 30; ++i)
        driver.add_credential(fmt::format("token_{:02}", i), "github_token", "ghp_0123456789abcdefghij",
                              {{"account", fmt::format("account {}", i)}});
    act("await see('30 条'); ''");
    const auto search = "搜索名称、账号、备注、标签";
    EXPECT_LT(lag_beside_plain_field(search, "The vault's search box",
                                     [&] { act(fmt::format("await type('{}', ''); ''", search)); }),
              field_lag_limit_ms);
    act("await see('没有符合条件的凭据'); ''");
    shoot("vault-search");
    act(fmt::format("await type('{}', ''); await see('30 条'); ''", search));

    // Each run in a dialog just opened, as a person types into it. The click that opened it leaves nothing that goes
    // on being drawn under the dialog: a button's ripple did for two seconds, and every key meanwhile waited for it.
    const auto afresh = [&] {
        act("if (document.querySelector('.ant-modal')) { await click('取消'); await until('no dialog', () => "
            "!document.querySelector('.ant-modal')); } ''");
        open_new_credential("添加凭据");
        EXPECT_EQ(act("String(document.querySelectorAll('.ant-wave').length)"), "0");
    };
    for (const auto& label : {"名称", "账号"})
        EXPECT_LT(lag_beside_plain_field(label, fmt::format("The new credential's {}", label), afresh),
                  field_lag_limit_ms);
}

TEST_F(TypingPage, TheFormHearsFastKeysOnceTheyPauseAndBeforeAClickOrAKeyCanActOnIt) {
    open_new_credential("添加第一条凭据");
    shoot("new-credential");
    act("await type('访问令牌', 'ghp_0123456789abcdefghij'); ''");
    focus_by_click("field('名称')");
    // React drew the field's whole item at each key it heard: 212 writes of the page for 30 keys.
    act(R"(const item = (await field('名称')).closest('.ant-form-item');
        await until('the form', () => document.querySelectorAll('.ant-form-item-has-success').length > 0);
        window.itemWrites = [];
        new MutationObserver((records) => window.itemWrites.push(...records.map((it) => it.attributeName ?? it.type)))
            .observe(item, { attributes: true, childList: true, subtree: true });
        '')");
    xdotool({"windowactivate", "--sync", main, "type", "--delay", "5", "fast_name"});
    ASSERT_TRUE(eventually([&] { return value_of("名称") == "fast_name"; })) << value_of("名称");
    EXPECT_EQ(act("window.itemWrites.join(' ')"), "");
    // Once typing pauses, the form holds it and judges it.
    act("const item = (await field('名称')).closest('.ant-form-item');"
        "await until('the form', () => item.classList.contains('ant-form-item-has-success')); ''");

    // A click on 保存 straight after fast keys saves what they typed.
    act("await type('名称', ''); ''");
    focus_by_click("field('名称')");
    const auto [x, y] = middle_of_element("last('button', (it) => it.textContent.trim() === '保存')");
    xdotool({"windowactivate", "--sync", main, "type", "--args", "1", "--delay", "5", "clicked_name", "mousemove",
             "--window", main, x, y, "click", "1"});
    act("await until('no dialog', () => !document.querySelector('.ant-modal')); await see('clicked_name'); ''");
    const auto listed = driver.call("vault_list_credentials");
    ASSERT_EQ(listed.size(), 1U) << dump_json(listed);
    EXPECT_EQ(listed[0]["name"], "clicked_name");

    // Escape straight after fast keys into a dialog asks before they are lost.
    open_new_credential("添加凭据");
    focus_by_click("field('账号')");
    xdotool({"windowactivate", "--sync", main, "type", "--args", "1", "--delay", "5", "typed", "key", "Escape"});
    act("await see('放弃填写的内容？'); ''");
}

TEST_F(TypingPage, AFieldTheFormHasHeardOftenTakesEachKeyOnce) {
    open_new_credential("添加第一条凭据");
    // Each pause lets the form hear the field, and draws it again. A field that listened anew at each drawing took a
    // key 12 times over after five pauses, each time with a timer of its own.
    for (const auto* typed : {"a", "ab", "abc", "abcd", "abcde"})
        act(fmt::format("await type('名称', '{}'); await new Promise((done) => setTimeout(done, 500)); ''", typed));
    EXPECT_EQ(act(R"(const input = await field('名称');
        const setTimer = window.setTimeout;
        let timers = 0;
        window.setTimeout = (...args) => (++timers, setTimer(...args));
        input.dispatchEvent(new Event('input', { bubbles: true }));
        window.setTimeout = setTimer;
        String(timers))"),
              "1");
}

TEST_F(TypingPage, TheVaultsSearchBoxTakesFastKeysAsAPlainFieldAndFiltersOnceTheyPause) {
    // The list comes with the notice above it: a notice that came a moment later moved the search box from under
    // the click aimed at it, on a busy machine.
    act(R"(window.listedBare = false;
        const look = () => {
            const text = document.body.innerText;
            if (text.includes('3 条') && !text.includes('下一步：接入一个 AI 客户端')) window.listedBare = true;
            if (!window.looked) requestAnimationFrame(look);
        };
        requestAnimationFrame(look); '')");
    const std::string typed = "thequickbrownfoxjumpsoverthela";
    for (const auto& name : {typed, typed.substr(0, 16), std::string("token")})
        driver.add_credential(name, "github_token", "ghp_0123456789abcdefghij");
    const std::string label = "搜索名称、账号、备注、标签";
    const auto box = labelled(label);
    act("await see('3 条'); await see('下一步：接入一个 AI 客户端'); ''");
    EXPECT_EQ(act("window.looked = true; String(window.listedBare)"), "false");
    shoot("vault-search-empty");
    focus_by_click(box);
    shoot("vault-search-focused");

    // Fast keys run none of the page's drawing of the box, as in a plain field: a field that the page's code keeps
    // has its text, its class or its clear button's written again at each key, and React's change event writes its
    // name.
    act(R"(window.boxWrites = [];
        new MutationObserver((records) => window.boxWrites.push(...records.map((it) => it.attributeName ?? it.type)))
            .observe(document.querySelector('.search-box'), { attributes: true, childList: true, subtree: true });
        '')");
    xdotool({"windowactivate", "--sync", main, "type", "--delay", "5", typed});
    ASSERT_TRUE(eventually([&] { return value_of(label) == typed; })) << value_of(label);
    EXPECT_EQ(act("window.boxWrites.join(' ')"), "");
    // Once typing pauses, the list holds what matches all of it.
    act(fmt::format("await see('1 条'); await see('{}'); ''", typed));
    EXPECT_EQ(act("window.boxWrites.join(' ')"), "");
    shoot("vault-search-typed");

    // The clear button empties the box, keeps the focus in it and brings the whole list back.
    press_on(fmt::format("{}.parentElement.querySelector('button[aria-label=\"清除\"]')", box), main);
    act("await see('3 条'); ''");
    EXPECT_EQ(value_of(label), "");
    EXPECT_EQ(act(fmt::format("String(document.activeElement === {})", box)), "true");
}

TEST_F(TypingPage, KeysWaitingBehindAPageThatHangsAreBounded) {
    // The first key hangs the page for seconds, and meanwhile a person types far more keys than may wait.
    act(R"(const plain = document.createElement('input');
        plain.setAttribute('aria-label', 'plain field');
        plain.addEventListener('keydown', () => { for (const end = Date.now() + 8000; Date.now() < end;); },
            { once: true });
        document.body.prepend(plain); '')");
    focus_by_click(labelled("plain field"));
    constexpr size_t typed = 800;
    constexpr size_t most_waiting_presses = 1024 / 2;
    const auto began = wall_clock_ms();
    xdotool({"windowactivate", "--sync", main, "type", "--delay", "1", std::string(typed, 'a')});
    const auto typing_ms = wall_clock_ms() - began;
    // Once the page has come back, a key typed then comes after all that waited.
    act("''");
    xdotool({"windowactivate", "--sync", main, "type", "--delay", "5", "z"});
    ASSERT_TRUE(eventually([&] { return act(labelled("plain field") + ".value").ends_with("z"); }));
    const auto held = act(labelled("plain field") + ".value").size() - 1;
    std::cout << fmt::format("{} keys typed in {:.0f} ms behind a page that hung 8 s at the first: the field took {}\n",
                             typed, typing_ms, held);
    // The key that hung the page and those that waited behind it, the last release perhaps among them.
    EXPECT_LE(held, most_waiting_presses + 1);
    EXPECT_GE(held, most_waiting_presses - 1);
}

/// The desktop names an input method whose daemon isn't running, as where one is installed and not started, or has
/// gone: the toolkit's module for it then answers each key at once, with the toolkit's own method, and gives none back.
class TypingWithTheMethodNotRunning : public TypingPage {
protected:
    TypingWithTheMethodNotRunning()
        : TypingPage(EnvironmentPairs{{"GTK_IM_MODULE", "ibus"}, {"IBUS_ADDRESS", "unix:abstract=tavik-no-method"}}) {}
};

TEST_F(TypingWithTheMethodNotRunning, KeysTypedStraightAfterAClickThatCameSoonAfterKeysKeepPace) {
    // As the bench types into the bar again and again: letters, Escape, then at once a click into the bar and fast
    // letters. The click waited for the method to answer the keys before it, which it had, at once: until it had been
    // silent for half a second, and the letters after the click with it.
    act("await click('浏览器'); await field('地址栏'); ''");
    const auto bar = labelled("地址栏");
    const auto [x, y] = middle_of_element(bar);
    const std::string typed = "thequickbrownfoxjumpsoverthela";
    const auto empty_bar = [&] {
        xdotool({"windowactivate", "--sync", main, "key", "--clearmodifiers", "ctrl+a", "BackSpace"});
        ASSERT_TRUE(eventually([&] { return act(fmt::format("{}.value", bar)).empty(); }));
    };
    double best = std::numeric_limits<double>::infinity();
    for (int run = 0; run < typing_runs && best >= field_lag_limit_ms; ++run) {
        focus_by_click(bar);
        empty_bar();
        const auto alone = typing_lag(bar, typed);
        empty_bar();
        act(note_when(bar, fmt::format("it.value === '{}'", typed)) + "''");
        xdotool({"windowactivate", "--sync", main,     "type",      "--args",   "1",       "--delay", "5",
                 "abcdefghij",     "key",    "Escape", "mousemove", "--window", main,      x,         y,
                 "click",          "1",      "type",   "--args",    "1",        "--delay", "5",       typed});
        const auto last_key = wall_clock_ms();
        const auto after_click = std::stod(act(when_noted)) - last_key;
        EXPECT_EQ(act(fmt::format("{}.value", bar)), typed);
        std::cout << fmt::format(
            "30 letters at 5 ms a key into the bar, clicked straight after other keys: all shown {:.0f} ms after the "
            "last key; typed into the bar alone, {:.0f} ms\n",
            after_click, alone);
        best = std::min(best, after_click - alone);
    }
    EXPECT_LT(best, field_lag_limit_ms);
}

/// The milliseconds of a duration that this build's slowness stretches.
double patient_ms(Duration limit) {
    return std::chrono::duration<double, std::milli>(patient(limit)).count();
}

/// The same forms typed through a real pinyin input method, as most people who read them type: the method composes
/// the letters into words and hands the page each word when a space chooses it.
class TypingThroughPinyin : public TypingPage {
protected:
    TypingThroughPinyin() : TypingPage(true) {}

    /// Notes, in the page, each key, composition and focus as the page meets them, in the page's own times.
    void note_events() const {
        act(R"(window.noted = [];
            if (!window.noting)
                for (const type of ['keydown', 'compositionstart', 'compositionend', 'input', 'focusin', 'mousedown'])
                    document.addEventListener(type, (e) => window.noted.push({ type, at: performance.now(),
                        field: e.target.labels?.[0]?.textContent ?? '', data: e.data ?? e.key ?? '' }), true);
            window.noting = true;
            '')");
    }

    /// The middle gap between keys as the page met them, in milliseconds.
    double middle_key_gap() const {
        return std::stod(act(R"(const keys = window.noted.filter((it) => it.type === 'keydown').map((it) => it.at);
            const gaps = keys.slice(1).map((at, i) => at - keys[i]).sort((a, b) => a - b);
            String(gaps[Math.floor(gaps.length / 2)] ?? 0))"));
    }
};

TEST_F(TypingThroughPinyin, TheFormHearsComposedWordsOnceTypingPauses) {
    open_new_credential("添加第一条凭据");
    focus_by_click("field('名称')");
    // Each key the method took counted as one that acts on the form, which drew the field's whole item at each.
    act(R"(const item = (await field('名称')).closest('.ant-form-item');
        window.itemWrites = [];
        new MutationObserver((records) => window.itemWrites.push(...records.map((it) => it.attributeName ?? it.type)))
            .observe(item, { attributes: true, childList: true, subtree: true });
        '')");
    note_events();
    xdotool({"windowactivate", "--sync", main, "type", "--delay", "20", "ceshi mingcheng "});
    const auto last_key = wall_clock_ms();
    ASSERT_TRUE(eventually([&] { return value_of("名称") == "测试名称"; })) << value_of("名称");
    std::cout << fmt::format(
        "16 keys through pinyin at 20 ms a key: in the name field {:.0f} ms after the last key, the page meeting the "
        "keys {:.0f} ms apart in the middle, the field's item written {} times\n",
        wall_clock_ms() - last_key, middle_key_gap(), act("String(window.itemWrites.length)"));
    EXPECT_EQ(act("window.itemWrites.join(' ')"), "");
}

TEST_F(TypingThroughPinyin, WordsAndKeysLandInTheFieldTheyWereTypedIntoHoweverSoonTheNextClickComes) {
    // Into three fields in turn, each clicked straight after the last key into the one before: pinyin whose words a
    // space chooses, then Shift and letters and digits in the method's ASCII mode, then Shift and pinyin again. The
    // name takes no Chinese, so the run that saves types its ASCII there.
    struct Run {
        std::array<std::string, 3> fields;
        bool saved;
    };
    const std::array<std::string, 3> keys{"ceshi mingcheng ", "me123", "beizhu neirong "};
    const std::array<std::string, 3> words{"测试名称", "me123", "备注内容"};
    const std::string delay = "20";
    for (const auto& run : {Run{{"名称", "账号", "备注"}, false}, Run{{"账号", "名称", "备注"}, true}}) {
        open_new_credential(driver.call("vault_list_credentials").empty() ? "添加第一条凭据" : "添加凭据");
        act("await type('访问令牌', 'ghp_0123456789abcdefghij'); ''");
        note_events();
        std::vector<std::string> args{"windowactivate", "--sync", main};
        for (size_t i = 0; i < keys.size(); ++i) {
            const auto [x, y] = middle_of(run.fields[i]);
            args.insert(args.end(), {"mousemove", "--window", main, x, y, "click", "1"});
            if (i > 0) args.insert(args.end(), {"key", "--delay", delay, "shift"});
            args.insert(args.end(), {"type", "--args", "1", "--delay", delay, keys[i]});
        }
        xdotool(std::move(args));
        const auto last_key = wall_clock_ms();
        const auto all_in = [&] {
            for (size_t i = 0; i < words.size(); ++i)
                if (value_of(run.fields[i]) != words[i]) return false;
            return true;
        };
        const bool in = eventually(all_in, 20s);
        std::cout << fmt::format(
            "{}, {}, {} typed through pinyin at {} ms a key, a click straight after each: {} {:.0f} ms after the last "
            "key; the page met the keys {:.0f} ms apart in the middle\n",
            run.fields[0], run.fields[1], run.fields[2], delay, in ? "all in" : "still wrong",
            wall_clock_ms() - last_key, middle_key_gap());
        for (size_t i = 0; i < words.size(); ++i) EXPECT_EQ(value_of(run.fields[i]), words[i]) << run.fields[i];
        shoot(fmt::format("pinyin-typed-{}", run.fields[0]));
        if (HasFailure()) {
            std::cout << act("window.noted.map((it) => `${Math.round(it.at)} ${it.type} ${it.field} ${it.data}`)"
                             ".join('\\n')")
                      << "\n";
            return;
        }
        if (!run.saved) {
            act(R"(await click('取消');
                const answer = await until('an answer', () => last('button', (it) => it.textContent.trim() === '放弃')
                    ?? (!document.querySelector('.ant-modal') && 'closed'));
                if (answer !== 'closed') press(answer);
                await until('no dialog', () => !document.querySelector('.ant-modal')); '')");
            continue;
        }
        act("await click('保存'); await see('me123'); ''");
        const auto listed = driver.call("vault_list_credentials");
        ASSERT_EQ(listed.size(), 1U) << dump_json(listed);
        EXPECT_EQ(listed[0]["name"], "me123");
        EXPECT_EQ(listed[0]["account"], "测试名称");
        EXPECT_EQ(listed[0]["remark"], "备注内容");
    }
}

TEST_F(TypingThroughPinyin, TheLastWordReachesAFieldOfOurPagesAsSoonAsInAPlainPage) {
    // A plain page of the engine shows the last word 70 to 130 ms after the last key.
    constexpr auto limit = 200ms;
    open_new_credential("添加第一条凭据");
    act("const plain = document.createElement('input'); plain.setAttribute('aria-label', 'plain field');"
        "plain.style = 'position: fixed; top: 8px; left: 8px; z-index: 10000';"
        "last('.ant-modal-body', () => true).append(plain); ''");
    const auto plain = labelled("plain field");
    double best = std::numeric_limits<double>::infinity();
    for (int run = 0; run < typing_runs && best >= patient_ms(limit); ++run) {
        act(fmt::format("{}.value = ''; ''", plain));
        focus_by_click(plain);
        act(note_when(plain, "it.value === '测试名称'") + "''");
        xdotool({"windowactivate", "--sync", main, "type", "--delay", "20", "ceshi mingcheng "});
        const auto last_key = wall_clock_ms();
        const auto lag = std::stod(act(when_noted)) - last_key;
        std::cout << fmt::format(
            "16 keys through pinyin at 20 ms a key: the last word in a field of the dialog {:.0f} ms after the last "
            "key\n",
            lag);
        best = std::min(best, lag);
    }
    EXPECT_LT(best, patient_ms(limit));
}

TEST_F(TypingThroughPinyin, AMethodThatHangsHoldsNoAnswerOfTheWindowAndWhatWasTypedLandsOnceItIsBack) {
    constexpr auto hang = 2s;
    constexpr auto longest_answer = 100ms;
    open_new_credential("添加第一条凭据");
    focus_by_click("field('名称')");
    const auto daemon = method->daemon_pid();
    ASSERT_EQ(kill(daemon, SIGSTOP), 0);
    // The method comes back after its hang whatever the test meets meanwhile.
    std::thread back([&] {
        std::this_thread::sleep_for(hang);
        kill(daemon, SIGCONT);
    });
    std::thread typing([&] { xdotool({"windowactivate", "--sync", main, "type", "--delay", "20", "ceshi "}); });
    // The window answers a script of its page again and again while the method hangs.
    double slowest = 0;
    int answers = 0;
    const auto end = wall_clock_ms() + std::chrono::duration<double, std::milli>(hang).count() - 200;
    while (wall_clock_ms() < end) {
        const auto asked = wall_clock_ms();
        act("''");
        slowest = std::max(slowest, wall_clock_ms() - asked);
        ++answers;
    }
    typing.join();
    back.join();
    std::cout << fmt::format(
        "While the method hung {} s and 6 keys were typed, the window answered {} times, the "
        "slowest after {:.0f} ms\n",
        hang.count(), answers, slowest);
    EXPECT_LT(slowest, patient_ms(longest_answer));
    // Once the method is back, it composes what was typed, into the field it was typed into.
    EXPECT_TRUE(eventually([&] { return value_of("名称") == "测试"; })) << value_of("名称");
}

TEST_F(TypingThroughPinyin, NoSettingOfOursReachesTheProgramsItStarts) {
    act("await see('添加第一条凭据'); ''");
    const std::set<std::string> ours{"IBUS_DISABLE_SNOOPER", "IBUS_ENABLE_SYNC_MODE"};
    const auto below = collect_process_tree(read_process_children(), static_cast<ProcessId>(driver.pid()));
    size_t read = 0;
    for (const auto process : below) {
        if (process == static_cast<ProcessId>(driver.pid())) continue;
        const auto environment = read_file(fmt::format("/proc/{}/environ", process));
        if (!environment) continue;
        ++read;
        for (const auto entry : split(*environment, std::string_view("\0", 1))) {
            const auto name = std::string(entry.substr(0, entry.find('=')));
            EXPECT_FALSE(ours.contains(name)) << process_name(process).value_or("?") << " holds " << entry;
        }
    }
    std::cout << fmt::format("The environments of {} programs that the program started, read\n", read);
    EXPECT_GT(read, 0U);
}

/// The browser's address bar and a web page's field, both typed through pinyin.
class TypingThroughPinyinInTheBrowser : public TypingThroughPinyin {
protected:
    TypingThroughPinyinInTheBrowser() {
        server.on("GET", "/",
                  Reply{.body = R"(<!doctype html><title>登录</title><body style="margin: 40px">)"
                                R"(<label>用户名 <input id="user"></label></body>)",
                        .headers = {{"Content-Type", "text/html; charset=utf-8"}}});
    }

    std::string in_page(const std::string& label, std::string_view expression) const {
        const auto answer = driver.request({{"eval", expression}, {"window", label}});
        return answer ? as_string(*answer).value_or(dump_json(*answer)) : "";
    }

    HttpServer server;
};

TEST_F(TypingThroughPinyinInTheBrowser, WordsTypedIntoTheAddressBarStayThereWhenAPagesFieldIsClickedStraightAfter) {
    act("await click('浏览器'); await field('地址栏'); ''");
    const auto tab = driver.call("browser_tab_new", {{"url", server.url("/")}});
    const auto label = fmt::format("tavik-browser-{}", tab.get<uint64_t>());
    ASSERT_TRUE(eventually([&] { return in_page(label, "String(!!document.getElementById('user'))") == "true"; }));
    const auto area = box_of("document.querySelector('.browser-page-area')");
    const auto field = split(in_page(label,
                                     "(() => { const box = document.getElementById('user')"
                                     ".getBoundingClientRect(); return [box.x + box.width / 2, box.y + "
                                     "box.height / 2].map(Math.round).join(','); })()"),
                             ",");
    ASSERT_EQ(field.size(), 2U);
    const auto x = std::to_string(area.x + std::stoi(std::string(field[0])));
    const auto y = std::to_string(area.y + std::stoi(std::string(field[1])));
    const auto bar = R"(document.querySelector('input[aria-label="地址栏"]'))";
    focus_by_click(bar);
    xdotool({"windowactivate",
             "--sync",
             main,
             "key",
             "--clearmodifiers",
             "ctrl+a",
             "type",
             "--args",
             "1",
             "--delay",
             "20",
             "ceshi mingcheng ",
             "mousemove",
             "--window",
             main,
             x,
             y,
             "click",
             "1",
             "type",
             "--args",
             "1",
             "--delay",
             "20",
             "yonghu "});
    const auto last_key = wall_clock_ms();
    const auto typed = [&] {
        return act(fmt::format("{}.value", bar)) == "测试名称" &&
               in_page(label, "document.getElementById('user').value") == "用户";
    };
    const bool in = eventually(typed);
    std::cout << fmt::format(
        "The address bar, then a page's field clicked straight after, through pinyin at 20 ms a "
        "key: {} {:.0f} ms after the last key\n",
        in ? "both right" : "still wrong", wall_clock_ms() - last_key);
    EXPECT_EQ(act(fmt::format("{}.value", bar)), "测试名称");
    EXPECT_EQ(in_page(label, "document.getElementById('user').value"), "用户");
}

}  // namespace
}  // namespace tavik::test
