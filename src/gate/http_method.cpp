/*
 * Works out which method a request may have on the server. The override headers of the request and
 * of its call are collected first and the sent method last, and then the method with the highest
 * rank is chosen.
 */
#include "gate/http_method.h"

#include <algorithm>

#include "base/text.h"
#include "gate/arguments.h"

namespace tavik::gate {
namespace {

constexpr std::string_view override_headers[] = {"x-http-method-override", "x-http-method", "x-method-override"};

void collect_overrides(const Json& headers, std::vector<std::string>& methods) {
    if (!headers.is_object()) return;
    for (const auto& [name, value] : headers.items()) {
        if (!is_one_of(ascii_lower(trim(name)), override_headers)) continue;
        if (const auto method = non_blank(as_string(value))) methods.push_back(to_upper(*method));
    }
}

}  // namespace

bool is_read_only_method(std::string_view method) {
    return method == "GET" || method == "HEAD";
}

EffectiveMethod effective_http_method(const Json& request, const Json& shared_headers) {
    std::vector<std::string> methods;
    collect_overrides(member(request, "extra_headers"), methods);
    collect_overrides(shared_headers, methods);
    methods.push_back(to_upper(json_arg_str_or(request, "method", "GET")));

    // An override that no server would follow must not hide the method that is sent.
    const auto rank = [](const std::string& method) {
        // A POST with an override of DELETE yields DELETE, and a DELETE with an override of GET
        // stays DELETE; both are ambiguous. An unknown method ranks above GET but below the known
        // writing ones. Among equals the first wins, so an override of PUT on a POST yields PUT.
        if (method == "DELETE") return 3;
        if (is_one_of(method, {"POST", "PUT", "PATCH"})) return 2;
        return is_read_only_method(method) ? 0 : 1;
    };
    return {.name = *std::ranges::max_element(methods, {}, rank),
            .ambiguous = std::ranges::count(methods, methods.back()) != std::ssize(methods)};
}

}  // namespace tavik::gate
