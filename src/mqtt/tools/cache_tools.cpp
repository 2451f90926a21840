#include "mqtt/tools/cache_tools.h"

#include <set>

#include "base/text.h"
#include "gate/schema.h"
#include "mqtt/topics.h"

namespace tavik::mqtt {
namespace {

using namespace gate;

constexpr int64_t default_history_hours = 24;
constexpr int64_t longest_history_hours = 8760;
constexpr int64_t default_history_rows = 50;
constexpr int64_t most_history_rows = 200;
constexpr int64_t default_stale_minutes = 10;
constexpr int64_t default_latest_rows = 100;
constexpr uint64_t most_latest_rows = 500;
constexpr int64_t seconds_per_hour = 3600;

/// Credentials that the calling token can see; none when it sees every one.
Result<std::optional<std::set<std::string>>> visible_ids(const MqttTools& tools, const ExecContext& call) {
    if (!call.access.visible_credentials) return std::nullopt;
    std::set<std::string> ids;
    for (const auto& credential : TRY(tools.rows.list()))
        if (call.access.can_see(credential.name)) ids.insert(credential.id);
    return ids;
}

/// The aliases of the brokers that the token may see: of another broker, not even a pattern shows.
Result<std::vector<MqttTopicAlias>> visible_aliases(const MqttTools& tools, const ExecContext& call) {
    auto aliases = TRY(tools.cache.aliases());
    if (const auto visible = TRY(visible_ids(tools, call)))
        std::erase_if(aliases, [&](const MqttTopicAlias& alias) { return !visible->contains(alias.credential_id); });
    return aliases;
}

/// The broker that the call reads: the named one, or the only one the token can see; none when there is no such.
Result<std::optional<std::string>> resolve_broker(const MqttTools& tools, const ExecContext& call,
                                                  const std::optional<std::string>& credential_name) {
    if (const auto name = non_blank(credential_name)) {
        const auto row = TRY(tools.rows.by_name(*name));
        if (!row || !call.access.can_see(row->name)) return not_found("未找到凭据 {}", *name);
        return row->id;
    }
    std::optional<std::string> only;
    for (const auto& credential : TRY(tools.rows.list())) {
        if (credential.kind != vault::CredentialKind::MqttBroker || !call.access.can_see(credential.name)) continue;
        if (only) return std::nullopt;
        only = credential.id;
    }
    return only;
}

/// Without white space, in lower case: how a query and a name are compared.
std::u32string normalize_device_text(std::string_view text) {
    std::u32string normal;
    for (const auto c : to_code_points(to_lower(text)))
        if (!is_white_space(c)) normal.push_back(c);
    return normal;
}

/// The needle's characters appear in the haystack in this order, not necessarily side by side.
bool chars_in_order(std::u32string_view needle, std::u32string_view haystack) {
    if (needle.empty()) return false;
    size_t at = 0;
    for (const auto c : haystack)
        if (at < needle.size() && needle[at] == c) ++at;
    return at == needle.size();
}

bool either_holds(std::u32string_view name, std::u32string_view query) {
    return !name.empty() && (name.find(query) != std::u32string_view::npos ||
                             query.find(name) != std::u32string_view::npos || chars_in_order(name, query));
}

int match_score(const MqttTopicAlias& alias, std::u32string_view query) {
    const auto name = normalize_device_text(alias.alias);
    const auto group = normalize_device_text(alias.device_group.value_or(""));
    if (name == query) return 4;
    if (either_holds(name, query)) return 3;
    if (!group.empty() && either_holds(group + name, query)) return 2;
    if (normalize_device_text(alias.topic_pattern).find(query) != std::u32string::npos) return 1;
    return 0;
}

std::string age(int64_t seconds) {
    if (seconds < 60) return fmt::format("{} 秒前", std::max<int64_t>(seconds, 0));
    if (seconds < seconds_per_hour) return fmt::format("{} 分钟前", seconds / 60);
    if (seconds < seconds_per_day) return fmt::format("{} 小时前", seconds / seconds_per_hour);
    return fmt::format("{} 天前", seconds / seconds_per_day);
}

/// The topic, with the alias that names it in front.
std::string named_topic(const std::vector<MqttTopicAlias>& aliases, const MqttLatest& row, bool with_unit) {
    const auto* alias = find_topic_alias(aliases, row.credential_id, row.topic);
    if (!alias) return row.topic;
    const auto unit = with_unit ? non_blank(alias->unit) : std::nullopt;
    const auto name = unit ? fmt::format("{}（{}）", alias->alias, *alias->unit) : alias->alias;
    return fmt::format("{} [{}]", name, row.topic);
}

/// The stored text, or what the payload was when none is stored.
std::string stored_payload(const MqttLatest& row, std::string_view long_text_note) {
    if (row.payload) return *row.payload;
    if (row.is_binary) return fmt::format("(二进制 {} 字节)", row.payload_bytes);
    return fmt::format("(超长文本 {} 字节{})", row.payload_bytes, long_text_note);
}

std::string format_latest_entry(const MqttLatest& row, int64_t now, const std::vector<MqttTopicAlias>& aliases) {
    return fmt::format("{} = {} · {}{}", named_topic(aliases, row, true), stored_payload(row, "，未存正文"),
                       age(now - row.received_at), row.retain ? " · retain" : "");
}

/// Newest first, each row once, at most `limit`.
Result<std::vector<MqttMessage>> history_for_filters(const Cache& cache, const std::string& credential_id,
                                                     const std::vector<std::string>& filters, int64_t since,
                                                     int64_t limit) {
    std::vector<MqttMessage> rows;
    std::set<int64_t> seen;
    for (const auto& filter : filters) {
        for (auto& row : TRY(cache.history(credential_id, filter, since, limit)))
            if (seen.insert(row.id).second) rows.push_back(std::move(row));
    }
    std::ranges::stable_sort(rows, std::greater{}, &MqttMessage::received_at);
    if (std::ssize(rows) > limit) rows.resize(static_cast<size_t>(limit));
    return rows;
}

std::string history_line(const MqttMessage& row, const std::vector<MqttTopicAlias>& aliases) {
    return fmt::format("{} [{}] {}", format_unix_time(row.received_at), named_topic(aliases, row, false),
                       stored_payload(row, ""));
}

struct HistoryArgs {
    std::string topic_filter;
    std::optional<std::string> credential_name;
    std::optional<int64_t> hours;
    std::optional<int64_t> limit;
};
TAVIK_RECORD(HistoryArgs, topic_filter, credential_name, hours, limit)

Result<ToolOutput> history(const MqttTools& tools, ExecContext& call, const HistoryArgs& args) {
    const std::string filter(trim(args.topic_filter));
    if (filter.empty()) return invalid_input("topic_filter 不能为空");
    const auto broker = TRY(resolve_broker(tools, call, args.credential_name));
    if (!broker) return not_found("未配置任何 MQTT Broker 订阅");
    const auto hours = std::clamp<int64_t>(args.hours.value_or(default_history_hours), 1, longest_history_hours);
    const auto since = tools.clock.unix_seconds() - hours * seconds_per_hour;
    const auto limit = std::clamp<int64_t>(args.limit.value_or(default_history_rows), 1, most_history_rows);
    const auto aliases = TRY(visible_aliases(tools, call));

    auto rows = TRY(history_for_filters(tools.cache, *broker, {filter}, since, limit));
    if (rows.empty()) {
        std::vector<std::string> patterns;
        for (const auto& alias : match_devices_by_query(aliases, filter)) patterns.push_back(alias.topic_pattern);
        if (!patterns.empty()) rows = TRY(history_for_filters(tools.cache, *broker, patterns, since, limit));
    }

    const auto hours_shown = args.hours.value_or(default_history_hours);
    std::string text;
    if (rows.empty()) {
        text = fmt::format("{} 在最近 {} 小时内没有历史记录（也可能该订阅没开「留历史」）。", filter, hours_shown);
    } else {
        std::vector<std::string> lines{fmt::format(
            "{} · 命中 {} 条{}：", filter, rows.size(),
            std::ssize(rows) >= limit ? "（已达 limit 上限，更早的未显示；可调大 limit 或缩短 hours）" : "")};
        for (const auto& row : rows) lines.push_back(history_line(row, aliases));
        text = join(lines, "\n");
    }
    return ToolOutput{.text = std::move(text),
                      .summary = fmt::format("mqtt_history(filter={} hours={} limit={})", filter, hours_shown, limit)};
}

struct DeviceStatusArgs {
    std::string topic;
    std::optional<std::string> credential_name;
};
TAVIK_RECORD(DeviceStatusArgs, topic, credential_name)

/// The latest values of the rows that the matched aliases cover, each topic once.
std::vector<const MqttLatest*> covered_rows(const std::vector<MqttTopicAlias>& matches,
                                            const std::vector<MqttLatest>& rows) {
    std::vector<const MqttLatest*> picked;
    std::set<std::string_view> topics;
    for (const auto& alias : matches)
        for (const auto& row : rows)
            if (topic_matches_filter(alias.topic_pattern, row.topic) && topics.insert(row.topic).second)
                picked.push_back(&row);
    return picked;
}

Result<ToolOutput> device_status(const MqttTools& tools, ExecContext& call, const DeviceStatusArgs& args) {
    const std::string query(trim(args.topic));
    const auto broker = TRY(resolve_broker(tools, call, args.credential_name));
    if (!broker) return not_found("未配置任何 MQTT Broker");
    const auto now = tools.clock.unix_seconds();
    const auto aliases = TRY(visible_aliases(tools, call));

    if (const auto row = TRY(tools.cache.latest_of(*broker, query))) {
        return ToolOutput{.text = format_latest_entry(*row, now, aliases),
                          .summary = fmt::format("mqtt_device_status(topic={})", query)};
    }
    const auto summary = fmt::format("mqtt_device_status(query={})", query);
    const auto matches = match_devices_by_query(aliases, query);
    if (matches.empty()) {
        return ToolOutput{.text = fmt::format("没找到「{}」—— 它既不是已缓存的 topic，也没有匹配的设备别名。"
                                              "可以用 mqtt_latest_list 看看现在都有哪些设备。",
                                              query),
                          .summary = summary};
    }
    const auto rows = TRY(tools.cache.latest(*broker));
    const auto picked = covered_rows(matches, rows);
    std::string text;
    if (picked.size() == 1) {
        text = format_latest_entry(*picked.front(), now, aliases);
    } else if (!picked.empty()) {
        std::vector<std::string> lines{fmt::format("「{}」匹配到 {} 个：", query, picked.size())};
        for (const auto* row : picked) lines.push_back(format_latest_entry(*row, now, aliases));
        text = join(lines, "\n");
    } else {
        std::vector<std::string_view> patterns;
        for (const auto& alias : matches) patterns.push_back(alias.topic_pattern);
        text = fmt::format("「{}」对应 {}，但本地还没有它的数据 —— 可能不在订阅范围内，或订阅后还没收到过消息。", query,
                           join(patterns, " / "));
    }
    return ToolOutput{.text = std::move(text), .summary = summary};
}

struct LatestListArgs {
    std::optional<std::string> credential_name;
    std::optional<int64_t> stale_minutes;
    std::optional<int64_t> limit;
};
TAVIK_RECORD(LatestListArgs, credential_name, stale_minutes, limit)

/// 0 counts as 1; a negative number as the most.
size_t latest_rows_shown(std::optional<int64_t> given) {
    const auto limit = given.value_or(default_latest_rows);
    if (limit == 0) return 1;
    return static_cast<size_t>(std::min(static_cast<uint64_t>(limit), most_latest_rows));
}

Result<ToolOutput> latest_list(const MqttTools& tools, ExecContext& call, const LatestListArgs& args) {
    const auto broker = TRY(resolve_broker(tools, call, args.credential_name));
    const auto now = tools.clock.unix_seconds();
    const auto aliases = TRY(visible_aliases(tools, call));
    auto rows = TRY(tools.cache.latest(broker));
    if (!broker) {
        if (const auto visible = TRY(visible_ids(tools, call)))
            std::erase_if(rows, [&](const MqttLatest& row) { return !visible->contains(row.credential_id); });
    }
    const auto total = rows.size();
    const auto stale = args.stale_minutes.value_or(default_stale_minutes);
    if (stale > 0) std::erase_if(rows, [&](const MqttLatest& row) { return row.received_at >= now - stale * 60; });
    const auto shown_total = rows.size();
    std::ranges::stable_sort(rows, {}, &MqttLatest::received_at);
    const auto limit = latest_rows_shown(args.limit);
    if (rows.size() > limit) rows.resize(limit);

    std::string text;
    if (total == 0) {
        text = "本地还没有任何 MQTT 缓存 —— 请先在桌面端『MQTT』页配置常驻订阅。";
    } else if (rows.empty()) {
        text = fmt::format("共 {} 个 topic，没有超过 {} 分钟未上报的（全部正常）。要看全部设备请传 stale_minutes=0。",
                           total, stale);
    } else {
        std::vector<std::string> lines{
            stale > 0 ? fmt::format("共 {} 个 topic，其中 {} 个超过 {} 分钟未上报：", total, shown_total, stale)
                      : fmt::format("共 {} 个 topic（本地缓存）：", total)};
        for (const auto& row : rows) lines.push_back(format_latest_entry(row, now, aliases));
        if (rows.size() < shown_total) {
            lines.push_back(
                fmt::format("（以上为前 {} 条，还有 {} 条未显示；可调大 limit，或用 credential_name / "
                            "stale_minutes 收窄）",
                            rows.size(), shown_total - rows.size()));
        }
        text = join(lines, "\n");
    }
    return ToolOutput{.text = std::move(text),
                      .summary = fmt::format("mqtt_latest_list(stale={} limit={})", stale, limit)};
}

Json broker_name_property() {
    return property("string", "mqtt_broker 凭据名；只有一个 broker 时可省略");
}

}  // namespace

std::vector<MqttTopicAlias> match_devices_by_query(const std::vector<MqttTopicAlias>& aliases, std::string_view query) {
    const auto normal = normalize_device_text(query);
    if (normal.empty()) return {};
    std::vector<std::pair<int, const MqttTopicAlias*>> scored;
    for (const auto& alias : aliases)
        if (const auto score = match_score(alias, normal); score > 0) scored.emplace_back(score, &alias);
    std::ranges::stable_sort(scored, std::greater{}, &std::pair<int, const MqttTopicAlias*>::first);
    std::vector<MqttTopicAlias> matches;
    for (const auto& [score, alias] : scored) matches.push_back(*alias);
    return matches;
}

Builtin mqtt_history(const MqttTools& tools) {
    return {
        .name = "mqtt_history",
        .description =
            "查 MQTT 历史消息（读本地缓存）。用户问『网关昨天报过错吗』『这个传感器最近的读数变化』时调这个。"
            "⚠️ 只有开了「留历史」的订阅才有历史数据；没开的 topic 只能用 mqtt_device_status 看当前值。"
            "**topic_filter 可以直接传设备别名**（如「客厅温度」）。",
        .input_schema = object_schema(
            {
                {"topic_filter",
                 property("string", "topic 过滤器（支持 + 和 #），或用户给设备起的别名（如「客厅温度」）")},
                {"credential_name", broker_name_property()},
                {"hours", property("integer", "只看最近多少小时（默认 24）", {{"minimum", 1}})},
                {"limit", property("integer", "最多返回几条（默认 50，上限 200）", {{"minimum", 1}, {"maximum", 200}})},
            },
            {"topic_filter"}),
        .read_only = true,
        .group = tool_groups::mqtt,
        .credential_kind = vault::CredentialKind::MqttBroker,
        .run = with_args(tools, history),
    };
}

Builtin mqtt_device_status(const MqttTools& tools) {
    return {
        .name = "mqtt_device_status",
        .description =
            "查某个设备/topic 的最新值（读本地缓存）。用户问『客厅温度现在多少』『某个设备现在什么状态』时调这个。"
            "**可以直接传用户说的设备名**（如「客厅温度」），桌面端配过别名就能自动找到对应 topic；也可以传完整 topic。",
        .input_schema = object_schema(
            {
                {"topic", property("string", "完整 topic，或用户给设备起的别名（如「客厅温度」）")},
                {"credential_name", broker_name_property()},
            },
            {"topic"}),
        .read_only = true,
        .group = tool_groups::mqtt,
        .credential_kind = vault::CredentialKind::MqttBroker,
        .run = with_args(tools, device_status),
    };
}

Builtin mqtt_latest_list(const MqttTools& tools) {
    return {
        .name = "mqtt_latest_list",
        .description =
            "列出各 MQTT topic 的最新值（读本地缓存，不实时收信）。用户问『设备都什么状态』『哪些设备掉线了』时调这个。"
            "⚠️ 默认只返回**超过 10 分钟未上报**的 topic（即疑似掉线的）；要看全部设备请显式传 stale_minutes=0。"
            "查**某一个**设备的当前值请改用 mqtt_device_status，不要拉全量自己找。",
        .input_schema = object_schema({
            {"credential_name", broker_name_property()},
            {"stale_minutes",
             property("integer", "只列出超过这么多分钟没上报的 topic；不传 = 10（找掉线设备）；传 0 = 不过滤，返回全部",
                      {{"minimum", 0}})},
            {"limit", property("integer", "最多返回几条（默认 100，上限 500）", {{"minimum", 1}, {"maximum", 500}})},
        }),
        .read_only = true,
        .group = tool_groups::mqtt,
        .credential_kind = vault::CredentialKind::MqttBroker,
        .run = with_args(tools, latest_list),
    };
}

}  // namespace tavik::mqtt
