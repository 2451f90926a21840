#include "mail/smtp/outbox.h"

#include "base/log.h"

namespace tavik::mail {
namespace {

constexpr Logger scheduler_logger{"tavik_lib::services::mail::scheduler"};

}  // namespace

void Outbox::register_commands(CommandTable& table) {
    using std::optional;
    using std::string;
    table.async("mail_send", {"input"},
                [this](SendMailInput input, std::stop_token stop) { return sender_.send_mail_smtp(input, stop); });
    table.sync("mail_schedule_send", {"input", "scheduledAt"},
               [this](SendMailInput input, int64_t scheduled_at) { return scheduled_.schedule(input, scheduled_at); });
    table.sync("mail_list_scheduled", {}, [this] { return scheduled_.list(); });
    table.sync("mail_cancel_scheduled", {"id"}, [this](string id) { return scheduled_.cancel(id); });

    table.sync("mail_oauth_required", {"email"}, [](string email) { return is_microsoft_consumer_domain(email); });
    table.async("mail_oauth_add_account", {"email", "displayName"},
                [this](string email, optional<string> display_name, std::stop_token stop) {
                    return sign_in_.mail_oauth_add_account(email, std::move(display_name), stop);
                });
    table.async("mail_oauth_reauthorize", {"accountId"}, [this](string account_id, std::stop_token stop) {
        return sign_in_.mail_oauth_reauthorize(account_id, stop);
    });
}

void Outbox::start(Scheduler& scheduler) {
    // Before any round: what the last run left half-sent is never sent again.
    scheduled_.settle_interrupted();
    sent_listening_ = scheduled_.sent.connect([this](size_t count) { events_.emit("mail://scheduled-sent", count); });
    scheduler_logger.info("定时发送调度任务已启动（每 {}s 检查一次，首次在 {}s 后）",
                          std::chrono::duration_cast<std::chrono::seconds>(ScheduledSending::pause).count(),
                          std::chrono::duration_cast<std::chrono::seconds>(ScheduledSending::first_round).count());
    scheduler.every(ScheduledSending::first_round, ScheduledSending::pause,
                    [this](std::stop_token stop) { scheduled_.run_round(stop); });
}

}  // namespace tavik::mail
