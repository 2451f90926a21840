// Typing fast into the browser's address bar, the vault's search box and a form's field, as a person's keys reach them
// on a screen, beside a bare GTK entry and a plain input of a bare page under the same keys: how far behind the last
// key the shown text comes. Every side is measured from the moment the X server has taken the last key to the moment
// the X server has been given the window's first frame that shows all the letters, with no floor.

#include <thread>

#include "bench.h"
#include "program/on_the_pages.h"
#include "support/driver.h"
#include "support/results.h"
#include "support/virtual_screen.h"

namespace tavik::bench {
namespace {

/// Thirty letters, typed at a key each 5 ms.
constexpr std::string_view typed = "thequickbrownfoxjumpsoverthela";
constexpr std::string_view key_delay_ms = "5";

/// Far longer than any field here takes to show the letters.
constexpr auto asked_after_typing = 500ms;

/// Types the letters into the window that has the focus, as xdotool does; the wall clock once the X server has taken
/// the last key. (Counted from xdotool's end, the clock started 2.9 to 4.7 ms after its last key.)
double type_into(const test::VirtualScreen& screen, const std::string& x_window) {
    if (!screen.run("xdotool", {"windowactivate", "--sync", x_window}))
        throw std::runtime_error("no window to type in");
    const auto taken = screen.run(yardstick_path("bench-typer"), {std::string(typed), std::string(key_delay_ms)});
    if (!taken) throw std::runtime_error("the keys could not be typed");
    return std::stod(*taken);
}

/// What the X server is given to show of a window, as it comes.
class Frames {
public:
    Frames(const test::VirtualScreen& screen, const std::string& x_window) {
        auto environment = screen.environment();
        watch_.emplace(test::must(ChildProcess::start(
            {.program = yardstick_path("bench-frames"), .args = {x_window}, .env = std::move(environment)},
            {.err = Stdio::Null})));
        if (test::must(watch_->output().read_line(60s)) != "ready") throw std::runtime_error("no watch of the window");
    }

    /// The wall clock when the first part of the window given at `since` or later reached the server, of the part
    /// within `area` when it is given.
    double first_since(double since, std::optional<platform::Rect> area = {}) {
        for (;;) {
            const auto line = test::must(watch_->output().read_line(10s));
            if (!line) throw std::runtime_error("the window's watch ended");
            const auto parts = split(*line, " ");
            if (parts.size() != 6 || parts[0] != "drawn") continue;
            const auto at = std::stod(std::string(parts[1]));
            const platform::Rect drawn{std::stoi(std::string(parts[2])), std::stoi(std::string(parts[3])),
                                       std::stoi(std::string(parts[4])), std::stoi(std::string(parts[5]))};
            if (at < since) continue;
            if (area && (drawn.x >= area->x + area->width || area->x >= drawn.x + drawn.width ||
                         drawn.y >= area->y + area->height || area->y >= drawn.y + drawn.height))
                continue;
            return at;
        }
    }

private:
    std::optional<ChildProcess> watch_;
};

/// A script that keeps, in the page, the wall clock at the start of the first frame that shows the field that `element`
/// finds holding all the letters. That frame reaches the server after its start, and no frame of the letters does
/// before it; a clock taken once it is drawn may come after the server has it, and the lag then ran on to a later
/// frame, the caret's blink.
std::string note_drawn(std::string_view element) {
    return fmt::format(R"(window.drawnAt = 0;
        const look = () => {{
            const it = {};
            if (it && it.value.startsWith('{}')) window.drawnAt = Date.now();
            else requestAnimationFrame(look);
        }};
        requestAnimationFrame(look);)",
                       element, typed);
}

/// The program on a screen, one of its fields followed frame by frame.
class ProgramField {
public:
    ProgramField(const test::VirtualScreen& screen, std::string label)
        : screen_(screen),
          label_(std::move(label)),
          driver_(home_, {"--windows"}, screen.environment()),
          x_window_(screen.await_window("Tavik")),
          frames_(screen, x_window_) {}

