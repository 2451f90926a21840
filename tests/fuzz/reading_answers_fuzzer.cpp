// What the reader's neighbours read from outside: a search engine's suggestion reply, a model's translated texts,
// and the user's mimeapps.list that the default-browser registration edits.
#include "base/json.h"
#include "base/text.h"
#include "browser/reading/reading.h"
#include "browser/suggestions.h"
#include "fuzz.h"
#include "platform/linux/xdg_default_browser.h"

namespace tavik::fuzzing {

void fuzz(std::string_view input) {
    if (const auto reply = parse_json(input)) {
        for (const auto* engine : {"bing", "baidu"}) {
            (void)browser::pick_suggestions(input.substr(0, 8), browser::suggestion_candidates(engine, *reply));
        }
    }
    (void)browser::translated_segments({.content = Json::array({{{"type", "text"}, {"text", std::string(input)}}})});
    (void)browser::with_unquoted_tags({std::string(input)});
    if (!is_utf8(input)) return;
    if (const auto added = platform::mimeapps_with_default(input, "a.desktop")) {
        // What we wrote reads back, and taking ours out again leaves no trace of it as the default.
        if (platform::mimeapps_default(*added, "x-scheme-handler/https") != "a.desktop") __builtin_trap();
        const auto removed = platform::mimeapps_without(*added, "a.desktop");
        if (!removed || platform::mimeapps_default(*removed, "x-scheme-handler/https") == "a.desktop") __builtin_trap();
    }
}

}  // namespace tavik::fuzzing
