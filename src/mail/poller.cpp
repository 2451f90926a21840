#include "mail/poller.h"

#include "base/log.h"

namespace tavik::mail {
namespace {

constexpr Logger logger{"tavik_lib::services::mail::poller"};
constexpr std::string_view interval_key = "mailSyncIntervalMinutes";
constexpr int64_t default_interval_minutes = 5;

desktop::NoticeInput mail_notice(std::string text, std::optional<std::string> sub, std::string summary) {
    return {.text = std::move(text),
            .sub = std::move(sub),
            .lock_text = std::move(summary),
            .route = "/mail",
            .key = "mail",
            .level = desktop::NoticeLevel::Info,
            .icon = desktop::NoticeIcon::Mail};
}

}  // namespace

int64_t mail_sync_interval_minutes(const desktop::InterfaceSettings& settings) {
    const auto value = settings.get(interval_key);
    if (value.is_number_integer() && value.get<int64_t>() >= 0) return value.get<int64_t>();
    if (value.is_number_unsigned()) return static_cast<int64_t>(value.get<uint64_t>());
    return default_interval_minutes;
}

std::optional<desktop::NoticeInput> new_mail_notice(const NewMail& news) {
    if (news.count == 0 || !news.first) return std::nullopt;
    const auto summary = fmt::format("收到 {} 封新邮件", news.count);
    const auto first = fmt::format("{}：{}", news.first->from, news.first->subject);
    if (news.count == 1) return mail_notice(first, std::nullopt, summary);
    return mail_notice(summary, fmt::format("{} 等", first), summary);
}

void MailPoller::start(Scheduler& scheduler) {
    logger.info("自动收信轮询任务已启动（首次检查在 {}s 后，间隔读设置 {}）", first_round.count(), interval_key);
    scheduler.after(first_round - tick, [this, &scheduler](std::stop_token) {
        scheduler.every(tick, tick, [this](std::stop_token stop) { on_tick(stop); });
    });
}

void MailPoller::on_tick(std::stop_token stop) {
    if (!first_done_) {
        first_done_ = true;
        round(stop);
        elapsed_seconds_ = 0;
        return;
    }
    const auto minutes = mail_sync_interval_minutes(settings_);
    if (minutes == 0) {
        elapsed_seconds_ = 0;
        return;
    }
    elapsed_seconds_ += tick.count();
    if (elapsed_seconds_ < static_cast<uint64_t>(minutes) * 60) return;
    elapsed_seconds_ = 0;
    round(stop);
}

void MailPoller::round(std::stop_token stop) const {
    if (mail_sync_interval_minutes(settings_) == 0) {
        logger.debug("自动收信已关闭，跳过本轮");
        return;
    }
    const auto accounts = store_.list_accounts();
    if (!accounts) {
        logger.warn("自动收信：读取账户列表失败: {}", accounts.error().text);
        return;
    }
    if (accounts->empty()) return;
    NewMail news;
    for (const auto& account : *accounts) {
        if (stop.stop_requested()) return;
        Result<NewMail> found;
        try {
            found = sync_.sync(account.id, inbox_folder, std::nullopt, stop);
        } catch (const std::exception& error) {
            // One account's broken run must not end the round, or the poller.
            logger.warn("自动收信：账户 {} 后台任务异常: {}", account.email, error.what());
            continue;
        }
        if (!found) {
            logger.warn("自动收信：账户 {} 同步失败: {}", account.email, found.error().text);
            continue;
        }
        news.add(std::move(*found));
    }
    events_.emit("mail://unread-changed");
    const auto notice = new_mail_notice(news);
    if (!notice) return;
    logger.info("自动收信：本轮新增 {} 封未读", news.count);
    notify_(*notice);
    events_.emit("mail://new-mail", news.count);
}

}  // namespace tavik::mail
