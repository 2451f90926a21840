#include "mail/tools.h"

#include "base/text.h"
#include "gate/schema.h"
#include "mail/accounts.h"
#include "mail/message_body.h"

namespace tavik::mail {
namespace {

using namespace gate;

constexpr int64_t default_limit = 20;
constexpr int64_t largest_limit = 100;
constexpr int64_t searched_rows = 300;

struct ReadArgs {
    std::string message_id;
};
TAVIK_RECORD(ReadArgs, message_id)

struct SearchArgs {
    std::string query;
    std::optional<std::string> account_email;
    std::optional<std::string> folder;
    std::optional<int64_t> limit;
};
TAVIK_RECORD(SearchArgs, query, account_email, folder, limit)

struct ListArgs {
    std::optional<std::string> account_email;
    std::optional<std::string> folder;
    std::optional<int64_t> limit;
};
TAVIK_RECORD(ListArgs, account_email, folder, limit)

int64_t limit_of(const std::optional<int64_t>& limit) {
    return std::clamp<int64_t>(limit.value_or(default_limit), 1, largest_limit);
}

bool visible(const MailToolFrame& frame, const ExecContext& call, const MailAccount& account) {
    // The cache holds what the credential's login fetched: its own list of tools applies to it.
    return account_usable_by(frame.credentials, call.access, call.capability, account);
}

Result<MailAccount> chosen_account(const MailToolFrame& frame, const ExecContext& call,
                                   const std::optional<std::string>& email) {
    return choose_mail_account(frame.store, frame.settings, email,
                               [&](const MailAccount& account) { return visible(frame, call, account); });
}

std::string date_of(const std::optional<int64_t>& date) {
    return date ? format_unix_time(*date) : std::string();
}

std::string mail_line(const MailMessageMeta& mail) {
    return fmt::format("[{}] {}{}{} — {} ({})", mail.id, mail.is_read ? "" : "●未读 ", mail.has_attachment ? "📎 " : "",
                       mail.from_name.value_or(mail.from_addr.value_or("(未知发件人)")),
                       mail.subject.value_or("(无主题)"), date_of(mail.date));
}

Result<ToolOutput> read_mail(const MailToolFrame& frame, ExecContext& call, const ReadArgs& args) {
    const auto mail = TRY(frame.store.get_cached_message(args.message_id));
    const auto account = mail ? TRY(frame.store.query_account(mail->account_id)) : std::nullopt;
    if (!mail || !account || !visible(frame, call, *account)) return not_found("邮件 {} 不存在", args.message_id);
    const auto header =
        fmt::format("发件人: {}\n主题: {}\n时间: {}\n", mail->from_name.value_or(mail->from_addr.value_or("(未知)")),
                    mail->subject.value_or("(无主题)"), date_of(mail->date));
    const auto cached = TRY(frame.store.read_cached_body(args.message_id));
    std::optional<std::string> body;
    if (cached && cached->text && !trim(*cached->text).empty()) {
        body = cached->text;
    } else if (cached && cached->html && !trim(*cached->html).empty()) {
        body = html_to_text(*cached->html);
    }
    if (!body)
        return ToolOutput{
            .text = fmt::format("{}\n（正文尚未缓存。请在 tavik 桌面端打开这封邮件一次，之后即可读取。）", header),
            .summary = fmt::format("read_mail({}) -> not cached", args.message_id)};
    return ToolOutput{.text = fmt::format("{}\n{}", header, *body),
                      .summary = fmt::format("read_mail({})", args.message_id)};
}

Result<ToolOutput> search_mail(const MailToolFrame& frame, ExecContext& call, const SearchArgs& args) {
    if (trim(args.query).empty()) return invalid_input("搜索关键词不能为空");
    const auto account = TRY(chosen_account(frame, call, args.account_email));
    const auto folder = folder_or_inbox(args.folder);
    const auto limit = limit_of(args.limit);
    const auto newest = TRY(frame.store.list_cached_messages(account.id, folder, searched_rows, 0));
    const auto needle = to_lower(args.query);
    std::vector<std::string> lines;
    for (const auto& mail : newest) {
        const auto haystack = to_lower(fmt::format("{} {} {}", mail.subject.value_or(""), mail.from_name.value_or(""),
                                                   mail.from_addr.value_or("")));
        if (haystack.find(needle) == std::string::npos) continue;
        lines.push_back(mail_line(mail));
        if (std::ssize(lines) >= limit) break;
    }
    const auto summary = fmt::format("search_mail(q={}, folder={})", args.query, folder);
    if (lines.empty())
        return ToolOutput{
            .text = fmt::format("在 {}（{}）里没找到匹配「{}」的邮件。", account.email, folder, args.query),
            .summary = summary};
    return ToolOutput{.text = fmt::format("匹配「{}」的邮件 {} 封：\n{}", args.query, lines.size(), join(lines, "\n")),
                      .summary = summary};
}

Result<ToolOutput> list_mail(const MailToolFrame& frame, ExecContext& call, const ListArgs& args) {
    const auto account = TRY(chosen_account(frame, call, args.account_email));
    const auto folder = folder_or_inbox(args.folder);
    const auto mails = TRY(frame.store.list_cached_messages(account.id, folder, limit_of(args.limit), 0));
    const auto summary = fmt::format("list_mail(account={}, folder={})", account.email, folder);
    if (mails.empty())
        return ToolOutput{.text = fmt::format("{}（{}）暂无已同步邮件。", account.email, folder), .summary = summary};
    std::vector<std::string> lines;
    for (const auto& mail : mails) lines.push_back(mail_line(mail));
    return ToolOutput{.text = fmt::format("{}（{}）共 {} 封（本地缓存）：\n{}", account.email, folder, mails.size(),
                                          join(lines, "\n")),
                      .summary = summary};
}

Json account_property() {
    return property("string", "邮箱地址；仅一个账户时可省略");
}
Json folder_property() {
    return property("string", "文件夹，默认 inbox", {{"enum", Json::array({"inbox", "sent", "drafts", "trash"})}});
}
Json limit_property() {
    return property("integer", "最多返回条数，默认 20", {{"minimum", 1}, {"maximum", 100}});
}

Builtin cache_tool(std::string name, std::string description, Json schema, RunTool run) {
    return {.name = std::move(name),
            .description = std::move(description),
            .input_schema = std::move(schema),
            .read_only = true,
            .group = tool_groups::mail,
            .run = std::move(run)};
}

}  // namespace

std::vector<Builtin> mail_cache_tools(const MailToolFrame& frame) {
    return {
        cache_tool(
            "list_mail",
            "列出某邮箱某文件夹的邮件（本地已同步的缓存，不实时收信）。返回每封的 message_id、发件人、主题、时间、"
            "是否未读。用户问『我收件箱有什么邮件』『有没有未读』时调这个。",
            object_schema(
                {{"account_email", account_property()}, {"folder", folder_property()}, {"limit", limit_property()}}),
            with_args(frame, list_mail)),
        cache_tool(
            "search_mail",
            "在本地已同步的邮件里按关键词搜索（匹配主题/发件人）。返回命中的 message_id、发件人、主题、时间。用户问"
            "『找一下关于 X 的邮件』时调这个。",
            object_schema({{"query", property("string", "搜索关键词（匹配主题或发件人）")},
                           {"account_email", account_property()},
                           {"folder", folder_property()},
                           {"limit", limit_property()}},
                          {"query"}),
            with_args(frame, search_mail)),
        cache_tool(
            "read_mail",
            "读取一封邮件的正文（用 list_mail / search_mail 返回的 message_id）。仅返回本地**已缓存**的正文；若未缓"
            "存会提示用户先在桌面端打开该邮件（AI 侧不触发实时收信，避免长时间阻塞）。",
            object_schema({{"message_id", property("string", "邮件 id（来自 list_mail / search_mail）")}},
                          {"message_id"}),
            with_args(frame, read_mail)),
    };
}

}  // namespace tavik::mail
