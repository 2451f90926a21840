/*
 * Checks, guards and sends the HTTP calls an agent asks for, either one request or a batch. The
 * work falls into two stages that read the same arguments: `prepare` refuses what can't be sent
 * and leaves the checked targets in `call.prepared`, and `run` picks them up, opens one sender and
 * sends. Items and targets are matched by index throughout, so neither list may be reordered or
 * thinned out. A refused URL or a broken exchange fails a single call, while in a batch it becomes
 * a line of the report.
 */
#include "tools/http/http_request.h"

#include "base/masking.h"
#include "base/tasks.h"
#include "base/text.h"
#include "gate/schema.h"

namespace tavik::tools {
namespace {

using namespace gate;

constexpr uint64_t default_timeout_secs = 30;
constexpr uint64_t longest_timeout_secs = 300;
constexpr uint64_t longest_delay_ms = 10000;
constexpr size_t most_items = 500;
constexpr size_t shown_body_bytes = 8192;
// At 300 bytes each, 500 items could show 150000 bytes, far more than `batch_lines_budget`, which
// is why a report may have to leave lines out.
constexpr size_t shown_item_bytes = 300;
constexpr size_t batch_lines_budget = 24576;
constexpr size_t items_in_summary = 50;

// With `requests`, the outer method, body, content type and start index are not used, while the
// credential, injection, timeout and extra headers hold for each item.
struct HttpRequestArgs {
    std::string credential_name;
    std::optional<std::string> url;
    std::optional<std::string> method;
    std::optional<std::string> body;
    std::optional<std::string> content_type;
    std::optional<std::string> injection;
    std::optional<Json> extra_headers;
    std::optional<uint64_t> timeout_secs;
    std::optional<uint64_t> start_index;
    std::optional<std::vector<BatchItem>> requests;
    std::optional<bool> stop_on_error;
    std::optional<uint64_t> delay_ms;
};
TAVIK_RECORD(HttpRequestArgs, credential_name, url, method, body, content_type, injection, extra_headers, timeout_secs,
             start_index, requests, stop_on_error, delay_ms)

Status require_header_map(const std::optional<Json>& headers) {
    // Absent headers pass. Anything but an object is refused, because `add_extra_headers` walks
    // the value as pairs of name and value.
    if (!headers || headers->is_object()) return {};
    return invalid_input("http_request 入参解析失败: {}", wrong_type(*headers, "a map").value().text);
}

/// The call's one request, or its batch, with their methods normalised.
Result<std::vector<BatchItem>> checked_items(const HttpRequestArgs& args) {
    TRY(require_header_map(args.extra_headers));
    if (!args.url && !args.requests) return invalid_input("缺少 url（单条）或 requests（批量）");
    if (args.url && args.requests) return invalid_input("url 与 requests 只能二选一（单条用 url，批量用 requests）");
    if (args.url) {
        const auto method = TRY(normalise_http_method(args.method));
        // The item carries no extra headers: `sender_options` passes them on as shared ones, and
        // having them here too would add each of them twice.
        return std::vector<BatchItem>{{*args.url, method, args.body, args.content_type}};
    }

    auto items = *args.requests;
    if (items.empty()) return invalid_input("requests 不能为空");
    if (items.size() > most_items)
        return invalid_input("requests 最多 {} 条（本次 {} 条），请分批提交", most_items, items.size());
    // Counts from 1, like the "#1" lines of the report. One bad method refuses the whole batch
    // before any request goes out. After the loop each item has a method, which later code
    // dereferences without a test.
    for (size_t number = 1; auto& item : items) {
        TRY(require_header_map(item.extra_headers));
        item.method = TRY_OR(normalise_http_method(item.method), invalid_input("第 {} 条：{}", number, error));
        ++number;
    }
    return items;
}

std::string_view mark(bool succeeded) {
    return succeeded ? "✓" : "✗";
}

std::string key_headers_block(const net::Headers& headers) {
    // Tab and printable ASCII only. A value with a line break could add lines of its own to the
    // block, so such a header is left out whole.
    const auto is_visible = [](char c) { return c == '\t' || (c >= ' ' && c <= '~'); };
    std::string lines;
    for (const auto& [name, value] : headers) {
        // Names are compared as they stand, so they have to arrive in lower case to match.
        const bool is_key =
            is_one_of(name, {"content-type", "content-length", "retry-after"}) || name.starts_with("x-ratelimit");
        if (is_key && std::ranges::all_of(value, is_visible)) lines += fmt::format("  {}: {}\n", name, value);
    }
    return lines.empty() ? "" : "--- key headers ---\n" + lines;
}

std::string body_block(const MaskedPiece& piece) {
    // This copies the piece, so a note can be appended to its text. For a body of 20000 bytes read
    // from 0 up to 8192, the note names 8192 as the next start_index; a later piece that reaches
    // 20000 gets the closing note instead.
    auto [shown, from, end, total] = piece;
    if (end < total) {
        shown +=
            fmt::format("\n…（响应共 {} bytes，本次展示 [{}, {})；传 start_index={} 继续读）", total, from, end, end);
    } else if (from > 0) {
        shown += fmt::format("\n…（已从 start_index={} 读到结尾，共 {} bytes）", from, total);
    }
    // A note makes the text non-blank, so only a body shown from its first byte to its last can be
    // reported as empty.
    return is_blank(shown) ? "（响应体为空）" : "--- body ---\n" + shown;
}

/// What the guard made of each item's URL, before the prompt: the person is not asked about a request that can't be
/// sent, and the request goes to the addresses that were checked, however long the answer took.
using Targets = std::vector<Result<net::ResolvedTarget>>;

Result<ToolOutput> send_single(const AuthenticatedSender& sender, const BatchItem& item, net::ResolvedTarget target,
                               const HttpRequestArgs& args) {
    // Only a failed exchange leaves here as an error. A response with an error status is still
    // output, marked ✗.
    const auto [response, shown] =
        TRY(sender.send(item, std::move(target), static_cast<size_t>(args.start_index.value_or(0)), shown_body_bytes));
    const auto token = sender.uses_profile() ? "" : fmt::format(", token={}", secret_mask);
    return ToolOutput{
        .text = fmt::format("{} {} {}\n{}{}", mark(response.ok()), *item.method, net::status_text(response.status),
                            key_headers_block(response.headers), body_block(shown)),
        .credential_names = {args.credential_name},
        .summary =
            fmt::format("{} {} ({}{})", *item.method, sender.masked_url(item.url), sender.describe_auth(), token),
    };
}

// Collects the outcomes of a batch as they come. The counts cover each item added, even when its
// line no longer fits into the text.
class BatchReport {
public:
    explicit BatchReport(size_t total) : total_(total) {}