    /// The lag of one typing, in milliseconds: from the last key to the first frame drawn that shows all the letters.
    /// `emptied` empties the field, in the page, before it is watched.
    double lag(std::string_view emptied) const {
        // Empty, given the focus by a click, and watched at the start of each frame.
        const auto middle = act(fmt::format(
            R"({0}
            const box = (await field('{1}')).getBoundingClientRect();
            {2}
            [box.x + box.width / 2, box.y + box.height / 2, box.x, box.y, box.width, box.height].map(Math.round)
                .join(' '))",
            emptied, label_, note_drawn(fmt::format("fieldNow('{}')", label_))));
        const auto box = split(middle, " ");
        const auto number = [&](size_t i) { return std::stoi(std::string(box.at(i))); };
        const platform::Rect area{number(2), number(3), number(4), number(5)};
        screen_.run("xdotool", {"windowactivate", "--sync", x_window_, "mousemove", "--window", x_window_,
                                std::string(box.at(0)), std::string(box.at(1)), "click", "1"});
        act(fmt::format(
            "const it = await field('{}'); await until('the focus', () => document.activeElement === it); ''", label_));
        const auto last_key = type_into(screen_, x_window_);
        // The page notes the frame itself, and is asked only once the keys have long been taken: a request that came
        // among them would run its script between them, which a person's typing never meets.
        std::this_thread::sleep_for(asked_after_typing);
        // The page's drawing picks the frame; the server's being given it ends the lag.
        const auto drawn = std::stod(act("String(await until('the typed text drawn', () => window.drawnAt))"));
        return frames_.first_since(drawn, area) - last_key;
    }

    std::string act(std::string_view script) const {
        const auto answer = driver_.request({{"eval", test::with_person_steps(script)}, {"window", "main"}});
        if (!answer) throw std::runtime_error(dump_json(answer.error()));
        return as_string(*answer).value_or("");
    }

    const test::VirtualScreen& screen() const { return screen_; }
    test::Driver& driver() { return driver_; }

private:
    const test::VirtualScreen& screen_;
    const std::string label_;
    TempHome home_;
    test::Driver driver_;
    std::string x_window_;
    mutable Frames frames_;
};

/// The program with its browser area shown, the bar's text followed frame by frame.
class Bar {
public:
    explicit Bar(const test::VirtualScreen& screen) : field_(screen, "地址栏") {
        field_.act("await click('浏览器'); await field('地址栏'); ''");
    }

    double lag() const {
        const auto lag = field_.lag(R"(const bar = await field('地址栏');
            Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(bar, '');
            bar.dispatchEvent(new Event('input', { bubbles: true }));)");
        // Escape closes the suggestions, so that the next typing starts as this one did.
        field_.screen().run("xdotool", {"key", "Escape"});
        return lag;
    }

private:
    ProgramField field_;
};

/// The program's vault with a page of credentials, its search box followed frame by frame.
class VaultSearch {
public:
    static constexpr std::string_view label = "搜索名称、账号、备注、标签";

    explicit VaultSearch(const test::VirtualScreen& screen) : field_(screen, std::string(label)) {
        for (int i = 0; i < credentials; ++i)
            field_.driver().add_credential(fmt::format("token_{:02}", i), "github_token", "ghp_0123456789abcdefghij",
                                           {{"account", fmt::format("account {}", i)}});
        // The page reads the list again when the person comes back to the window; on a busy machine it had read it
        // while the credentials were being added, and showed a part of them for good.
        field_.act(fmt::format("dispatchEvent(new Event('focus')); await see('{} 条'); ''", credentials));
    }

    /// The box emptied and the whole list back before the keys come, as the new credential's dialog has settled.
    double lag() const {
        return field_.lag(fmt::format("await type('{}', ''); await see('{} 条');", label, credentials));
    }

private:
    /// A page of the list.
    static constexpr int credentials = 20;

    ProgramField field_;
};

/// The program's vault, the name field of a new credential followed frame by frame, in a dialog just opened for each
/// typing as a person types into one.
class NewCredentialName {
public:
    explicit NewCredentialName(const test::VirtualScreen& screen) : field_(screen, "名称") {
        field_.act("await see('添加第一条凭据'); ''");
    }

    double lag() const {
        const auto lag = field_.lag("await click('添加第一条凭据'); await field('名称'); await grown('settled');");
        field_.act("await click('取消'); await until('no dialog', () => !document.querySelector('.ant-modal')); ''");
        return lag;
    }

private:
    ProgramField field_;
};

