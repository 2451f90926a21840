// What reaches the browser from outside: a typed address, an exit's time zone answer, a page's host, a stored
// fingerprint, and the stored session, which is rebuilt into the registry; an exit's country, a user agent and the
// fingerprint that the settings form sends, which the preview is made of.
#include "browser/fingerprint.h"
#include "browser/identity.h"
#include "browser/pages.h"
#include "browser/session.h"
#include "browser/tabs.h"
#include "fuzz.h"

namespace tavik::fuzzing {

void fuzz(std::string_view input) {
    (void)browser::address_for_typed(input, "bing");
    (void)browser::exit_time_zone_name(input);
    (void)browser::is_probeable_host(input);
    (void)browser::read_fingerprint_column(input);
    (void)browser::find_exit_country(input);
    (void)browser::fp_chrome_version(input);
    const std::string text(input);
    if (auto fingerprint = parse_json(input)) {
        if (auto preset = browser::check_fingerprint_preset(*fingerprint)) {
            (void)browser::preview_fingerprint(*preset, text, {text, text}, text, "engine");
        }
    }
    if (auto saved = parse_record<browser::SavedSession>(input)) {
        auto state = browser::TabsState::initial();
        size_t windows = 0;
        browser::apply_session(state, *saved, {"work"}, [&] { return "browser-" + std::to_string(++windows); });
        for (auto& strip : state.strips) browser::normalize_groups(strip);
        (void)browser::capture_session(state);
    }
}

}  // namespace tavik::fuzzing
