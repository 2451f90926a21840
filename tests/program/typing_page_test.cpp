// Keys typed fast into the program's own forms, as a person or a password manager's auto-type does it: real keys and
// clicks on a screen with a window manager.

#include <csignal>
#include <thread>

#include "base/files.h"
#include "program/typing_page.h"
#include "support/http_server.h"

namespace tavik::test {
namespace {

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
    // Added after the page's first listing, as a slow start of the page on a busy machine may have it anyway.
    act("await see('添加第一条凭据'); ''");
    for (int i = 0; i < 30; ++i)
        driver.add_credential(fmt::format("token_{:02}", i), "github_token", "ghp_0123456789abcdefghij",
                              {{"account", fmt::format("account {}", i)}});
    open_the_vault_again();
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

TEST_F(TypingPage, AFormDrawnAgainLeavesItsFieldsPartsAsTheyWereAndARevealedPasswordGetsThem) {
    // Each field of a form is given a part of its own after its text once (a hidden list of no suggestions), and again
    // when its type changes. A controlled field's type is written again, unchanged, each time its component draws,
    // and the part was given anew each time: the engine built the field's parts again and read the document's styles.
    open_new_credential("添加第一条凭据");
    act(R"(window.partsGiven = [];
        new MutationObserver((records) => window.partsGiven.push(...records.map((it) => it.target.type)))
            .observe(last('.ant-modal', () => true), { attributes: true, attributeFilter: ['list'], subtree: true });
        '')");
    // Typing pauses, and the form judges the field and draws its items again.
    focus_by_click("field('名称')");
    xdotool({"windowactivate", "--sync", main, "type", "--delay", "5", "drawn_again"});
    act("const item = (await field('名称')).closest('.ant-form-item');"
        "await until('the form', () => item.classList.contains('ant-form-item-has-success')); ''");
    const auto given_while_drawn = act("window.partsGiven.join(' ')");
    // A password revealed is a text field, which then gets its part.
    act(R"(window.partsGiven = [];
        press((await field('访问令牌')).closest('.ant-input-affix-wrapper').querySelector('.ant-input-password-icon'));
        await until('the password shown', () => fieldNow('访问令牌').type === 'text'); '')");
    const auto given_at_reveal = act("window.partsGiven.join(' ')");
    const auto revealed_part = act("(await field('访问令牌')).getAttribute('list') ?? 'none'");
    std::cout << fmt::format("parts given while the form drew its fields again: [{}]; at the reveal: [{}]\n",
                             given_while_drawn, given_at_reveal);
    EXPECT_EQ(given_while_drawn, "");
    EXPECT_THAT(given_at_reveal, testing::HasSubstr("text"));
    EXPECT_EQ(revealed_part, "no-suggestions");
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
    // name. Nor of the list beside it: a list filtered and drawn at each key held the letters' frame behind it.
    act(fmt::format(R"(window.boxWrites = [];
        window.listWrites = 0;
        window.listsDrawn = [];
        window.heardAll = false;
        new MutationObserver((records) => window.boxWrites.push(...records.map((it) => it.attributeName ?? it.type)))
            .observe(document.querySelector('.search-box'), {{ attributes: true, childList: true, subtree: true }});
        new MutationObserver((records) => {{ if (!window.heardAll) window.listWrites += records.length; }})
            .observe(document.querySelector('.with-folders'), {{ attributes: true, childList: true, subtree: true,
                characterData: true }});
        const count = document.querySelector('.with-folders .push-right');
        new MutationObserver(() => window.listsDrawn.push(count.textContent))
            .observe(count, {{ childList: true, subtree: true, characterData: true }});
        const input = {};
        // Once the task of the last key is over, with whatever it wrote.
        input.addEventListener('input', () => input.value === '{}' && setTimeout(() => (window.heardAll = true)));
        '')",
                    box, typed));
    xdotool({"windowactivate", "--sync", main, "type", "--delay", "5", typed});
    ASSERT_TRUE(eventually([&] { return value_of(label) == typed; })) << value_of(label);
    EXPECT_EQ(act("window.boxWrites.join(' ')"), "");
    // Once typing pauses, the list holds what matches all of it, drawn once.
    act(fmt::format("await see('1 条'); await see('{}'); ''", typed));
    const auto writes = act("String(window.listWrites)");
    const auto drawn = act("window.listsDrawn.join(' → ')");
    std::cout << fmt::format(
        "30 keys into the search box: {} writes of the list and its box while they came; the list "
        "then drew {}\n",
        writes, drawn);
    EXPECT_EQ(writes, "0");
    EXPECT_EQ(drawn, "1 条");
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

/// A script's function `bothWays(look)`: what `look()` finds with the theme's variables declared once, as the pages
/// declare them, and as the toolkit wrote its rule, on every element of its own; and the rules of ours it undid.
constexpr std::string_view both_ways = R"(const bothWays = (look) => {
        const ours = [...document.querySelectorAll('style[data-token-hash]')].flatMap((it) => [...it.sheet.cssRules])
            .filter((rule) => rule.selectorText?.includes(':not('));
        const declaredOnce = look();
        const rules = ours.map((rule) => rule.selectorText);
        ours.forEach((rule) => { rule.selectorText = rule.selectorText.replace(/:not\(.*\)$/, ''); });
        const asWritten = look();
        ours.forEach((rule, i) => { rule.selectorText = rules[i]; });
        return { declaredOnce, asWritten, rules };
    };
    )";

