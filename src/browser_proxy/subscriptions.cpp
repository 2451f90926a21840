/*
 * Manages subscribed rule lists: validates them, downloads and decodes them, and keeps them in the
 * router and the store. The router holds the live entries, while the store has one value with the
 * records and a separate body for each id. Edits run inside the router's edit call, and what
 * follows writes the records and signals that the rules changed. A refresh downloads outside that
 * call, so it looks the entry up again before it installs the result. A scheduled round refreshes
 * the lists that are due.
 */
#include "browser_proxy/subscriptions.h"

#include "base/encoding.h"
#include "base/log.h"
#include "base/random.h"
#include "base/text.h"

namespace tavik::browser_proxy {
namespace {

constexpr Logger logger{"tavik_lib::services::browser_proxy::subscription"};
constexpr size_t max_name_chars = 60;
constexpr size_t max_url_bytes = 2'000;
constexpr size_t max_list_bytes = 8 * 1024 * 1024;
// Shorter text is left as it is, since a brief word made of letters could pass for base64.
constexpr size_t min_base64_chars = 16;
constexpr auto download_timeout = 30s;
constexpr auto first_round = 90s;
constexpr auto round_pause = 1'800s;
// Longer than the pause between rounds, so a failed list sits out a round: one that failed 1,800
// seconds ago is skipped, one that failed 3,600 seconds ago is tried again.
constexpr int64_t retry_after_seconds = 3'600;
constexpr int64_t fresh_for_seconds = 86'400;

struct ValidInput {
    std::string name;
    std::string url;
};

// Cheap checks run before the URL is parsed, and the first failure is the one reported. The result
// holds the parsed URL's own spelling, so the duplicate checks compare addresses in one form.
Result<ValidInput> validate_subscription_input(const SubscriptionInput& input) {
    auto name = trim(input.name);
    if (name.empty()) return invalid_input.direct("请填写订阅名称");
    // Counts characters, not bytes: 60 Chinese characters fit although they take 180 bytes in
    // UTF-8.
    if (char_count(name) > max_name_chars) return invalid_input.direct("订阅名称不能超过 {} 个字", max_name_chars);
    auto address = trim(input.url);
    if (address.empty()) return invalid_input.direct("请填写订阅网址");
    if (address.size() > max_url_bytes) return invalid_input.direct("订阅网址太长");
    auto url = net::Url::parse(address);
    if (!url) return invalid_input.direct("订阅网址无效：{}", url.error().text);
    if (!is_one_of(url->scheme(), {"http", "https"}) || url->host().empty()) {
        return invalid_input.direct("订阅网址需要是 http:// 或 https:// 开头的完整地址");
    }
    return ValidInput{std::string(name), url->href()};
}

Failure gone(const std::string& id) {
    return not_found("订阅 {} 不存在", id);
}

// The pointer leads into the vector, so it holds only until entries are added or removed. It is
// null when no entry has the id.
SubscriptionEntry* find_entry(std::vector<SubscriptionEntry>& entries, const std::string& id) {
    auto found = std::ranges::find(entries, id, [](const SubscriptionEntry& entry) { return entry.record.id; });
    return found == entries.end() ? nullptr : &*found;
}

// Accepts the standard and the URL-safe alphabet together; decode_rule_list then finds out which
// one decodes.
bool is_base64_text(std::string_view text) {
    return text.size() >= min_base64_chars && made_of_alnum(text, "+/=-_");
}

// Maps the URL-safe characters to the standard ones and restores the padding that such text often
// lacks: 22 characters get two equals signs, 23 get one. Takes its own copy because it edits the
// text.
std::optional<std::string> url_safe_base64_decode(std::string text) {
    std::ranges::replace(text, '-', '+');
    std::ranges::replace(text, '_', '/');
    while (text.size() % 4 != 0) text += '=';
    auto decoded = base64_decode(text);
    return decoded ? std::optional(std::move(*decoded)) : std::nullopt;
}

/// What a refresh tells of a failed download, without the secrets of the list's link.
std::string transfer_failure(const net::HttpError& error, const Quoter& link) {
    switch (error.kind) {
        case net::HttpError::Kind::Timeout:
            return "超时";
        case net::HttpError::Kind::Connect:
            return "连不上服务器";
        case net::HttpError::Kind::TooLarge:
            return fmt::format("内容超过 {} MB，不像是规则列表", max_list_bytes / (1024 * 1024));
        default:
            // Only this branch passes on text from the HTTP layer, which may quote the link, so
            // only it needs masking.
            return link.mask(error.text);
    }
}

/// Names are resolved by the proxy, as they would be for the browser.
net::Url remotely_resolving(const net::Url& upstream) {
    // Only the scheme changes: the text after "socks5", starting at the colon, is put behind
    // "socks5h". Other schemes, and a result that doesn't parse, give the upstream as it was.
    if (upstream.scheme() != "socks5") return upstream;
    return net::Url::parse("socks5h" + upstream.href().substr(upstream.scheme().size())).value_or(upstream);
}

}  // namespace

// Built from the id alone, so the key stays the same when a subscription's URL changes; update
// must therefore remove the old body itself.
std::string subscription_body_key(std::string_view id) {
    return fmt::format("browser_proxy.sub.{}.body", id);
}

// Returns the list as plain text, whether it came plain or in base64. The header check comes first
// so that plain lists skip the decoding. Text that fails to decode is returned trimmed, and the
// caller judges whether it holds rules.
std::string decode_rule_list(std::string_view body) {
    auto text = trim(without_byte_order_mark(body));
    if (text.starts_with("[AutoProxy")) return std::string(text);
    std::string packed;
    // Base64 bodies are often wrapped into lines, so white space is dropped before the test. A
    // plain list normally stays plain, as a line like ||example.com has characters outside the
    // alphabet.
    for (char c : text) {
        if (!is_white_space(static_cast<unsigned char>(c))) packed += c;
    }
    if (is_base64_text(packed)) {
        auto decoded = base64_decode(packed);
        auto plain = decoded ? std::optional(std::move(*decoded)) : url_safe_base64_decode(packed);
        if (plain) return std::string(without_byte_order_mark(to_utf8_lossy(*plain)));
    }
    return std::string(text);
}

Subscriptions::Subscriptions(ProxyRouter& router, store::Settings& settings, const net::HttpClient& http,
                             const Clock& clock)
    : router_(router), settings_(settings), http_(http), clock_(clock) {}

void Subscriptions::load() {
    std::vector<ProxySubscription> records;
    auto stored = settings_.get(subscriptions_key);
    if (!stored) {
        logger.warn("[browser-proxy] 读取订阅清单失败: {}", stored.error());
    } else if (*stored) {
        auto decoded = parse_record<std::vector<ProxySubscription>>(**stored);
        if (decoded) {
            records = std::move(*decoded);
        } else {
            logger.warn("[browser-proxy] 订阅清单解析失败，按没有订阅处理: {}", decoded.error());
        }
    }
    std::vector<SubscriptionEntry> entries;
    for (auto& record : records) {
        auto body = settings_.get(subscription_body_key(record.id));
        // A body that is absent or can't be read gives an empty list, so the subscription stays
        // visible and can be refreshed.
        auto list = body && *body ? parse_autoproxy_text(**body) : AutoProxyList{};
        entries.push_back({std::move(record), std::make_shared<const AutoProxyList>(std::move(list))});
    }
    router_.install_subscriptions(std::move(entries));
}

void Subscriptions::start(Scheduler& scheduler) {
    // The task captures this, so the object must outlive the scheduled rounds.
    scheduler.every(first_round, round_pause, [this](std::stop_token stop) { refresh_due(stop); });
}

std::vector<ProxySubscription> Subscriptions::list() const {
    std::vector<ProxySubscription> records;
    for (auto& entry : router_.subscriptions()) records.push_back(std::move(entry.record));
    return records;
}

// The limit and the duplicate check run inside the edit, against the very entries that are
// changed. The new entry starts with an empty list and no times, so a round finds it due if it is
// enabled and updates automatically.
Result<ProxySubscription> Subscriptions::add(const SubscriptionInput& input) {
    auto valid = TRY(validate_subscription_input(input));
    ProxySubscription record{.id = new_uuid(),
                             .name = valid.name,
                             .url = valid.url,
                             .action = input.action,
                             .enabled = input.enabled,
                             .auto_update = input.auto_update};
    TRY(router_.edit_subscriptions([&](std::vector<SubscriptionEntry>& entries) -> Status {
        if (entries.size() >= max_subscriptions) return invalid_input.direct("最多订阅 {} 份", max_subscriptions);
        for (const auto& entry : entries) {
            if (entry.record.url == record.url) return invalid_input.direct("已经订阅过这个网址了");
        }
        entries.push_back({record, std::make_shared<const AutoProxyList>()});
        return {};
    }));
    TRY(persist());
    return record;
}

Result<ProxySubscription> Subscriptions::update(const std::string& id, const SubscriptionInput& input) {
    auto valid = TRY(validate_subscription_input(input));
    ProxySubscription updated;
    bool url_changed = false;
    TRY(router_.edit_subscriptions([&](std::vector<SubscriptionEntry>& entries) -> Status {
        for (const auto& entry : entries) {
            // The entry's own id is left out, so saving it with an unchanged URL is not a
            // duplicate.
            if (entry.record.id != id && entry.record.url == valid.url) {
                return invalid_input.direct("已经订阅过这个网址了");
            }
        }
        auto* entry = find_entry(entries, id);
        if (!entry) return gone(id);
        auto& record = entry->record;
        record.name = valid.name;
        record.action = input.action;
        record.enabled = input.enabled;
        record.auto_update = input.auto_update;
        if (record.url != valid.url) {
            url_changed = true;
            // The times, the last error and the counts describe the old address, so the record is
            // rebuilt from the user's fields alone. The temporary is complete before the
            // assignment, which makes it sound to read from record here.
            record = {.id = record.id,
                      .name = record.name,
                      .url = valid.url,
                      .action = record.action,
                      .enabled = record.enabled,
                      .auto_update = record.auto_update};
            entry->list = std::make_shared<const AutoProxyList>();
        }
        updated = record;
        return {};
    }));
    // Without this, the next load would pair the old address's rules with the new one.
    if (url_changed) TRY(settings_.remove(subscription_body_key(id)));
    TRY(persist());
    return updated;
}

Status Subscriptions::remove(const std::string& id) {
    TRY(router_.edit_subscriptions([&](std::vector<SubscriptionEntry>& entries) -> Status {
        // Erasing nothing means the id is unknown, and the early return then leaves the store
        // untouched.
        if (std::erase_if(entries, [&](const SubscriptionEntry& entry) { return entry.record.id == id; }) == 0) {
            return gone(id);
        }
        return {};
    }));
    TRY(settings_.remove(subscription_body_key(id)));
    return persist();
}

// Tries the upstream proxy first, if there is one, and then the application's own outbound
// settings. Each failed attempt adds its reason, so a timeout on the first way and HTTP 404 on the
// second are both in the final message.
Result<std::string> Subscriptions::download(const std::string& url, std::stop_token stop) const {
    std::vector<std::string> failures;
    const SecretsQuoter link(link_secrets(url));
    auto attempt = [&](net::ProxyChoice proxy, std::string_view prefix) -> std::optional<std::string> {
        auto response = http_.send({.url = url,
                                    .timeout = download_timeout,
                                    .stop = stop,
                                    .proxy = std::move(proxy),
                                    .max_body_bytes = max_list_bytes});
        if (!response) {
            failures.push_back(fmt::format("{}{}", prefix, transfer_failure(response.error(), link)));
        } else if (!response->ok()) {
            failures.push_back(fmt::format("{}服务器返回 HTTP {}", prefix, response->status));
        } else {
            return to_utf8_lossy(response->body);
        }
        return std::nullopt;
    };
    if (auto upstream = router_.resolve_upstream()) {
        if (auto body = attempt(net::ProxyChoice::through(remotely_resolving(*upstream)), "经代理下载失败：")) {
            return std::move(*body);
        }
    }
    // A stop during the first attempt must not begin a second one, which could take another 30
    // seconds.
    if (stop.stop_requested()) return cancelled();
    if (auto body = attempt(net::ProxyChoice::application(), "按通用出站设置下载失败：")) return std::move(*body);
    return custom_error("{}", join(failures, "；"));
}

// Works from the URL as it was at the start and gives it to both later edits, so that neither
// touches an entry whose address has changed meanwhile.
Result<ProxySubscription> Subscriptions::refresh(const std::string& id, std::stop_token stop) {
    std::optional<std::string> url;
    for (const auto& entry : router_.subscriptions()) {
        if (entry.record.id == id) url = entry.record.url;
    }
    if (!url) return gone(id);

    auto fetched = download(*url, stop).and_then([](std::string body) -> Result<std::pair<std::string, AutoProxyList>> {
        auto text = decode_rule_list(body);
        // Login and error pages often arrive with a success status, so the first character is
        // checked to give a clearer message than "no rules".
        if (text.starts_with('<') || text.starts_with('{')) {
            return custom_error("返回的是网页或 JSON，不是规则列表：网址写错了，或者被登录页 / 拦截页挡住了");
        }
        auto list = parse_autoproxy_text(text);
        if (list.empty()) {
            return custom_error("没有识别到任何规则：这个网址返回的可能不是 AutoProxy / GFWList 格式");
        }
        return std::pair(std::move(text), std::move(list));
    });
    if (!fetched) {
        // A cancelled download is not noted as a failure, so the list remains due and isn't held
        // back for an hour.
        if (!stop.stop_requested()) TRY(note_failure(id, *url, fetched.error().text));
        return tl::unexpected(fetched.error());
    }

    auto& [text, list] = *fetched;
    const auto now = clock_.unix_seconds();
    ProxySubscription updated;
    // Parsing is finished before the edit, which then only swaps a shared pointer and copies the
    // counts.
    auto compiled = std::make_shared<const AutoProxyList>(std::move(list));
    TRY(router_.edit_subscriptions([&](std::vector<SubscriptionEntry>& entries) -> Status {
        auto* entry = find_entry(entries, id);
        // The subscription may have been removed or pointed elsewhere during the download; its
        // result would then be wrong for the entry.
        if (!entry || entry->record.url != *url) {
            return not_found("订阅在更新期间被删除或改了网址，这次下载的内容已丢弃");
        }
        auto& record = entry->record;
        record.last_updated = record.last_attempt = now;
        record.last_error = std::nullopt;
        record.rule_count = compiled->rule_count;
        record.exception_count = compiled->exception_count;
        entry->list = compiled;
        updated = record;
        return {};
    }));
    // The body is stored before the records, so a stored record doesn't claim an update whose
    // rules failed to be written.
    TRY(settings_.set(subscription_body_key(id), text));
    TRY(persist());
    return updated;
}

// Leaves last_updated and the list alone, so the rules from the last good download stay in force.
// An entry that is gone or has another URL counts as success, with nothing written.
Status Subscriptions::note_failure(const std::string& id, const std::string& url, const std::string& message) {
    const auto now = clock_.unix_seconds();
    bool noted = false;
    TRY(router_.edit_subscriptions([&](std::vector<SubscriptionEntry>& entries) -> Status {
        auto* entry = find_entry(entries, id);
        if (!entry || entry->record.url != url) return {};
        entry->record.last_attempt = now;
        entry->record.last_error = message;
        noted = true;
        return {};
    }));
    // The rules did not change, so the local proxies are not told.
    return noted ? write_records() : Status{};
}

void Subscriptions::refresh_due(std::stop_token stop) {
    const auto now = clock_.unix_seconds();
    std::vector<std::string> due;
    // Ids are collected first because refresh edits the entries. A list updated 20 hours ago
    // (72,000 seconds) is still fresh, and one without times is due at once.
    for (const auto& [record, list] : router_.subscriptions()) {
        if (!record.enabled || !record.auto_update) continue;
        if (record.last_attempt && now - *record.last_attempt < retry_after_seconds) continue;
        if (record.last_updated && now - *record.last_updated < fresh_for_seconds) continue;
        due.push_back(record.id);
    }
    for (const auto& id : due) {
        if (stop.stop_requested()) return;
        auto refreshed = refresh(id, stop);
        if (refreshed) {
            logger.info("[browser-proxy] 订阅「{}」已更新：{} 条规则、{} 条例外", refreshed->name,
                        refreshed->rule_count, refreshed->exception_count);
        } else {
            logger.warn("[browser-proxy] 订阅自动更新失败（下次最早 1 小时后重试）: {}", refreshed.error().text);
        }
    }
}

// Writes the router's current records rather than a caller's copy, so the stored value reflects
// edits made up to this point.
Status Subscriptions::write_records() {
    return settings_.set(subscriptions_key, dump_record(list()));
}

Status Subscriptions::persist() {
    TRY(write_records());
    // Signalled only after the write succeeds.
    router_.rules_changed.emit();
    return {};
}

}  // namespace tavik::browser_proxy
