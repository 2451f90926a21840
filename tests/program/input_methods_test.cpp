// Pinyin typed into the program's dialogs through each input method that people who read them use, with the next
// field clicked straight after the last key.

#include <csignal>
#include <cstdlib>
#include <thread>

#include "program/typing_page.h"

namespace tavik::test {
namespace {

/// A step of a run: a text typed at 20 ms a key, or one key pressed.
struct Step {
    bool typed;
    std::string what;
};
Step typed(std::string text) {
    return {true, std::move(text)};
}
Step pressed(std::string key) {
    return {false, std::move(key)};
}

/// The three runs of keys, and what each leaves in its field: pinyin whose words a space chooses, with a letter of the
/// composition taken back; Shift to plain letters and digits, with arrows and a Backspace among them; Shift and pinyin
/// again.
const std::array<std::vector<Step>, 3> runs{{
    {typed("ceshi minh"), pressed("BackSpace"), typed("gcheng ")},
    {pressed("shift"), typed("me13"), pressed("Left"), typed("2"), pressed("End"), typed("4"), pressed("BackSpace")},
    {pressed("shift"), typed("beizhu neirong ")},
}};

/// xdotool's commands for a run.
std::vector<std::string> commands(const std::vector<Step>& run) {
    std::vector<std::string> all;
    for (const auto& step : run)
        if (step.typed)
            all.insert(all.end(), {"type", "--args", "1", "--delay", "20", step.what});
        else
            all.insert(all.end(), {"key", "--delay", "20", step.what});
    return all;
}

/// How many keys all the runs press.
size_t keys_pressed() {
    size_t keys = 0;
    for (const auto& run : runs)
        for (const auto& step : run) keys += step.typed ? step.what.size() : 1;
    return keys;
}

const std::array<std::string_view, 3> words{"测试名称", "me123", "备注内容"};

class ThroughEachMethod : public TypingThroughPinyin, public testing::WithParamInterface<PinyinEngine> {
protected:
    ThroughEachMethod() : TypingThroughPinyin(GetParam()) {}