    /// Whether the item succeeded.
    bool add(const BatchItem& item, const Result<AuthenticatedSender::Exchange>& outcome) {
        const bool succeeded = outcome && outcome->response.ok();
        // Counted before the line is built, because `done()` supplies the item's number: the first
        // item reads #1.
        ++(succeeded ? successes_ : failures_);
        const auto line =
            fmt::format("#{} {} {} {}", done(), mark(succeeded), *item.method,
                        outcome ? describe(item, *outcome) : fmt::format("{} | {}", item.url, outcome.error()));
        // A line that does not fit is skipped, but a shorter one may still get in later: with
        // 24500 bytes held, a line of 100 is left out and a following one of 60 is added. The
        // omitted lines are therefore not necessarily the last.
        if (lines_.size() + line.size() <= batch_lines_budget) {
            lines_ += "\n" + line;
        } else {
            ++omitted_;
        }
        return succeeded;
    }

    size_t done() const { return successes_ + failures_; }

    std::string text() const {
        auto text = fmt::format("批量 HTTP：共 {} 条，成功 {}，失败 {}", total_, successes_, failures_);
        // Only a stop on error leaves items undone here, as a cancelled batch returns no report.
        // With 10 items and a stop at the third, 7 are given as not run.
        if (done() < total_)
            text += fmt::format("；stop_on_error 生效，在第 {} 条停止，其后 {} 条未执行", done(), total_ - done());
        text += lines_;
        if (omitted_ > 0) text += fmt::format("\n…（另有 {} 条结果因篇幅省略）", omitted_);
        return text;
    }

private:
    static std::string describe(const BatchItem& item, const AuthenticatedSender::Exchange& exchange) {
        const auto& [response, start] = exchange;
        // `start` is the masked piece of the body. Its words are joined with single spaces, so
        // that a body of several lines still takes one line in the report.
        const auto snippet = join(split_whitespace(start.text), " ") + (start.end < start.total ? "…" : "");
        return fmt::format("{} {}{}{}", response.status, item.url, snippet.empty() ? "" : " | ", snippet);
    }

