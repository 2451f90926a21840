#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "browser/registry.h"
#include "browser_proxy/browser_proxy.h"
#include "commands/command_table.h"
#include "desktop/lock_flag.h"
#include "net/http_client.h"
#include "net/service_addresses.h"

namespace tavik::browser {

inline constexpr size_t max_suggestions = 6;
inline constexpr size_t max_suggest_query_chars = 120;

/// The suggestion address of an engine for an encoded query; none for a name that is no engine of ours.
std::optional<std::string> suggestion_url(const net::ServiceAddresses& services, std::string_view engine,
                                          std::string_view encoded_query);
/// Every byte but ASCII letters, digits and "-._~" as %XX.
std::string encode_suggest_query(std::string_view query);
/// The candidates of an engine's reply, in order: a list (`[query, [texts…]]`) or, for baidu, `{"g": [{"q"}…]}`.
std::vector<std::string> suggestion_candidates(std::string_view engine, const Json& reply);
/// At most six, trimmed, without the query itself and without repeats that differ only in ASCII case.
std::vector<std::string> pick_suggestions(std::string_view query, const std::vector<std::string>& candidates);

/// What the address bar offers while the user types: the chosen engine's suggestions, fetched through the window's
/// environment's own listener, so that they leave from the same exit as its pages.
class SearchSuggestions {
public:
    /// The registry tells each window's environment, whose listener the proxy service keeps.
    SearchSuggestions(TabRegistry& registry, store::Settings& settings, browser_proxy::BrowserProxyService& proxy,
                      const desktop::LockFlag& app_lock, const net::HttpClient& http,
                      const net::ServiceAddresses& services)
        : registry_(registry),
          settings_(settings),
          proxy_(proxy),
          app_lock_(app_lock),
          http_(http),
          services_(services) {}

    /// Empty whenever suggestions are off or anything after the entry checks fails.
    std::vector<std::string> suggest(const std::string& window, std::string_view query);
    void register_commands(CommandTable& table);

private:
    TabRegistry& registry_;
    store::Settings& settings_;
    browser_proxy::BrowserProxyService& proxy_;
    const desktop::LockFlag& app_lock_;
    const net::HttpClient& http_;
    const net::ServiceAddresses& services_;
};

}  // namespace tavik::browser