    /// How many times the page met a key going down, and coming up, since `note_events`.
    std::string presses_and_releases() const {
        return act(
            "const count = (type) => window.noted.filter((it) => it.type === type).length;"
            "`${count('keydown')} pressed, ${count('keyup')} released`");
    }
};

/// The method's name as a test's: its words run together, each with a capital.
std::string method_name(const testing::TestParamInfo<PinyinEngine>& info) {
    std::string name;
    bool word_starts = true;
    for (const char c : name_of(info.param)) {
        if (c == ' ')
            word_starts = true;
        else
            name += std::exchange(word_starts, false) ? static_cast<char>(std::toupper(c)) : c;
    }
    return name;
}

TEST_P(ThroughEachMethod, WordsAndKeysLandInTheFieldTheyWereTypedIntoHoweverSoonTheNextClickComes) {
    for (const auto& dialog : dialogs) {
        act(fmt::format("{}; await grown('settled'); ''", dialog.open));
        note_events();
        // Each run into its field clicked straight after the last key of the run before, and the first field clicked
        // straight after the last run.
        std::vector<std::string> args{"windowactivate", "--sync", main};
        for (size_t i = 0; i <= runs.size(); ++i) {
            const auto [x, y] = middle_of(dialog.fields[i % runs.size()]);
            args.insert(args.end(), {"mousemove", "--window", main, x, y, "click", "1"});
            if (i < runs.size()) std::ranges::copy(commands(runs[i]), std::back_inserter(args));
        }
        xdotool(std::move(args));
        const auto last_key = wall_clock_ms();
        const bool in = each_holds_its_word(dialog.fields, words, dialog.name);
        std::cout << fmt::format(
            "{} through {} at 20 ms a key, a click straight after each run: {} {:.0f} ms after the last key; the "
            "page met the keys {:.0f} ms apart in the middle, {} of {} keys\n",
            dialog.name, name_of(GetParam()), in ? "all in" : "still wrong", wall_clock_ms() - last_key,
            middle_key_gap(), presses_and_releases(), keys_pressed());
        // Each key comes up once, as in a plain page; a method may keep a press to itself, as IBus's libpinyin does
        // Shift's.
        EXPECT_THAT(presses_and_releases(), testing::EndsWith(fmt::format(" {} released", keys_pressed())))
            << dialog.name;
        shoot(fmt::format("{}-typed-{}", method_name({GetParam(), 0}), dialog.fields[0]));
        if (HasFailure()) {
            std::cout << noted() << "\n";
            return;
        }
        close_dialog();
    }
}

TEST_P(ThroughEachMethod, AClickWaitsForTheWordsOfAMethodThatFallsSilentWhileItWorks) {
    // As a starved method does: it answers the keys of a first word, then falls silent for a second while the keys of
    // the second word and a click into the next field come. The click let go after half a second of silence took the
    // second word into the field clicked.
    constexpr auto silence = 1s;
    open_new_credential("添加第一条凭据");
    focus_by_click("field('备注')");
    note_events();
    xdotool({"windowactivate", "--sync", main, "type", "--args", "1", "--delay", "20", "beizhu "});
    ASSERT_TRUE(eventually([&] { return value_of("备注") == "备注" && composing().empty(); })) << value_of("备注");
    const auto daemon = method->daemon_pid();
    ASSERT_EQ(kill(daemon, SIGSTOP), 0);
    const auto [x, y] = middle_of("名称");
    std::thread back([&] {
        std::this_thread::sleep_for(silence);
        kill(daemon, SIGCONT);
    });
    xdotool({"windowactivate", "--sync", main, "type", "--args", "1", "--delay", "20", "neirong ", "mousemove",
             "--window", main, x, y, "click", "1"});
    back.join();
    const auto back_at = wall_clock_ms();
    const bool in = eventually([&] { return value_of("备注") == "备注内容" && composing().empty(); }, 10s);
    std::cout << fmt::format(
        "Through {}, silent {} ms while 8 keys and a click came: 备注 holds '{}', 名称 '{}', {} {:.0f} ms after the "
        "method was back\n",
        name_of(GetParam()), std::chrono::milliseconds(silence).count(), value_of("备注"), value_of("名称"),
        in ? "all in" : "still wrong", wall_clock_ms() - back_at);
    EXPECT_EQ(value_of("备注"), "备注内容");
    EXPECT_EQ(value_of("名称"), "");
    EXPECT_EQ(composing(), "");
    // The click still moves the focus, once the words are in.
    const auto focused = [&] {
        return act("const it = await field('名称'); document.activeElement === it ? 'yes' : 'no'") == "yes";
    };
    EXPECT_TRUE(eventually(focused)) << act(
        "document.activeElement?.labels?.[0]?.textContent ?? document.activeElement?.tagName");
    if (HasFailure()) std::cout << noted() << "\n";
}

TEST_P(ThroughEachMethod, KeysOnAButtonOrALinkAfterWordsInAFieldHoldTheNextClickOnlyUntilThePageHasTakenThem) {
    // Arrows and Space on a button or a link are never shown to the method, which owes them nothing; yet a click after
    // them waited for its answer until it had been silent for half a second, as after keys it was composing.
    constexpr auto limit = 250ms;
    open_new_credential("添加第一条凭据");
    std::string words;
    for (const std::string_view element : {"button", "a"}) {
        act(
            fmt::format("const it = document.createElement('{}'); it.setAttribute('aria-label', 'not a field');"
                        "it.textContent = 'plain'; it.href = '#'; it.onclick = (e) => e.preventDefault();"
                        "it.style = 'position: fixed; top: 8px; left: 8px; z-index: 10000';"
                        "last('.ant-modal-body', () => true).append(it); ''",
                        element));
        const auto [bx, by] = middle_of_element(labelled("not a field"));
        const auto [x, y] = middle_of("账号");
        focus_by_click("field('名称')");
        note_events();
        xdotool({"windowactivate", "--sync",    main,       "type",    "--args", "1",    "--delay", "20",
                 "ceshi ",         "mousemove", "--window", main,      bx,       by,     "click",   "1",
                 "sleep",          "0.3",       "key",      "--delay", "20",     "Left", "Right",   "space",
                 "Down",           "mousemove", "--window", main,      x,        y,      "click",   "1"});
        words += "测试";
        ASSERT_TRUE(eventually([&] {
            return act("const it = await field('账号'); document.activeElement === it ? 'yes' : 'no'") == "yes";
        })) << noted();
        // From the last key's coming up in the page to the click's going down in it.
        const auto waited = std::stod(act(R"(const at = (type) => window.noted.findLast((it) => it.type === type)?.at;
            String(at('mousedown') - at('keyup')))"));
        std::cout << fmt::format(
            "Through {}, words into 名称, then a {} clicked and four keys on it: the click after them reached the "
            "page {:.0f} ms after the last key\n",
            name_of(GetParam()), element == "a" ? "link" : element, waited);
        EXPECT_EQ(value_of("名称"), words) << element;
        EXPECT_EQ(value_of("账号"), "") << element;
        EXPECT_EQ(composing(), "") << element;
        EXPECT_LT(waited, patient_ms(limit)) << element;
        if (HasFailure()) {
            std::cout << noted() << "\n";
            return;
        }
        act(fmt::format("{}.remove(); ''", labelled("not a field")));
    }
}

/// Keys into a field after which the method owes nothing more, though it keeps the last of them: a composition left
/// open, whose releases the method keeps without a word, and Shift to plain letters and back, which switches its mode.
struct KeysKept {
    std::string_view what;
    std::string_view typed_into;
    std::vector<std::string> keys;
    /// What the field typed into holds once the click has gone, where the methods agree: each leaves a composition
    /// left open its own way, libpinyin's and rime's gone, fcitx5's written as its letters.
    std::optional<std::string_view> left;
    std::string_view clicked;
    /// Typed into the field clicked, straight after the click, and the word it leaves there.
    std::string_view then;
    std::string_view word;
    /// What rime, which keeps its composition open when the field it was typed into loses the focus, goes on with in
    /// the field clicked, as it does in a bare page of the engine.
    std::string_view carried_by_rime;
};

const std::array keys_kept{
    KeysKept{"a composition left open",
             "名称",
             {"type", "--args", "1", "--delay", "20", "ceshi"},
             std::nullopt,
             "账号",
             "beizhu ",
             "备注",
             "测试"},
    KeysKept{"Shift to plain letters and back",
             "账号",
             {"key", "--delay", "20", "shift", "type", "--args", "1", "--delay", "20", "me123", "key", "--delay", "20",
              "shift"},
             "me123",
             "备注",
             "neirong ",
             "内容",
             ""},
};

TEST_P(ThroughEachMethod, AClickAfterKeysThatTheMethodKeptAndOwesNothingForGoesAtOnce) {
    // A click waited for the method's answer to every key it kept, until it had been silent for 2 s: a composition
    // left open, whose releases libpinyin keeps, held the click 2 s, and so did each Shift that switched fcitx5 to
    // plain letters or back, with the keys typed after the click behind it. A bare page of the engine has the click
    // 5 to 25 ms after the last key.
    constexpr auto limit = 125ms;
    constexpr int rounds = 3;
    // Every core busy, as the rest of a person's work can keep them, only in the long run that asks for it and runs
    // alone: in the everyday run that load would slow every test beside this one.
    const bool beside_load = std::getenv("TAVIK_CLICKS_BESIDE_LOAD") != nullptr;
    for (const bool busy : {false, true}) {
        if (busy && !beside_load) continue;
        std::optional<ChildProcess> load;
        if (busy)
            load.emplace(must(ChildProcess::start(
                {.program = "stress-ng",
                 .args = {"--cpu", std::to_string(std::thread::hardware_concurrency()), "--timeout", "300"}},
                {.in = Stdio::Null, .out = Stdio::Null, .err = Stdio::Null})));
        for (const auto& kept : keys_kept) {
            double longest = 0;
            for (int round = 0; round < rounds; ++round) {
                open_new_credential("添加第一条凭据");
                focus_by_click(fmt::format("field('{}')", kept.typed_into));
                note_events();
                const auto [x, y] = middle_of(kept.clicked);
                std::vector<std::string> args{"windowactivate", "--sync", main};
                std::ranges::copy(kept.keys, std::back_inserter(args));
                args.insert(args.end(), {"mousemove", "--window", main, x, y, "click", "1", "type", "--args", "1",
                                         "--delay", "20", std::string(kept.then)});
                xdotool(std::move(args));
                const auto word =
                    fmt::format("{}{}", GetParam() == PinyinEngine::ibus_rime ? kept.carried_by_rime : "", kept.word);
                const bool in = eventually([&] { return value_of(kept.clicked) == word && composing().empty(); }, 10s);
                // From the last key's coming up in the page, before the click, to the click's going down in it.
                const auto waited =
                    std::stod(act(R"(const down = window.noted.findIndex((it) => it.type === 'mousedown');
                    String(window.noted[down].at - window.noted.slice(0, down).findLast((it) => it.type === 'keyup').at))"));
                longest = std::max(longest, waited);
                std::cout << fmt::format(
                    "Through {}{}, {} in {}, then a click on {}: the click reached the page {:.0f} ms after the last "
                    "key; {} holds '{}', {} '{}'{}\n",
                    name_of(GetParam()), busy ? " beside a busy processor" : "", kept.what, kept.typed_into,
                    kept.clicked, waited, kept.typed_into, value_of(kept.typed_into), kept.clicked,
                    value_of(kept.clicked), in ? "" : ", still wrong");
                EXPECT_EQ(value_of(kept.clicked), word) << kept.what;
                EXPECT_EQ(composing(), "") << kept.what;
                if (kept.left) {
                    EXPECT_EQ(value_of(kept.typed_into), *kept.left) << kept.what;
                }
                if (HasFailure()) {
                    std::cout << noted() << "\n";
                    return;
                }
                close_dialog();
            }
            EXPECT_LT(longest, patient_ms(limit)) << kept.what << (busy ? ", busy" : "");
        }
    }
}

/// A modifier pressed while a composition is open, alone or with a key, as xdotool's `key` takes it, and what the field
/// clicked after it holds once `beizhu ` is typed there, through libpinyin, rime and fcitx5. rime carries its
/// composition into the field clicked, with its caret moved to the start by Ctrl+A, and Caps Lock empties it;
/// Ctrl+Space switches fcitx5 to plain letters, and so is pressed twice.
struct ModifierInComposition {
    std::string_view what;
    std::vector<std::string> keys;
    std::array<std::string_view, 3> clicked_holds;
};

const std::array modifiers_in_composition{
    ModifierInComposition{"Control", {"Control_L"}, {"备注", "测试备注", "备注"}},
    ModifierInComposition{"Ctrl+A", {"ctrl+a"}, {"备注", "备注ce shi", "备注"}},
    ModifierInComposition{"Caps Lock on and off", {"Caps_Lock", "Caps_Lock"}, {"备注", "备注", "备注"}},
    ModifierInComposition{"Ctrl+Space twice", {"ctrl+space", "ctrl+space"}, {"备注", "测试备注", "备注"}},
    ModifierInComposition{"Alt", {"Alt_L"}, {"备注", "测试备注", "备注"}},
    ModifierInComposition{"Super", {"Super_L"}, {"备注", "测试备注", "备注"}},
};

TEST_P(ThroughEachMethod, AModifierPressedInsideACompositionHoldsNoClick) {
    // libpinyin keeps a modifier's release, and a key pressed with Control, without a word, and composes on: a click
    // after any of these in an open composition waited the method's whole 2 s for an answer that never came, and the
    // keys typed after the click with it. A bare page of the engine has the click 7 to 44 ms after the last key.
    constexpr auto limit = 125ms;
    std::vector<std::string> table;
    for (const auto& modifier : modifiers_in_composition) {
        open_new_credential("添加第一条凭据");
        focus_by_click("field('名称')");
        note_events();
        const auto [x, y] = middle_of("账号");
        std::vector<std::string> args{"windowactivate", "--sync", main,    "type", "--args",  "1",
                                      "--delay",        "20",     "ceshi", "key",  "--delay", "20"};
        std::ranges::copy(modifier.keys, std::back_inserter(args));
        args.insert(args.end(), {"mousemove", "--window", main, x, y, "click", "1", "type", "--args", "1", "--delay",
                                 "20", "beizhu "});
        xdotool(std::move(args));
        const std::string word(modifier.clicked_holds.at(static_cast<size_t>(GetParam())));
        const bool in = eventually([&] { return value_of("账号") == word; }, 10s);
        // From the last key's coming up in the page, before the click, to the click's going down in it.
        const auto waited = std::stod(act(R"(const down = window.noted.findIndex((it) => it.type === 'mousedown');
            String(window.noted[down].at - window.noted.slice(0, down).findLast((it) => it.type === 'keyup').at))"));
        table.push_back(fmt::format("{:<22}{:>6.0f} ms   名称 '{}', 账号 '{}'{}", modifier.what, waited,
                                    value_of("名称"), value_of("账号"), in ? "" : ", still wrong"));
        EXPECT_EQ(value_of("账号"), word) << modifier.what;
        // Only what the method made of `ceshi` as the focus left: nothing, or its letters.
        EXPECT_THAT(value_of("名称"), testing::AnyOf("", "ceshi", "ce shi")) << modifier.what;
        EXPECT_LT(waited, patient_ms(limit)) << modifier.what;
        if (HasFailure()) std::cout << noted() << "\n";
        // What rime still composes there, chosen as a person would before the dialog goes.
        if (!composing().empty()) xdotool({"key", "space"});
        EXPECT_TRUE(eventually([&] { return composing().empty(); })) << modifier.what;
        close_dialog();
    }
    std::cout << fmt::format(
        "Through {}, `ceshi` in 名称, a modifier, then a click on 账号 and `beizhu `: the click reached the page so long "
        "after the last key\n  {}\n",
        name_of(GetParam()), fmt::join(table, "\n  "));
}

TEST_P(ThroughEachMethod, TheLastWordReachesAFieldAloneInThePageAsTheKeysEnd) {
    // What the method and the order of keys add, with no layout of a form beside the field: a plain page of the engine
    // has the word as the last key ends, through fcitx5 as through IBus.
    constexpr auto limit = 200ms;
    EXPECT_LT(last_word_lag(limit, true), patient_ms(limit)) << name_of(GetParam());
}

TEST_P(ThroughEachMethod, TheLastWordReachesAFieldOfAFormAsSoonAsAPlainInputOfTheDialog) {
    // The new credential's 名称: the engine wrote each composition update out for the desktop's primary selection with
    // every element after the field, and the word came 0.21 to 0.50 s after the last key (0.06 to 0.49 s over the
    // methods in earlier runs), 0.1 to 0.3 s behind a plain input of the dialog. Now within 0.2 s in the best of three
    // runs, but single runs through rime and fcitx5 take 0.1 to 0.3 s with three such tests at once: bound at 250 ms,
    // and beside that input as the fields typed fast are.
    constexpr auto limit = 250ms;
    const auto lags = form_word_lags(limit, field_lag_limit_ms);
    EXPECT_LT(lags.form, patient_ms(limit)) << name_of(GetParam());
    EXPECT_LT(lags.beside_plain, field_lag_limit_ms) << name_of(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Methods, ThroughEachMethod,
                         testing::Values(PinyinEngine::ibus_libpinyin, PinyinEngine::ibus_rime,
                                         PinyinEngine::fcitx5_pinyin),
                         method_name);

/// The methods beside IBus's libpinyin, whose own test times the same.
class ThroughTheOtherMethods : public ThroughEachMethod {};

TEST_P(ThroughTheOtherMethods, TheLastWordReachesAFieldOfOurPagesAsSoonAsInAPlainPage) {
    // As through IBus's libpinyin: a plain page of the engine shows the last word 70 to 130 ms after the last key.
    // These methods hand the page the word only with the last key, so every composition update must have been laid
    // out by then: 350 to 470 ms through rime and 430 to 640 through fcitx5 while each cost what the dialog held.
    constexpr auto limit = 200ms;
    EXPECT_LT(last_word_lag(limit), patient_ms(limit)) << name_of(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Methods, ThroughTheOtherMethods,
                         testing::Values(PinyinEngine::ibus_rime, PinyinEngine::fcitx5_pinyin), method_name);

/// The methods that compose nothing in a field whose purpose is a password.
class ThroughTheMethodsThatHeedAFieldsPurpose : public ThroughEachMethod {};

TEST_P(ThroughTheMethodsThatHeedAFieldsPurpose, APasswordFieldTakesThePlainLettersAndTheMethodComposesNothingThere) {
    // The view's method hears what the field is for: in a password field it composes nothing, so no candidate shows
    // what is typed, and each letter lands as it was pressed, digits and Backspace too. (rime composes there, through
    // the engine's own context as through ours.)
    open_new_credential("添加第一条凭据");
    const auto secret = std::string("field('访问令牌')");
    ASSERT_EQ(act(fmt::format("(await {}).type", secret)), "password");
    focus_by_click(secret);
    note_events();
    xdotool({"windowactivate", "--sync", main, "type", "--args", "1", "--delay", "20", "ceshi mima 12x", "key",
             "--delay", "20", "BackSpace", "Left", "3"});
    const auto holds = [&] { return value_of("访问令牌") == "ceshi mima 132"; };
    EXPECT_TRUE(eventually(holds)) << value_of("访问令牌");
    EXPECT_EQ(act("String(window.noted.filter((it) => it.type.startsWith('composition')).length)"), "0") << noted();
    EXPECT_EQ(value_of("名称"), "");
}

INSTANTIATE_TEST_SUITE_P(Methods, ThroughTheMethodsThatHeedAFieldsPurpose,
                         testing::Values(PinyinEngine::ibus_libpinyin, PinyinEngine::fcitx5_pinyin), method_name);

// The fixture of every test that types through rime (tests/program/CMakeLists.txt): the run builds rime's schema
// once, before them, so that none waits on a build of its own beside others that build theirs.
TEST(RimeBuild, IsMadeOnceForTheRunBeforeTheTestsThatTypeThroughRime) {
    const auto start = std::chrono::steady_clock::now();
    const auto folder = rime_build_for_the_run();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::cout << fmt::format("rime's build for the run is ready in {} ms\n", took.count());
    EXPECT_TRUE(fs::exists(folder / "build/luna_pinyin_simp.schema.yaml"));
    EXPECT_TRUE(fs::exists(folder / "build/luna_pinyin_simp.prism.bin"));
}

}  // namespace
}  // namespace tavik::test
