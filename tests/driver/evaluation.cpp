#include "driver/evaluation.h"

#include "base/text.h"

namespace tavik::test {
namespace {

/// The pages' policy forbids `eval`, so a script runs as a function that returns its last statement. These are the
/// ways to read it so; a wrong one doesn't compile, and so runs nothing.
std::vector<std::string> readings_of(std::string_view script) {
    script = strip_end(script, "; \t\r\n");
    std::vector<std::string> bodies{fmt::format("return ({}\n)", script)};
    for (auto cut = rsplit_once(script, ";"); cut; cut = rsplit_once(cut->first, ";")) {
        bodies.push_back(fmt::format("{};\nreturn ({}\n)", cut->first, script.substr(cut->first.size() + 1)));
    }
    bodies.emplace_back(script);
    return bodies;
}

std::string reporting(std::string_view body) {
    return fmt::format(R"(
        try {{
            return JSON.stringify({{ value: await (async () => {{ {}
            }})() }});
        }} catch (error) {{
            return JSON.stringify({{ error: error instanceof Error ? String(error) : error ?? null }});
        }})",
                       body);
}

}  // namespace

Answer evaluate(platform::LinuxDesktop& desktop, const std::string& window, const std::string& script,
                std::stop_token stop) {
    Result<Json> outcome;
    for (const auto& body : readings_of(script)) {
        outcome = desktop.call_in_page(window, reporting(body), stop).and_then(parse_json);
        if (outcome || !contains(outcome.error().text, "SyntaxError")) break;
    }
    if (!outcome) return tl::unexpected(Json(outcome.error().text));
    if (has_member(*outcome, "error")) return tl::unexpected(member(*outcome, "error"));
    return member(*outcome, "value");
}

}  // namespace tavik::test
