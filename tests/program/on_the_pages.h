#pragma once

#include "base/text.h"
#include "support/driver.h"
#include "support/eventually.h"
#include "support/input_method.h"
#include "support/virtual_screen.h"

namespace tavik::test {

/// What a person does on a page. Each step waits until it can be done, for `patience` milliseconds.
inline constexpr std::string_view person_steps = R"(
    const until = async (what, find) => {
        for (const end = Date.now() + patience; Date.now() < end; await new Promise((go) => setTimeout(go, 50))) {
            const found = find();
            if (found) return found;
        }
        throw new Error(`no ${what} in: ${document.body.innerText}`);
    };
    const see = (text) => until(text, () => document.body.innerText.includes(text) && document.body.innerText);
    const gone = (text) => until(`end of ${text}`, () => !document.body.innerText.includes(text) && document.body.innerText);
    const last = (selector, test) => [...document.querySelectorAll(selector)].findLast(test);
    const press = (element) =>
        element.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, detail: 1 }));
    const click = async (text) =>
        press(await until(text, () => last('button', (it) => !it.disabled && it.textContent.trim() === text)));
    // A button that shows only an icon, anywhere or in the row of the table that holds `row`.
    const clickLabelled = async (label) =>
        press(await until(label, () => last(`button[aria-label="${label}"]`, (it) => !it.disabled)));
    const clickIn = async (row, label) =>
        press(await until(`${label} of ${row}`, () =>
            last('tr', (it) => it.innerText.includes(row))?.querySelector(`button[aria-label="${label}"]`)));
    // A menu's item, a tab, or an option of an open list.
    // A closed menu stays in the page, hidden or fading out, with the same items as the one just opened.
    const pick = async (text, role = 'menuitem') =>
        press(await until(text, () => last(`[role=${role}]`, (it) => it.textContent.trim() === text &&
            it.getClientRects().length > 0 && !it.closest('.ant-dropdown-hidden, [class*="-leave"]'))));
    // The last field of that label, or of that aria-label, now; `field` waits for it.
    const fieldNow = (label) =>
        last('input, textarea', (it) => (it.labels[0]?.textContent ?? it.getAttribute('aria-label')) === label);
    const field = (label) => until(label, () => fieldNow(label));
    // Once the dialogs that were opening have finished growing.
    const grown = (what) => until(what, () => !document.querySelector('[class*=zoom-appear], [class*=zoom-enter]'));
    const type = async (label, text) => {
        const input = await field(label);
        Object.getOwnPropertyDescriptor(Object.getPrototypeOf(input), 'value').set.call(input, text);
        input.dispatchEvent(new Event('input', { bubbles: true }));
    };
    const leave = async (label) => (await field(label)).dispatchEvent(new FocusEvent('focusout', { bubbles: true }));
    const tick = async (label) => {
        const box = await until(label, () => last(`[aria-label="${label}"]`, () => true));
        (box.matches('input') ? box : box.querySelector('input')).click();
    };
    // An option of the select of that label. A select names its open list by aria-controls; the lists of other
    // selects, open once, stay in the page with options of their own.
    const choose = async (label, option) => {
        const input = await field(label);
        input.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
        press(await until(`${option} of ${label}`, () => {
            const list = document.getElementById(input.getAttribute('aria-controls'))?.closest('.ant-select-dropdown');
            return list && [...list.querySelectorAll('.ant-select-item-option')]
                .findLast((it) => it.textContent.trim() === option);
        }));
    };
    // Both halves of the key: a field that has seen Enter go down ignores it until it comes up.
    const enter = async (label) => {
        const input = await field(label);
        for (const type of ['keydown', 'keyup'])
            input.dispatchEvent(new KeyboardEvent(type, { key: 'Enter', keyCode: 13, bubbles: true }));
    };
)";

/// The script after the steps, which wait as long as this build's slowness allows.
inline std::string with_person_steps(std::string_view script) {
    return fmt::format("const patience = {};{}{}", patient(25s).count(), person_steps, script);
}

/// A script that looks at the field that the expression `element` finds at the start of each frame, which then draws
/// what the field holds, and keeps in `window.shownAt` the wall-clock time of the first frame at which the condition on
/// the field `it` holds: how far a field comes behind keys that were typed into it.
inline std::string note_when(std::string_view element, std::string_view condition) {
    return fmt::format(R"(window.shownAt = 0;
        const look = () => {{
            const it = {};
            if (it && ({})) window.shownAt = Date.now();
            else requestAnimationFrame(look);
        }};
        requestAnimationFrame(look);)",
                       element, condition);
}

/// `note_when` for the last field of that label, as `field` finds it, in a script that holds the person's steps.
inline std::string note_when_field(std::string_view label, std::string_view condition) {
    return note_when(fmt::format("fieldNow('{}')", label), condition);
}

/// A script, with the person's steps, that waits for the frame that `note_when` keeps and answers its wall-clock time.
inline constexpr std::string_view when_noted = "String(await until('the typed text', () => window.shownAt))";

