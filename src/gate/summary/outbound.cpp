/*
 * Summarizes calls that send something out: HTTP requests, mail and MQTT messages. An HTTP call is
 * shown either as one request or as a batch, and a batch is first tallied by method, endpoint and
 * host so that a long list fits into a few lines. Risk for HTTP depends on the methods used, while
 * mail and MQTT messages are always high because they cannot be recalled.
 */
#include "base/text.h"
#include "gate/http_method.h"
#include "gate/summary/previews.h"
#include "gate/summary/summaries.h"
#include "net/url.h"

namespace tavik::gate {
namespace {

constexpr size_t most_endpoints = 5;

// The same method name is shown and used to judge the risk, so the two cannot disagree. For a
// read-only method, risk and consequence keep the defaults of ActionSummary.
ActionSummary single_request(const SummarizedCall& call) {
    const auto method = effective_http_method(call.args).name;
    const auto url = call.text("url");
    ActionSummary summary{.verb = method + " 请求", .target = url_origin(url), .facts = {{"URL", ellipsize(url, 120)}}};
    if (!is_read_only_method(method)) {
        summary.risk = Risk::High;
        summary.consequence = "AI 自行拼装的写请求，可能修改 / 删除远端数据";
    }
    return summary;
}

// Collects a batch in one pass: count runs once per request, and the text methods are called
// afterwards. The maps keep their keys sorted, while hosts keeps the order of first appearance,
// which decides the host that host_list names.
struct BatchTally {
    std::map<std::string, size_t> methods;
    std::map<std::pair<std::string, std::string>, size_t> endpoints;
    std::vector<std::string> hosts;

    void count(const Json& item, const Json& shared_headers) {
        const auto method = effective_http_method(item, shared_headers).name;
        const auto url = json_arg_str_or(item, "url", "?");
        const auto parts =
            net::Url::parse(url).map(url_parts).value_or(std::nullopt).value_or(UrlParts{url_origin(url), "?"});
        ++methods[method];
        // Identifiers in the path are already replaced, so GET /users/1 and GET /users/2 share one
        // entry with a count of 2.
        ++endpoints[{method, parts.path}];
        if (!is_one_of(parts.origin, hosts)) hosts.push_back(parts.origin);
    }

    std::string method_counts() const {
        std::vector<std::string> counts;
        for (const auto& [method, count] : methods) counts.push_back(fmt::format("{}×{}", method, count));
        return join(counts, " · ");
    }

    std::string busiest_endpoints() const {
        std::vector<std::pair<std::pair<std::string, std::string>, size_t>> ranked(endpoints.begin(), endpoints.end());
        // Sorts by count, largest first. The sort is stable, so equal counts keep the map's order
        // by method and path, and the same batch gives the same text each time.
        std::ranges::stable_sort(ranked, std::greater(), [](const auto& entry) { return entry.second; });
        std::vector<std::string> lines;
        // The min is required: asking a span for more elements than it holds is undefined
        // behaviour. With seven endpoints, five are listed and the last line says that 2 more
        // exist.
        for (const auto& [endpoint, count] : std::span(ranked).first(std::min(ranked.size(), most_endpoints))) {
            lines.push_back(fmt::format("{} {} ×{}", endpoint.first, endpoint.second, count));
        }
        if (ranked.size() > most_endpoints)
            lines.push_back(fmt::format("…另 {} 个接口", ranked.size() - most_endpoints));
        return join(lines, "\n");
    }

    std::string host_list() const {
        if (hosts.size() <= 1) return hosts.empty() ? "?" : hosts.front();
        // The number includes the host that is named: three hosts read as the first one and a
        // total of 3.
        return fmt::format("{} 等 {} 个主机", hosts.front(), hosts.size());
    }
};

ActionSummary batch_of_requests(const SummarizedCall& call) {
    const auto& items = call.list("requests");
    BatchTally tally;
    // The shared headers go in with each request because they take part in working out its
    // effective method.
    for (const auto& item : items) tally.count(item, member(call.args, "extra_headers"));

    ActionSummary summary{.verb = fmt::format("批量 HTTP 请求（{} 条）", items.size()),
                          .target = tally.host_list(),
                          .facts = {{"方法", tally.method_counts()}, {"接口", tally.busiest_endpoints()}}};
    if (const auto credential = call.given("credential_name")) summary.facts.push_back({"凭据", *credential});
    // One writing method is enough to raise the whole batch, since a single approval covers all of
    // it. An empty batch has no methods, so it passes as read-only and keeps the default risk.
    if (!std::ranges::all_of(tally.methods, [](const auto& entry) { return is_read_only_method(entry.first); })) {
        summary.risk = Risk::High;
        summary.consequence =
            fmt::format("一次批准整批 {} 个请求，会依次执行，可能修改 / 删除远端数据 —— 请先看下方清单", items.size());
    }
    return summary;
}

}  // namespace

namespace summaries {

ActionSummary http_request(const SummarizedCall& call) {
    // The tool takes a null list for an absent one and sends the single request, so that is what must be shown.
    const bool sends_one = call.given("url") && member(call.args, "requests").is_null();
    // A list that is present and not null is shown as a batch even when a url is also given. With
    // neither argument the call is shown as a single request with "?" as its URL.
    return has_member(call.args, "requests") && !sends_one ? batch_of_requests(call) : single_request(call);
}

ActionSummary send_mail(const SummarizedCall& call) {
    // Up to three recipients are named. For five, the text has the first three and the total of 5,
    // so the size of the mailing stays visible.
    const auto recipients = join_list_preview(member(call.args, "to"), 3);
    ActionSummary summary{.verb = "发送邮件",
                          .risk = Risk::High,
                          .consequence = "邮件一旦发出无法撤回，收件人会立刻收到",
                          .target = recipients.empty() ? "(未指定收件人)" : recipients,
                          .facts = {{"主题", ellipsize(call.text("subject", "(无)"), 80)}}};
    if (const auto copies = join_list_preview(member(call.args, "cc"), 2); !copies.empty())
        summary.facts.push_back({"抄送", copies});
    if (const auto account = call.given("account_email")) summary.facts.push_back({"发件邮箱", *account});
    // Added last so that the optional copy and sender lines stand above the body text.
    summary.facts.push_back({"正文开头", ellipsize(call.text("body", "(空)"), 120)});
    return summary;
}

ActionSummary mqtt_publish(const SummarizedCall& call) {
    // Selects the warning and also adds a fact of its own below, because a retained message
    // reaches later subscribers too.
    const bool retain = call.flag("retain");
    ActionSummary summary{
        .verb = "发布 MQTT 消息",
        .risk = Risk::High,
        .consequence = retain ? "订阅方会立刻收到；retain 还会覆盖 broker 上的保留值，之后新订阅者也收到这条"
                              : "订阅方会立刻收到；topic 那头若是设备，这就是一次物理动作，发错不可撤回",
        .target = "topic " + call.text("topic"),
        .facts = {{"内容", ellipsize(call.text("payload", "(空)"), 120)}}};
    if (retain) summary.facts.push_back({"保留消息", "是（会覆盖 broker 上的既有保留值）"});
    // QoS is normally a JSON number, so it is read as JSON text; when absent it is shown as 1.
    summary.facts.push_back({"QoS", call.json_text("qos", "1")});
    summary.facts.push_back({"凭据", call.text("credential_name")});
    return summary;
}

}  // namespace summaries

}  // namespace tavik::gate
