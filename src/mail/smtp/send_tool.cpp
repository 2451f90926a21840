#include "mail/smtp/send_tool.h"

#include "base/text.h"
#include "gate/schema.h"

namespace tavik::mail {
namespace {

constexpr std::string_view signed_suffix = "，已附加该账户的邮件签名";

struct SendArgs {
    std::optional<std::string> account_email;
    std::vector<std::string> to;
    std::vector<std::string> cc;
    std::string subject;
    std::string body;
};
TAVIK_RECORD(SendArgs, account_email, to, (cc, defaulted), subject, body)

Result<MailAccount> sending_account(const SendTool& tool, const gate::ExecContext& call, const SendArgs& args) {
    if (args.to.empty()) return invalid_input("收件人不能为空");
    return choose_mail_account(tool.store, tool.settings, args.account_email, [&](const MailAccount& account) {
        return account_visible_to(tool.rows, call.access, account);
    });
}

/// What refuses the call before anyone is asked: its arguments, and an account whose credential it may not use.
Status check_send(const SendTool& tool, gate::ExecContext& call, const Json& json) {
    const auto args = TRY(gate::read_args<SendArgs>(call, json));
    const auto account = TRY(sending_account(tool, call, args));
    return tool.login.check_call_access(account, call.access, call.capability);
}

Result<gate::ToolOutput> send_mail(const SendTool& tool, gate::ExecContext& call, const SendArgs& args) {
    const auto account = TRY(sending_account(tool, call, args));
    const auto login = TRY(tool.login.call_access_token(account, call.access, call.capability));
    const auto signature = mail_signature_text(account.signature);
    TRY(tool.sender.send_mail_smtp(
        {.account_id = account.id,
         .to = args.to,
         .cc = args.cc,
         .subject = args.subject,
         .body_text = signature ? args.body + "\n\n" + *signature : args.body},
        call.stop, [&](const MailAccount&) -> Result<MailAuth> { return login.auth; }, call.quoter()));
    const auto recipients = join(args.to, ", ");
    return gate::ToolOutput{.text = fmt::format("✅ 已通过 {} 发送邮件给 {}（主题：{}）{}", account.email, recipients,
                                                args.subject, signature ? signed_suffix : ""),
                            .credential_names = {login.credential_name},
                            .summary = fmt::format("send_mail(from={}, to={})", account.email, recipients)};
}

}  // namespace

std::optional<std::string> mail_signature_text(const std::optional<std::string>& signature) {
    if (!signature) return std::nullopt;
    const auto trimmed = trim(*signature);
    if (trimmed.empty()) return std::nullopt;
    const auto parsed = parse_json(trimmed);
    if (!parsed || !parsed->is_object()) return std::string(trimmed);
    const auto text = as_string(member(*parsed, "text"));
    if (!text || trim(*text).empty()) return std::nullopt;
    return std::string(trim(*text));
}

gate::Builtin send_mail_tool(const SendTool& tool) {
    using gate::property;
    using gate::typed;
    return {
        .name = "send_mail",
        .description =
            "代用户发送一封邮件（纯文本）。⚠️ 调用会在桌面端弹出审批窗，需用户人工放行才真正发出。"
            "用于『帮我回复/发一封邮件给 X』。",
        .input_schema = gate::object_schema(
            {
                {"account_email", property("string", "用哪个邮箱发；仅一个账户时可省略")},
                {"to", typed("array", {{"items", typed("string")}, {"description", "收件人邮箱地址列表"}})},
                {"cc", typed("array", {{"items", typed("string")}, {"description", "抄送（可选）"}})},
                {"subject", property("string", "主题")},
                {"body", property("string", "正文（纯文本）")},
            },
            {"to", "subject", "body"}),
        .requires_confirm = true,
        .exemptible = false,
        .summary = gate::summaries::send_mail,
        .group = gate::tool_groups::mail,
        .prepare = [&tool](gate::ExecContext& call, Json& args) { return check_send(tool, call, args); },
        .run = gate::with_args(tool, send_mail),
    };
}

}  // namespace tavik::mail