/// The wall clock, as the pages' `Date.now()` reads it.
inline double wall_clock_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

/// A red square of 16 pixels, as base64: a page's icon.
inline constexpr std::string_view red_square_png =
    "iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAIAAACQkWg2AAAAF0lEQVR4nGM4w8BAEiJN9aiGUQ1DSgMAQWfMAdovJBMAAAAASUVORK5CYII=";

/// Where an element lies in its window's page, in the window's pixels.
struct Box {
    int x, y, w, h;
};

/// The whole program on a screen of its own, and a person who uses its pages.
class OnThePages : public testing::Test {
protected:
    /// `more` joins the program's environment, such as a test CA for its TLS servers; `options` the driver's.
    /// `through` puts a real pinyin input method on the screen, which the program types through.
    explicit OnThePages(const EnvironmentPairs& more = {}, std::vector<std::string> options = {},
                        std::optional<PinyinEngine> through = std::nullopt)
        : method(through ? std::make_optional<PinyinMethod>(home, screen.environment(), *through) : std::nullopt),
          driver{home, with_windows(std::move(options)),
                 with(with(screen.environment(), method ? method->environment() : EnvironmentPairs{}), more)} {}

    static std::vector<std::string> with_windows(std::vector<std::string> options) {
        options.insert(options.begin(), "--windows");
        return options;
    }

    static EnvironmentPairs with(EnvironmentPairs environment, const EnvironmentPairs& more) {
        environment.insert(environment.end(), more.begin(), more.end());
        return environment;
    }

    /// Runs the steps of `script` and returns the text of its last `see`.
    std::string act(std::string_view script, std::string_view window = "main") const {
        const auto answer = driver.request({{"eval", with_person_steps(script)}, {"window", window}});
        if (!answer)
            throw std::runtime_error(fmt::format("{} (in {}, from {:.80})", dump_json(answer.error()), window, script));
        return as_string(*answer).value_or("");
    }

    void xdotool(std::vector<std::string> args) const { screen.run("xdotool", std::move(args)); }

    /// Where the element that the expression finds lies in its window's page, in the window's pixels.
    Box box_of(std::string_view element, std::string_view window = "main") const {
        const auto text = act(fmt::format("const box = (await until('element', () => {})).getBoundingClientRect();"
                                          "[box.x, box.y, box.width, box.height].map(Math.round).join(',')",
                                          element),
                              window);
        const auto parts = split(text, ",");
        return {std::stoi(std::string(parts.at(0))), std::stoi(std::string(parts.at(1))),
                std::stoi(std::string(parts.at(2))), std::stoi(std::string(parts.at(3)))};
    }

    /// A press of that mouse button in the middle of the element, with its X window given the pointer first.
    void press_on(std::string_view element, const std::string& x_window, std::string_view window = "main",
                  std::string button = "1") const {
        const auto box = box_of(element, window);
        xdotool({"windowactivate", "--sync", x_window, "mousemove", "--window", x_window,
                 std::to_string(box.x + box.w / 2), std::to_string(box.y + box.h / 2), "click", std::move(button)});
    }

    /// Answers the file chooser of that title, once it is open, with a path pasted into its location field.
    void answer_file_chooser(const std::string& title, const fs::path& path, bool saving = false) const {
        const auto dialog = screen.await_window(title);
        // Typed keys race with the field's completion; a paste comes whole. A save dialog starts in its name, an open
        // one is told to show its location field.
        driver.call("clipboard_write_secret", {{"text", path}});
        // Keys go to whichever window holds the focus, and the chooser takes it only after it is shown.
        ASSERT_TRUE(eventually([&] { return screen.run("xdotool", {"getactivewindow"}) == dialog + "\n"; }))
            << title << " never took the focus";
        screen.run("xdotool", {"key", saving ? "ctrl+a" : "ctrl+l", "ctrl+v", "Return"});
        // Pressed once only: the chooser looks the path up before it answers, and a key pressed meanwhile (a second
        // ctrl+l hides the field) makes it answer with no file at all.
        EXPECT_TRUE(eventually([&] { return !screen.find_window(title); })) << title << " took no answer";
    }

    /// The vault page lists the vault as it opens and as its window comes back to the front: what was added from
    /// outside after it opened shows once it is opened again, by way of another page.
    void open_the_vault_again() const {
        act("await click('审计'); await see('每一次调用'); await click('金库'); await see('凭据加密保存在本机'); ''");
    }

    /// Keeps a picture of the screen as <name>.png in TAVIK_SCREENSHOT_DIR, for a person to look at, when it is set.
    void shoot(std::string_view name) const {
        const char* folder = std::getenv("TAVIK_SCREENSHOT_DIR");
        if (!folder) return;
        const auto file = fs::path(folder) / fmt::format("{}.png", name);
        EXPECT_TRUE(screen.save_picture(file)) << "no picture of the screen";
    }

    const TempHome home;
    const VirtualScreen screen{home};
    const std::optional<PinyinMethod> method;
    Driver driver;
};

}  // namespace tavik::test
