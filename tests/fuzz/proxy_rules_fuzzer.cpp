// Rule lists downloaded from their subscriptions, imported switcher files and rules typed by the user.
#include "browser_proxy/autoproxy_list.h"
#include "browser_proxy/rule_condition.h"
#include "browser_proxy/switcher_rules.h"
#include "fuzz.h"

namespace tavik::fuzzing {

void fuzz(std::string_view input) {
    const auto list = browser_proxy::parse_autoproxy_text(input);
    (void)browser_proxy::rule_set_match(list.rules, "www.example.com", "https://www.example.com/a?b");
    (void)browser_proxy::rule_set_match(list.exceptions, "example.com", "http://example.com/");
    (void)browser_proxy::parse_switcher_rules(input);
    (void)browser_proxy::decode_omega_backup_text(input);
    const auto end = input.find('\n');
    (void)browser_proxy::parse_rule_condition(input.substr(0, end));
}

}  // namespace tavik::fuzzing