    size_t total_;
    size_t successes_ = 0;
    size_t failures_ = 0;
    size_t omitted_ = 0;
    std::string lines_;
};

std::string batch_summary(const AuthenticatedSender& sender, std::span<const BatchItem> items) {
    std::vector<std::string> listed;
    // `first` must not be asked for more than the span holds, hence the minimum. Of 120 items, 50
    // are listed and a last entry gives the total. The URLs are the agent's own, without the
    // injected query pairs.
    for (const auto& item : items.first(std::min(items.size(), items_in_summary)))
        listed.push_back(*item.method + " " + item.url);
    if (items.size() > items_in_summary) listed.push_back(fmt::format("…共 {} 条", items.size()));
    return fmt::format("BATCH {} ({})", join(listed, "; "), sender.describe_auth());
}

Result<ToolOutput> send_batch(const AuthenticatedSender& sender, const std::vector<BatchItem>& items,
                              const Targets& targets, const HttpRequestArgs& args, std::stop_token stop) {
    // A delay above the limit is cut, not refused: 60000 becomes 10000.
    const Duration pause(std::min(args.delay_ms.value_or(0), longest_delay_ms));
    BatchReport report(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        // The first item has no pause, yet still goes through `sleep_for`, so that a stop is
        // looked for before each item.
        if (!sleep_for(report.done() > 0 ? pause : 0ms, stop)) return cancelled();
        const auto& target = targets[i];
        // A refused URL becomes a failed outcome without anything being sent, and so keeps its
        // number in the report.
        const auto outcome = target ? sender.send(items[i], *target, 0, shown_item_bytes) : fail(target.error());
        // `add` has to stand first: behind the flag it would be skipped whenever stop_on_error is
        // absent or false, and the item would go uncounted.
        if (!report.add(items[i], outcome) && args.stop_on_error == true) break;
    }
    return ToolOutput{
        .text = report.text(), .credential_names = {args.credential_name}, .summary = batch_summary(sender, items)};
}

AuthenticatedSender::Options sender_options(const HttpRequestArgs& args) {
    // A missing value gives 30 seconds, 0 becomes 1 and 1000 becomes 300. The limit holds for each
    // request, not for the batch.
    const std::chrono::seconds timeout(
        std::clamp<uint64_t>(args.timeout_secs.value_or(default_timeout_secs), 1, longest_timeout_secs));
    return {args.credential_name, args.injection, args.extra_headers.value_or(Json()), timeout};
}

Targets guarded_targets(const std::vector<BatchItem>& items, std::stop_token stop) {
    Targets targets;
    for (const auto& item : items) targets.push_back(net::ssrf_guard_check(item.url, stop));
    return targets;
}

/// Whatever the person's answer could not change. A batch still reports each refused item in its place.
Status prepare(const HttpTool& tool, ExecContext& call, Json& raw) {
    const auto args = TRY(read_args<HttpRequestArgs>(call, raw));
    const auto items = TRY(checked_items(args));
    if (args.injection) TRY(check_injection_style(*args.injection));
    TRY(AuthenticatedSender::check(tool, call, sender_options(args)));
    auto targets = guarded_targets(items, call.stop);
    // `front()` is valid because `checked_items` never returns an empty list.
    if (args.url && !targets.front()) return fail(targets.front().error());
    // `run` casts to exactly `Targets`; with another type stored here it would get a null pointer
    // and guard the URLs again.
    call.prepared = std::move(targets);
    return {};
}

Result<ToolOutput> run(const HttpTool& tool, ExecContext& call, const HttpRequestArgs& args) {
    // Only the targets are handed over from `prepare`, so the items are built again here, with the
    // normalised methods that `send` needs.
    const auto items = TRY(checked_items(args));
    if (args.injection) TRY(check_injection_style(*args.injection));
    const auto* prepared = std::any_cast<Targets>(&call.prepared);
    // `send_batch` indexes the targets by item, so a list of another length can't be used.
    const auto targets = prepared && prepared->size() == items.size() ? *prepared : guarded_targets(items, call.stop);

    const auto sender = TRY(AuthenticatedSender::open(tool, call, sender_options(args)));
    if (!args.url) return send_batch(sender, items, targets, args, call.stop);
    if (!targets.front()) return fail(targets.front().error());
    return send_single(sender, items.front(), *targets.front(), args);
}

Json input_schema() {
    // The same six names as `http_methods` in exchange.cpp; the two have to change together.
    const auto methods = Json::array({"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD"});
    const auto item = object_schema(
        {
            {"url", typed("string")},
            {"method", typed("string", {{"enum", methods}})},
            {"body", typed("string")},
            {"content_type", typed("string")},
            {"extra_headers", typed("object")},
        },
        {"url"});
    // Only the credential name is required by the schema; the choice between `url` and `requests`
    // is left to `checked_items`. The numeric limits come from the constants above, but the
    // figures inside the description texts are written out and have to be changed by hand.
    return object_schema(
        {
            {"credential_name", property("string", "引用的凭据 name（http_api / http_auth / *_token / custom）")},
            {"url", property("string", "目标 URL（http:// 或 https://）。与 requests 二选一")},
            {"method", property("string", "默认 GET", {{"enum", methods}})},
            {"body", property("string", "请求体（POST/PUT/PATCH 用；JSON 请先 stringify）")},
            {"content_type", property("string", "默认 application/json")},
            {"injection", property("string",
                                   "凭据注入风格：bearer (默认) / x-api-key / basic / query:KEY / none。"
                                   "http_auth 凭据不要传（由凭据自身配置）")},
            {"extra_headers", property("object", "额外 header（不要放密钥）；可覆盖默认。批量模式下作用于每一条")},
            {"timeout_secs", typed("integer", {{"minimum", 1},
                                               {"maximum", longest_timeout_secs},
                                               {"description", "默认 30（批量模式按单条计）"}})},
            {"start_index", typed("integer", {{"minimum", 0},
                                              {"description",
                                               "响应起始字节偏移（分页读大响应；默认 0）。"
                                               "上次响应被截断时，传上次的总字节量继续读。仅单条模式"}})},
            {"requests", typed("array", {{"minItems", 1},
                                         {"maxItems", most_items},
                                         {"description",
                                          "批量模式：一次提交多个请求（与 url 二选一），整批只弹一次审批。"
                                          "共用 credential_name / injection / timeout_secs / extra_headers。"
                                          "每条只回显状态码和响应开头 300 字节"},
                                         {"items", item}})},
            {"stop_on_error",
             property("boolean", "批量模式：遇到失败（网络错误或非 2xx）立即停止，默认 false 跑完全部")},
            {"delay_ms",
             typed("integer", {{"minimum", 0},
                               {"maximum", longest_delay_ms},
                               {"description", "批量模式：两条请求之间的间隔毫秒，默认 0（对方有限流时再设）"}})},
        },
        {"credential_name"});
}

}  // namespace

// `prepare` captures `tool` by reference, so the tool must outlive the returned Builtin. The 500
// in the description repeats `most_items`.
Builtin http_request(const HttpTool& tool) {
    return {
        .name = "http_request",
        .description =
            "通用 HTTP 工具：用指定凭据调任意 HTTP API。注入风格可选 bearer / x-api-key / query:KEY / basic / none。"
            "🔑 凭据类型为 http_auth（多字段：密钥 ID + 密钥等）时，认证方式已在凭据里配好，只传 credential_name、"
            "不要传 injection，也不要自己在 extra_headers 里写任何密钥。"
            "⚠️ 默认需要桌面端二次确认（每次调用都会弹窗）；用户可在弹窗里对同一接口限时放行。"
            "📦 要连续发很多个请求（批量导入 / 批量修改）时，用 requests 数组一次提交整批 （最多 500 条），"
            "用户在一个弹窗里看过全部清单后一次批准，不必逐条确认。",
        .input_schema = input_schema(),
        .destructive = true,
        .requires_confirm = true,
        .exemptible = false,
        .approves_by_endpoint = true,
        .summary = gate::summaries::http_request,
        .group = gate::tool_groups::http,
        .prepare = [&tool](ExecContext& call, Json& args) { return prepare(tool, call, args); },
        .run = with_args(tool, run),
    };
}

}  // namespace tavik::tools
