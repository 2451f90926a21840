/*
 * Fetches search suggestions for the text typed in a browser window. The command checks the app
 * lock and the window, then suggest() checks the text and settings, builds the engine's address,
 * finds the listener of the window's environment and sends the request through it. The reply is
 * read by the engine's shape and filtered into a short list. Failures inside suggest() give an
 * empty list, while a failed check in the command goes back to the caller as an error.
 */
#include "browser/suggestions.h"

#include "base/log.h"
#include "base/text.h"
#include "browser/windows.h"

namespace tavik::browser {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::browser_suggest"};
constexpr auto suggest_timeout = std::chrono::milliseconds(2500);
/// A suggestion list is a few hundred bytes; anything much larger is not one.
constexpr size_t max_reply_bytes = 256 << 10;
constexpr std::string_view fallback_engine = "bing";

// `host` points to a member of ServiceAddresses, so the table can be constant while the addresses
// come from the object passed at run time. `path_and_query` ends where the encoded query is
// appended.
struct EngineRequest {
    std::string_view name;
    std::string net::ServiceAddresses::*host;
    std::string_view path_and_query;
};

constexpr EngineRequest engine_requests[] = {
    {"bing", &net::ServiceAddresses::suggest_bing, "/osjson.aspx?query="},
    {"google", &net::ServiceAddresses::suggest_google, "/complete/search?client=firefox&ie=utf-8&oe=utf-8&q="},
    {"duckduckgo", &net::ServiceAddresses::suggest_duckduckgo, "/ac/?type=list&q="},
    {"baidu", &net::ServiceAddresses::suggest_baidu, "/sugrec?prod=pc&wd="},
};

/// The environment's own listener, started when it isn't yet: the same one its pages go through.
Result<uint16_t> listener_for(browser_proxy::BrowserProxyService& proxy, const std::string& env) {
    std::optional<uint16_t> port;
    if (env == default_env) {
        port = proxy.local_proxies().ensure_local_proxy();
    } else if (!is_temp_env(env)) {
        // A failure to open the environment is passed on as it is; the other two ways give only an
        // empty port, which becomes the error below.
        port = TRY(proxy.open_environment(env));
    } else {
        port = proxy.local_proxies().start_env_proxy(env);
    }
    if (!port) return custom_error("本环境的本地代理没能启动");
    return *port;
}

}  // namespace

std::string encode_suggest_query(std::string_view query) {
    std::string encoded;
    for (const char c : query) {
        if (is_ascii_alnum(c) || contains("-._~", c)) {
            encoded += c;
        } else {
            // The cast keeps bytes above 7F from being formatted as negative numbers where char is
            // signed. A space becomes %20, and "é" in UTF-8 becomes %C3%A9.
            encoded += fmt::format("%{:02X}", static_cast<unsigned char>(c));
        }
    }
    return encoded;
}

std::optional<std::string> suggestion_url(const net::ServiceAddresses& services, std::string_view engine,
                                          std::string_view encoded_query) {
    for (const auto& request : engine_requests) {
        if (request.name == engine) {
            // The query is joined as it stands, so it must be encoded already: a raw "&" would end
            // the parameter.
            return fmt::format("{}{}{}", services.*request.host, request.path_and_query, encoded_query);
        }
    }
    return std::nullopt;
}

std::vector<std::string> suggestion_candidates(std::string_view engine, const Json& reply) {
    std::vector<std::string> candidates;
    if (engine == "baidu") {
        // The reply comes from outside, so its shape is checked before it is read. A wrong shape
        // gives an empty list.
        if (!reply.is_object() || !reply.contains("g") || !reply["g"].is_array()) return candidates;
        for (const auto& item : reply["g"]) {
            if (item.is_object() && item.contains("q") && item["q"].is_string()) candidates.push_back(item["q"]);
        }
        return candidates;
    }
    if (!reply.is_array() || reply.size() < 2 || !reply[1].is_array()) return candidates;
    for (const auto& item : reply[1]) {
        // Items that are not text are skipped and the rest kept: ["wea", ["weather", 5]] gives
        // only "weather".
        if (item.is_string()) candidates.push_back(item);
    }
    return candidates;
}

std::vector<std::string> pick_suggestions(std::string_view query, const std::vector<std::string>& candidates) {
    const auto lowered_query = to_lower(query);
    std::vector<std::string> picked;
    for (const auto& candidate : candidates) {
        const auto text = trim(candidate);
        // For the query "Cat", the candidates " cat ", "cats", "CATS" and "cat food" leave "cats"
        // and "cat food". The first spelling of a repeat wins, and the engine's order is kept.
        if (text.empty() || to_lower(text) == lowered_query) continue;
        const bool repeated = std::ranges::any_of(
            picked, [&](const std::string& taken) { return equals_ignoring_ascii_case(taken, text); });
        if (repeated) continue;
        picked.emplace_back(text);
        if (picked.size() == max_suggestions) break;
    }
    return picked;
}

std::vector<std::string> SearchSuggestions::suggest(const std::string& window, std::string_view typed) {
    const auto query = trim(typed);
    // Text with "://" in it is an address rather than a search, so it is not sent to the engine.
    if (query.empty() || char_count(query) > max_suggest_query_chars || contains(query, "://")) return {};
    // Suggestions are sent only when the setting is exactly "true"; an absent one means off.
    if (settings_.get_or("browser.search_suggest", "") != "true") return {};
    auto engine = std::string(trim(settings_.get_or("browser.search_engine", "")));
    // Only a blank setting falls back. An unknown engine name gets no address below and so no
    // suggestions, before any listener is started.
    if (engine.empty()) engine = fallback_engine;
    const auto url = suggestion_url(services_, engine, encode_suggest_query(query));
    if (!url) return {};

    // The registry is locked for this statement only, so starting the listener and waiting for the
    // reply do not hold up other users of the tabs.
    const auto env = registry_.lock()->window_env(window);
    const auto port = listener_for(proxy_, env);
    if (!port) {
        logger.debug("[suggest] 环境 {} 的代理不可用，不发联想: {}", env, port.error().text);
        // There is no direct request instead, since it would leave by another exit than the
        // window's pages.
        return {};
    }
    auto proxy = net::Url::parse(fmt::format("http://127.0.0.1:{}", *port));
    if (!proxy) return {};
    const auto answer = http_.send({.url = *url,
                                    .timeout = suggest_timeout,
                                    .proxy = net::ProxyChoice::through(std::move(*proxy)),
                                    .max_body_bytes = max_reply_bytes});
    if (!answer) {
        logger.debug("[suggest] 联想请求失败: {}", answer.error().text);
        return {};
    }
    if (!answer->ok()) {
        logger.debug("[suggest] 联想接口返回 HTTP {}", answer->status);
        return {};
    }
    const auto reply = parse_json(to_utf8_lossy(answer->body));
    if (!reply) return {};
    return pick_suggestions(query, suggestion_candidates(engine, *reply));
}

void SearchSuggestions::register_commands(CommandTable& table) {
    table.async("browser_search_suggest", {"query"},
                [this](const std::string& query, CallingWindow caller) -> Result<std::vector<std::string>> {
                    // Both checks come before suggest(), so a locked app sends nothing of what was
                    // typed.
                    TRY(app_lock_.require_app_unlocked());
                    const auto window = TRY(check_browser_window_label(caller));
                    return suggest(window, query);
                });
}

}  // namespace tavik::browser