/// A bare field, kept running between typings as the program is: it prints "ready", then "shown <ms>" for each
/// typing that it shows in full.
class Entry {
public:
    Entry(const TempHome& home, const test::VirtualScreen& screen, const std::string& program, const std::string& title)
        : screen_(screen) {
        auto environment = test::isolated_environment(home);
        environment.insert(environment.end(), screen.environment().begin(), screen.environment().end());
        child_.emplace(test::must(ChildProcess::start({.program = yardstick_path(program),
                                                       .args = {std::string(typed)},
                                                       .inherit_env = false,
                                                       .env = environment},
                                                      {.err = Stdio::Null})));
        if (test::must(child_->output().read_line(60s)) != "ready") throw std::runtime_error("the entry never drew");
        x_window_ = screen.await_window(title);
        frames_.emplace(screen, x_window_);
    }

    double lag() {
        const auto last_key = type_into(screen_, x_window_);
        const auto line = test::must(child_->output().read_line(60s));
        constexpr std::string_view prefix = "shown ";
        if (!line || !line->starts_with(prefix)) throw std::runtime_error("the entry never showed the typing");
        // Its own report picks the frame; the server's being given it ends the lag.
        return frames_->first_since(std::stod(line->substr(prefix.size()))) - last_key;
    }

private:
    const test::VirtualScreen& screen_;
    std::optional<ChildProcess> child_;
    std::string x_window_;
    std::optional<Frames> frames_;
};

/// Typings of ours and of the yardstick's in turn, after a first of each, unmeasured, as a person's first keys find
/// both warm.
Rounds in_rounds(const Sizes& sizes, const std::function<double()>& ours, const std::function<double()>& theirs) {
    ours();
    theirs();
    Rounds rounds;
    for (int round = 0; round < std::max(sizes.rounds * 2, 1); ++round) rounds.add(round, ours, theirs);
    return rounds;
}

/// A field of ours, on a screen of its own (the program's windows would share a title), beside a plain input of a bare
/// page under the same keys, typed into in turns.
template <typename Field>
Figure beside_page_input(const Sizes& sizes, std::string what) {
    const TempHome home;
    const test::VirtualScreen screen(home);
    const Field field(screen);
    const TempHome input_home;
    Entry input(input_home, screen, "bench-webkit-input", "bench-input");
    Figure figure{.what = std::move(what), .unit = "ms", .goal = 2};
    const auto rounds = in_rounds(
        sizes, [&] { return field.lag(); }, [&] { return input.lag(); });
    figure.note =
        "yardstick: a plain input of a bare page of the same engine, drawn as ours are, under the same keys; each from "
        "the X server's taking the last key to the server's being given the window's first frame that shows them all, "
        "no floor";
    rounds.into(figure);
    return figure;
}

}  // namespace

std::vector<Figure> measure_address_bar(const Sizes& sizes) {
    const TempHome home;
    const test::VirtualScreen screen(home);
    const Bar bar(screen);
    const TempHome entry_home;
    Entry entry(entry_home, screen, "bench-gtk-entry", "bench-entry");
    Figure figure{.what = fmt::format("browser: the address bar's lag behind {} letters typed at a key each {} ms",
                                      typed.size(), key_delay_ms),
                  .unit = "ms",
                  .goal = 2};
    const auto rounds = in_rounds(
        sizes, [&] { return bar.lag(); }, [&] { return entry.lag(); });
    figure.note =
        "yardstick: a bare GTK entry under the same keys; each from the X server's taking the last key to the "
        "server's being given the window's first frame that shows them all, no floor";
    rounds.into(figure);
    return {figure};
}

std::vector<Figure> measure_page_fields(const Sizes& sizes) {
    return {
        beside_page_input<VaultSearch>(sizes, fmt::format("vault: the search box's lag behind {} letters typed at a "
                                                          "key each {} ms",
                                                          typed.size(), key_delay_ms)),
        beside_page_input<NewCredentialName>(
            sizes, fmt::format("vault: a new credential's name field's lag behind the same {} letters", typed.size())),
        beside_page_input<Bar>(sizes, fmt::format("browser: the address bar's lag behind the same {} letters, beside a "
                                                  "page's input",
                                                  typed.size())),
    };
}

}  // namespace tavik::bench
