// Typing fast into the browser's address bar, as a person's keys reach it on a screen, beside a bare GTK entry under
// the same keys: how far behind the last key the shown text comes.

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

/// The bench learns of xdotool's end a little after its last key, so an entry that keeps up can seem to draw before
/// it: a lag counts as at least this much, which keeps every round's ratio meaningful.
constexpr double least_lag_ms = 1;

/// Types the letters into the window that has the focus; the wall clock once the last key has gone.
double type_into(const test::VirtualScreen& screen, const std::string& x_window) {
    if (!screen.run("xdotool", {"windowactivate", "--sync", x_window}))
        throw std::runtime_error("no window to type in");
    if (!screen.run("xdotool", {"type", "--delay", std::string(key_delay_ms), std::string(typed)}))
        throw std::runtime_error("xdotool could not type");
    return test::wall_clock_ms();
}

/// The program with its browser area shown, the bar's text followed frame by frame.
class Bar {
public:
    explicit Bar(const test::VirtualScreen& screen)
        : screen_(screen),
          driver_(home_, {"--windows"}, screen.environment()),
          x_window_(screen.await_window("Tavik")) {
        act("await click('浏览器'); await field('地址栏'); ''");
    }

    /// The lag of one typing, in milliseconds: from the last key to the first frame that shows all the letters.
    double lag() const {
        // Empty, with the focus, and watched at the start of each frame, which then draws what the bar holds.
        const auto middle =
            act(fmt::format(R"(const bar = await field('地址栏');
            Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(bar, '');
            bar.dispatchEvent(new Event('input', {{ bubbles: true }}));
            {}
            const box = bar.getBoundingClientRect();
            [box.x + box.width / 2, box.y + box.height / 2].map(Math.round).join(' '))",
                            test::note_when_field("地址栏", fmt::format("it.value.startsWith('{}')", typed))));
        const auto box = split(middle, " ");
        screen_.run("xdotool", {"windowactivate", "--sync", x_window_, "mousemove", "--window", x_window_,
                                std::string(box.at(0)), std::string(box.at(1)), "click", "1"});
        act("await until('the focus', () => document.activeElement?.getAttribute('aria-label') === '地址栏'); ''");
        const auto last_key = type_into(screen_, x_window_);
        const auto shown = std::stod(act("String(await until('the typed text', () => window.shownAt))"));
        // Escape closes the suggestions, so that the next typing starts as this one did.
        screen_.run("xdotool", {"key", "Escape"});
        return std::max(shown - last_key, least_lag_ms);
    }

private:
    std::string act(std::string_view script) const {
        const auto answer = driver_.request({{"eval", test::with_person_steps(script)}, {"window", "main"}});
        if (!answer) throw std::runtime_error(dump_json(answer.error()));
        return as_string(*answer).value_or("");
    }

    const test::VirtualScreen& screen_;
    TempHome home_;
    test::Driver driver_;
    std::string x_window_;
};

/// The bare entry, kept running between typings as the program is.
class Entry {
public:
    Entry(const TempHome& home, const test::VirtualScreen& screen) : screen_(screen) {
        auto environment = test::isolated_environment(home);
        environment.insert(environment.end(), screen.environment().begin(), screen.environment().end());
        child_.emplace(test::must(ChildProcess::start({.program = yardstick_path("bench-gtk-entry"),
                                                       .args = {std::string(typed)},
                                                       .inherit_env = false,
                                                       .env = environment},
                                                      {.err = Stdio::Null})));
        if (test::must(child_->output().read_line(60s)) != "ready") throw std::runtime_error("the entry never drew");
        x_window_ = screen.await_window("bench-entry");
    }

    double lag() {
        const auto last_key = type_into(screen_, x_window_);
        const auto line = test::must(child_->output().read_line(60s));
        constexpr std::string_view prefix = "shown ";
        if (!line || !line->starts_with(prefix)) throw std::runtime_error("the entry never showed the typing");
        return std::max(std::stod(line->substr(prefix.size())) - last_key, least_lag_ms);
    }

private:
    const test::VirtualScreen& screen_;
    std::optional<ChildProcess> child_;
    std::string x_window_;
};

}  // namespace

std::vector<Figure> measure_address_bar(const Sizes& sizes) {
    const TempHome home;
    const test::VirtualScreen screen(home);
    const Bar bar(screen);
    const TempHome entry_home;
    Entry entry(entry_home, screen);
    // A first typing of each, unmeasured, as a person's first keys find both warm.
    bar.lag();
    entry.lag();
    Rounds rounds;
    for (int round = 0; round < std::max(sizes.rounds * 2, 1); ++round) {
        rounds.add(
            round, [&] { return bar.lag(); }, [&] { return entry.lag(); });
    }
    Figure figure{
        .what = fmt::format("browser: the address bar's lag behind {} letters typed at a key each {} ms", typed.size(),
                            key_delay_ms),
        .unit = "ms",
        .goal = 2,
        .note = fmt::format("yardstick: a bare GTK entry under the same keys; from xdotool's last key to "
                            "the first frame that shows them all (the page's, as it begins; the entry's, "
                            "drawn), {} ms at least; medians of {} rounds, and the median of the rounds' ratios",
                            least_lag_ms, rounds.tavik.size())};
    rounds.into(figure);
    return {figure};
}

}  // namespace tavik::bench
