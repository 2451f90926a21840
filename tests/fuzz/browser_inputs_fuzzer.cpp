// What reaches the browser from outside: a typed address, an exit's time zone answer, a page's host, a stored
// fingerprint, and the stored session, which is rebuilt into the registry.
#include "browser/fingerprint.h"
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
    if (auto saved = parse_record<browser::SavedSession>(input)) {
        auto state = browser::TabsState::initial();
        size_t windows = 0;
        browser::apply_session(state, *saved, {"work"}, [&] { return "browser-" + std::to_string(++windows); });
        for (auto& strip : state.strips) browser::normalize_groups(strip);
        (void)browser::capture_session(state);
    }
}

}  // namespace tavik::fuzzing
