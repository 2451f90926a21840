#pragma once

// What the tests of typing into the program's pages share: real keys and clicks on a screen with a window manager,
// into the program's own forms.

#include "program/on_the_pages.h"

namespace tavik::test {

/// How far behind the last of fast keys a field of our pages may show them, beyond a plain field of the same page under
/// the same keys, as the address bar is judged: what a busy machine adds to every field is not the form's. Three
/// frames. When the form heard each key, a new credential's 账号 came 66 to 111 ms beyond a plain field, its 名称 89 to
/// 155 ms, on a quiet machine; at most 10 and 15 to 38 ms after.
inline constexpr double field_lag_limit_ms = 3 * 1000.0 / 60;
/// A machine that runs every page test at once can hold up one run of keys by itself; the best of a few tells the
/// field from the machine.
inline constexpr int typing_runs = 3;

using Fields = std::vector<std::pair<std::string, std::string>>;

/// A dialog, as a person opens it, and three of its text fields.
struct Dialog {
    std::string_view name;
    std::string_view open;
    std::array<std::string_view, 3> fields;
};

/// The dialogs whose fields people type words into through an input method.
inline const std::array dialogs{
    Dialog{"the new credential", "await click('添加第一条凭据'); await field('名称')", {"名称", "账号", "备注"}},
    Dialog{"the new mail account",
           "await click('邮件'); await click('添加账户'); await field('邮箱地址')",
           {"显示名称", "邮箱地址", "IMAP 服务器"}},
    Dialog{"the new MQTT broker",
           "await click('MQTT'); await click('添加 broker'); await field('主机')",
           {"用户名", "客户端 ID", "主机"}},
    Dialog{"the new model service",
           "await click('AI 对话'); await click('添加模型服务'); await field('接口地址')",
           {"名称", "接口地址", "模型"}},
};

class TypingPage : public OnThePages {
protected:
    explicit TypingPage(std::optional<PinyinEngine> through = std::nullopt) : OnThePages({}, {}, through) {}
    explicit TypingPage(const EnvironmentPairs& more) : OnThePages(more) {}

    void SetUp() override { main = screen.await_window("Tavik"); }

    /// The dialog that adds a credential, once it has finished opening, which it does growing.
    void open_new_credential(std::string_view button) const {
        act(fmt::format("await click('{}'); await field('名称'); await grown('settled'); ''", button));
    }