TEST_F(TypingPage, ASelectionInAFieldOfADialogIsWrittenForTheDesktopAsThatFieldsTextAlone) {
    // An input method selects its composition at each update, and the engine writes each selection out with its
    // styles for the desktop's primary selection. From a plain field that write-out ran on to the end of the document,
    // every element after the field at each update: 80 KB of markup and 7 ms a selection from 名称.
    const auto selected_in = [&](std::string_view found) {
        act(fmt::format("const it = {}; it.focus(); it.value = 'abcdef'; it.setSelectionRange(1, 4); ''", found));
        return screen.run("xclip", {"-o", "-selection", "primary", "-t", "text/html"}).value_or("");
    };
    // Text a person selects with the mouse is on the primary selection as it was.
    open_new_credential("添加第一条凭据");
    act("await type('名称', 'github_work'); ''");
    const auto [x, y] = middle_of("名称");
    xdotool({"windowactivate", "--sync", main, "mousemove", "--window", main, x, y, "click", "--repeat", "2", "1"});
    EXPECT_TRUE(eventually([&] {
        return screen.run("xclip", {"-o", "-selection", "primary"}).value_or("") == "github_work";
    })) << screen.run("xclip", {"-o", "-selection", "primary"}).value_or("");
    close_dialog();

    for (const auto& dialog : dialogs) {
        act(fmt::format("{}; await grown('settled'); ''", dialog.open));
        // Every field of the dialog that takes typed text.
        const auto fields = act(R"(window.typedInto = [...last('.ant-modal', () => true).querySelectorAll(
                'input:not([type=checkbox]):not([type=radio]):not([type=password]):not([readonly]), textarea')];
            String(window.typedInto.length))");
        size_t longest = 0;
        std::string labels;
        for (int i = 0; i < std::stoi(fields); ++i) {
            const auto field = fmt::format("window.typedInto[{}]", i);
            const auto markup = selected_in(field);
            const auto label =
                act(fmt::format("{0}.labels[0]?.textContent ?? {0}.getAttribute('aria-label') ?? '{1}'", field, i));
            EXPECT_THAT(markup, testing::HasSubstr(">bcd<")) << dialog.name << ", " << label;
            EXPECT_LT(markup.size(), 2000U) << dialog.name << ", " << label << ": " << markup.substr(0, 2000);
            longest = std::max(longest, markup.size());
            labels += fmt::format(" {} {}", label, markup.size());
        }
        const auto ms = act(R"(const it = window.typedInto[0];
            it.focus();
            it.value = 'abcdef';
            const started = performance.now();
            for (let i = 0; i < 30; ++i) it.setSelectionRange(i % 3, 6);
            String((performance.now() - started) / 30))");
        std::cout << fmt::format(
            "{}: {} fields, a selection written out in at most {} bytes ({}); {:.2f} ms a "
            "selection in the first\n",
            dialog.name, fields, longest, labels, std::stod(ms));
        act("for (const it of window.typedInto) it.value = ''; ''");
        close_dialog();
    }
}

