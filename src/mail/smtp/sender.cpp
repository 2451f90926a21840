#include "mail/smtp/sender.h"

#include "base/log.h"
#include "mail/advice.h"

namespace tavik::mail {
namespace {

constexpr Logger logger{"tavik_lib::services::mail"};

}  // namespace

Status MailSender::send_mail_smtp(const SendMailInput& input, std::stop_token stop) const {
    return send(input, stop, secrets_, options_);
}

Status MailSender::send_mail_smtp(const SendMailInput& input, std::stop_token stop, const MailSecrets& secrets,
                                  const Quoter& quoter) const {
    auto options = options_;
    options.quoter = &quoter;
    return send(input, stop, secrets, options);
}

Status MailSender::send(const SendMailInput& input, std::stop_token stop, const MailSecrets& secrets,
                        const SmtpOptions& options) const {
    const auto account = TRY(store_.get_account(input.account_id));
    auto auth = TRY(secrets(account));
    const auto mail = TRY(build_attachment_part(account, input));
    if (mail.to.empty()) return invalid_input("收件人不能为空");
    const auto message = TRY(build_mime_message(mail, clock_.unix_seconds()));

    const auto sent = smtp_send(
        dialer_,
        {.host = account.smtp_host, .port = account.smtp_port, .address = account.email, .auth = std::move(auth)},
        message, stop, options);
    if (!sent) {
        // A cancellation, or a refusal of ours before anything went out, is passed on as it is.
        if (stop.stop_requested() || sent.error().kind != ErrorKind::Custom) return sent;
        return custom_error(
            "{}", friendly_mail_error(account.email, account.smtp_host, MailErrorStage::Smtp, sent.error().text));
    }
    logger.info("邮件已发送: account={}", account.email);
    return {};
}

}  // namespace tavik::mail
