// What servers answer the browser proxy: downloaded rule lists, and the exit probe's trace and IP information.
#include "browser_proxy/exit_probe.h"
#include "browser_proxy/subscriptions.h"
#include "fuzz.h"

namespace tavik::fuzzing {

void fuzz(std::string_view input) {
    const auto list = browser_proxy::parse_autoproxy_text(browser_proxy::decode_rule_list(input));
    (void)browser_proxy::rule_set_match(list.rules, "www.example.com", "https://www.example.com/");
    if (auto location = browser_proxy::parse_cdn_trace(input, 1)) browser_proxy::add_ip_info(*location, input);
}

}  // namespace tavik::fuzzing