TEST_F(TypingPage, SelectingInTheDialogsFirstFieldNoLongerCostsWhatEveryElementAfterItDeclares) {
    // Where a selection's write-out for the primary selection runs on past its field, as it does from a field as the
    // engine makes it (which the pages' own fields no longer are: the test's fields sit in a tree of their own, out of
    // the pages' reach), each element after the field cost the page about 2 ms a selection while the theme's
    // variables were declared on every element of the toolkit's. Measured both ways in the same page, the toolkit's
    // rule as it wrote it and as the pages declare it, from beside the dialog's first field and beside its last.
    open_new_credential("添加第一条凭据");
    const auto costs = must(parse_json(act(std::string(both_ways) + R"(const fields = [...document.querySelectorAll(
            '.ant-modal-body input:not([type=checkbox]):not([type=radio]), .ant-modal-body textarea')];
        const bare = (beside) => {
            const host = document.createElement('span');
            beside.after(host);
            const it = document.createElement('input');
            host.attachShadow({ mode: 'open' }).append(it);
            return it;
        };
        const [top, bottom] = [bare(await field('名称')), bare(fields[fields.length - 1])];
        const cost = (it) => {
            it.focus();
            it.value = 'abcdef';
            const started = performance.now();
            for (let i = 0; i < 30; ++i) it.setSelectionRange(i % 3, 6);
            return (performance.now() - started) / 30;
        };
        const { declaredOnce, asWritten } = bothWays(() => ({ first: cost(top), last: cost(bottom) }));
        for (const it of [top, bottom]) it.getRootNode().host.remove();
        JSON.stringify({ declaredOnce, asWritten }))")));
    const auto ms = [&](std::string_view way, std::string_view field) { return costs[way][field].get<double>(); };
    std::cout << fmt::format(
        "a stretch selected in the dialog's first field {:.1f} ms, in its last {:.1f} ms; with the theme's variables "
        "on every element {:.1f} and {:.1f} ms\n",
        ms("declaredOnce", "first"), ms("declaredOnce", "last"), ms("asWritten", "first"), ms("asWritten", "last"));
    // Everything after the first field still costs something; what each element declared cost, no more.
    EXPECT_LT(ms("declaredOnce", "first"), ms("asWritten", "first") / 3);
}