    /// Cancels the open dialog, giving up what it holds if it asks.
    void close_dialog() const {
        act(R"(await click('取消');
            const answer = await until('an answer', () => last('button', (it) => it.textContent.trim() === '放弃')
                ?? (!document.querySelector('.ant-modal') && 'closed'));
            if (answer !== 'closed') press(answer);
            await until('no dialog', () => !document.querySelector('.ant-modal')); '')");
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

/// The milliseconds of a duration that this build's slowness stretches.
inline double patient_ms(Duration limit) {
    return std::chrono::duration<double, std::milli>(patient(limit)).count();
}

/// The same forms typed through a real pinyin input method, as most people who read them type: the method composes
/// the letters into words and hands the page each word when a space chooses it.
class TypingThroughPinyin : public TypingPage {
protected:
    explicit TypingThroughPinyin(PinyinEngine engine = PinyinEngine::ibus_libpinyin) : TypingPage(engine) {}

    /// Notes, in the page, each key, composition and focus as the page meets them, with what the field then holds, in
    /// the page's own times.
    void note_events() const {
        act(R"(window.noted = [];
            if (!window.noting)
                for (const type of ['keydown', 'keyup', 'compositionstart', 'compositionend', 'input', 'focusin', 'mousedown'])
                    document.addEventListener(type, (e) => window.noted.push({ type, at: performance.now(),
                        field: e.target.labels?.[0]?.textContent ?? '', data: e.data ?? e.key ?? '',
                        value: e.target.value ?? '' }), true);
            window.noting = true;
            '')");
    }

    /// What `note_events` noted, a line each.
    std::string noted() const {
        return act(
            R"(window.noted.map((it) => `${Math.round(it.at)} ${it.type} ${it.field} ${it.data} → ${it.value}`).join('\n'))");
    }

    /// Fields that still compose since `note_events`: a composition the page saw start and never end. A field that
    /// holds the words may still compose, its last keys yet to come.
    std::string composing() const {
        return act(R"(const open = new Map();
            for (const it of window.noted)
                if (it.type === 'compositionstart') open.set(it.field, true);
                else if (it.type === 'compositionend') open.delete(it.field);
            [...open.keys()].join(', '))");
    }

    /// The middle gap between keys as the page met them, in milliseconds.
    double middle_key_gap() const {
        return std::stod(act(R"(const keys = window.noted.filter((it) => it.type === 'keydown').map((it) => it.at);
            const gaps = keys.slice(1).map((at, i) => at - keys[i]).sort((a, b) => a - b);
            String(gaps[Math.floor(gaps.length / 2)] ?? 0))"));
    }

    /// Types `ceshi mingcheng ` through pinyin at 20 ms a key into the field that has the focus; how long after the
    /// last key came the first frame in which the field that `element` finds holds its words, chosen. A method may
    /// show the words before the last keys: libpinyin's preedit reads 测试名称 after `mingch`, then 名车 and 名臣, and
    /// a field that showed that preedit had not yet been given `eng `.
    double word_lag(std::string_view element) const {
        note_events();
        act(note_when(element, R"(it.value === '测试名称' &&
            window.noted.findLast((e) => e.type.startsWith('composition'))?.type !== 'compositionstart')") +
            "''");
        xdotool({"windowactivate", "--sync", main, "type", "--delay", "20", "ceshi mingcheng "});
        const auto last_key = wall_clock_ms();
        return std::stod(act(when_noted)) - last_key;
    }

    /// Whether each field of `labels` comes to hold its word of `words`, with no composition left open, within 20 s.
    /// Either way, a field that holds another text, or a composition still open, fails the test.
    template <typename Labels, typename Words>
    bool each_holds_its_word(const Labels& labels, const Words& words, std::string_view what) const {
        const auto all_in = [&] {
            for (size_t i = 0; i < std::size(words); ++i)
                if (value_of(labels[i]) != words[i]) return false;
            return composing().empty();
        };
        const bool in = eventually(all_in, 20s);
        for (size_t i = 0; i < std::size(words); ++i)
            EXPECT_EQ(value_of(labels[i]), words[i]) << what << ", " << labels[i];
        EXPECT_EQ(composing(), "") << what << ": still composing";
        return in;
    }

    /// One run of `word_lag` into the field that `element` finds, emptied `afresh` and given the focus by a click.
    double word_lag_from_click(std::string_view element, const std::function<void()>& afresh) const {
        afresh();
        focus_by_click(element);
        return word_lag(element);
    }

    /// A plain input, put at the end of the open dialog, as the expression that finds it.
    std::string plain_input_of_dialog() const {
        act("const plain = document.createElement('input'); plain.setAttribute('aria-label', 'plain field');"
            "plain.style = 'position: fixed; top: 8px; left: 8px; z-index: 10000';"
            "last('.ant-modal-body', () => true).append(plain); ''");
        return labelled("plain field");
    }

    /// How soon a plain input of the dialog that adds a credential shows the last word of pinyin typed at 20 ms a key,
    /// after the last key: the best of up to `typing_runs` runs, each printed, until one is within `limit`. `alone`
    /// takes the input out of the dialog and everything else out of view, so that the page lays out nothing but it.
    double last_word_lag(Duration limit, bool alone = false) const {
        open_new_credential("添加第一条凭据");
        const auto plain = plain_input_of_dialog();
        if (alone)
            act(
                fmt::format("const plain = {}; for (const it of document.body.children) it.style.display = 'none';"
                            "document.body.append(plain); ''",
                            plain));
        double best = std::numeric_limits<double>::infinity();
        for (int run = 0; run < typing_runs && best >= patient_ms(limit); ++run) {
            const auto lag = word_lag_from_click(plain, [&] { act(fmt::format("{}.value = ''; ''", plain)); });
            std::cout << fmt::format(
                "16 keys through pinyin at 20 ms a key: the last word in a field {} {:.0f} ms after the last key\n",
                alone ? "alone in the page" : "of the dialog", lag);
            best = std::min(best, lag);
        }
        return best;
    }

    struct FormWordLags {
        /// The best of the runs, in milliseconds after the last key.
        double form;
        /// The best of the runs, how far the form's field came behind the plain input.
        double beside_plain;
    };

    /// How soon the dialog's first field, 名称, a field of its form as a person meets it, shows the last word of pinyin
    /// typed at 20 ms a key, and how far behind a plain input of the same dialog under the same keys: the best of up to
    /// `typing_runs` runs, each timing both in a dialog opened anew and printed, until one is within `limit` and one
    /// within `beside_limit_ms`. (A field emptied for a run had the form judge it empty as the keys came.)
    FormWordLags form_word_lags(Duration limit, double beside_limit_ms) const {
        FormWordLags best{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
        for (int run = 0; run < typing_runs && (best.form >= patient_ms(limit) || best.beside_plain >= beside_limit_ms);
             ++run) {
            open_new_credential("添加第一条凭据");
            const auto plain = plain_input_of_dialog();
            const auto empty_plain = [&] { act(fmt::format("{}.value = ''; ''", plain)); };
            // The page's first composed words cost it more than any after, in whichever field: a run untimed first.
            if (run == 0) word_lag_from_click(plain, empty_plain);
            const auto form = word_lag_from_click("fieldNow('名称')", [] {});
            const auto beside = word_lag_from_click(plain, empty_plain);
            std::cout << fmt::format(
                "16 keys through pinyin at 20 ms a key: the last word in the new credential's 名称 {:.0f} ms after the "
                "last key, in a plain input of the dialog {:.0f} ms\n",
                form, beside);
            best = {std::min(best.form, form), std::min(best.beside_plain, form - beside)};
            close_dialog();
        }
        return best;
    }
};

}  // namespace tavik::test