TEST_F(TypingPage, TheThemesVariablesDeclaredOnceGiveEveryElementTheStyleTheToolkitWrote) {
    // The toolkit declares its theme's variables on each element of its own; the pages declare them on the outermost
    // one, from which the others inherit them. Every element of the dialog and of the page behind it, and what the
    // style sheets draw before and after each, must have the same style both ways.
    open_new_credential("添加第一条凭据");
    act("await type('访问令牌', 'ghp_0123456789abcdefghij'); await leave('访问令牌'); ''");
    const auto compared = must(parse_json(
        act(std::string(both_ways) + R"(const styles = () => [...document.querySelectorAll('*')].map((element) => {
            let text = '';
            for (const part of [null, '::before', '::after']) {
                const style = getComputedStyle(element, part);
                for (let i = 0; i < style.length; ++i) text += `${part}${style[i]}:${style.getPropertyValue(style[i])};`;
            }
            return text;
        });
        const { declaredOnce, asWritten, rules } = bothWays(styles);
        JSON.stringify({ rules, elements: asWritten.length,
            differing: asWritten.flatMap((style, i) => style === declaredOnce[i] ? [] : [i]).length }))")));
    std::cout << fmt::format("{} elements, their style with the theme's variables declared by {}\n",
                             compared["elements"].get<int>(), dump_json(compared["rules"]));
    EXPECT_FALSE(compared["rules"].empty());
    EXPECT_EQ(compared["differing"], 0);

    // A theme written anew, as when the desktop turns dark, is declared once too, and its values reach every element.
    const auto anew = must(parse_json(act(R"(const old = [...document.querySelectorAll('style[data-token-hash]')]
            .find((it) => [...it.sheet.cssRules].some((rule) => rule.selectorText?.includes(':not(')));
        const theme = old.cloneNode(true);
        theme.textContent = old.textContent.replace(/--ant-color-text:[^;]*;/, '--ant-color-text:rgb(1, 2, 3);');
        old.after(theme);
        old.remove();
        await new Promise((done) => setTimeout(done));
        JSON.stringify({ rules: [...theme.sheet.cssRules].map((rule) => rule.selectorText),
            text: getComputedStyle(await field('名称')).getPropertyValue('--ant-color-text') }))")));
    EXPECT_EQ(anew["rules"], compared["rules"]) << dump_json(anew);
    EXPECT_EQ(anew["text"], "rgb(1, 2, 3)");

    // Rewritten in place, as the toolkit writes a theme it already has; and a component's own variables, added as it
    // first draws, make the page read its own rules alone, not every rule of every theme's style element again.
    const auto changed = must(parse_json(act(R"(const theme = [...document.querySelectorAll('style[data-token-hash]')]
            .find((it) => [...it.sheet.cssRules].some((rule) => rule.selectorText?.includes(':not(')));
        theme.innerHTML = theme.textContent.replace('rgb(1, 2, 3)', 'rgb(4, 5, 6)');
        await new Promise((done) => setTimeout(done));
        const rules = [...theme.sheet.cssRules].map((rule) => rule.selectorText);
        const text = getComputedStyle(await field('名称')).getPropertyValue('--ant-color-text');
        const selector = Object.getOwnPropertyDescriptor(CSSStyleRule.prototype, 'selectorText');
        let read = 0;
        Object.defineProperty(CSSStyleRule.prototype, 'selectorText',
            { ...selector, get() { ++read; return selector.get.call(this); } });
        const own = document.createElement('style');
        own.textContent = `.${theme.getAttribute('data-token-hash')}.a-component { --a-component-gap: 1px; }`;
        document.head.append(own);
        own.setAttribute('data-token-hash', theme.getAttribute('data-token-hash'));
        await new Promise((done) => setTimeout(done));
        Object.defineProperty(CSSStyleRule.prototype, 'selectorText', selector);
        own.remove();
        JSON.stringify({ rules, text, read, of: [...document.querySelectorAll('style[data-token-hash]')]
            .reduce((all, it) => all + it.sheet.cssRules.length, 1) }))")));
    std::cout << fmt::format("a component's variables added: {} rules read of the {} in the themes' style elements\n",
                             changed["read"].get<int>(), changed["of"].get<int>());
    EXPECT_EQ(changed["rules"], compared["rules"]) << dump_json(changed);
    EXPECT_EQ(changed["text"], "rgb(4, 5, 6)");
    EXPECT_EQ(changed["read"], 1);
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
    ASSERT_TRUE(eventually([&] { return value_of("名称") == "测试名称" && composing().empty(); })) << value_of("名称");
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
        const bool in = each_holds_its_word(run.fields, words, run.fields[0]);
        std::cout << fmt::format(
            "{}, {}, {} typed through pinyin at {} ms a key, a click straight after each: {} {:.0f} ms after the last "
            "key; the page met the keys {:.0f} ms apart in the middle\n",
            run.fields[0], run.fields[1], run.fields[2], delay, in ? "all in" : "still wrong",
            wall_clock_ms() - last_key, middle_key_gap());
        shoot(fmt::format("pinyin-typed-{}", run.fields[0]));
        if (HasFailure()) {
            std::cout << noted() << "\n";
            return;
        }
        if (!run.saved) {
            close_dialog();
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
    EXPECT_LT(last_word_lag(limit), patient_ms(limit));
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
    // Kept whole: the split's pieces are views into it.
    const auto middle =
        in_page(label,
                "(() => { const box = document.getElementById('user').getBoundingClientRect(); "
                "return [box.x + box.width / 2, box.y + box.height / 2].map(Math.round).join(','); })()");
    const auto field = split(middle, ",");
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
