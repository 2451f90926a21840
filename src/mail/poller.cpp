/*
 * Checks the inboxes of all accounts periodically and tells the user what came in. A scheduler
 * tick counts up to the interval from the settings and then runs a round, which synchronises the
 * accounts in parallel, adds up their results and sends one notice and the events for the pages. A
 * failing account is logged and left out of the sum. The counters between ticks belong to
 * `on_tick` alone; `round` is const and can be called by itself.
 */
#include "mail/poller.h"

#include <future>

#include "base/log.h"

namespace tavik::mail {
namespace {

constexpr Logger logger{"tavik_lib::services::mail::poller"};
constexpr std::string_view interval_key = "mailSyncIntervalMinutes";
constexpr int64_t default_interval_minutes = 5;

// All mail notices share one route and one key; only the texts differ.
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
    // Read as JSON: 15 gives 15 and 0 gives 0, while -3, 2.5, a string or a missing value gives
    // the default of 5.
    const auto value = settings.get(interval_key);
    if (value.is_number_integer() && value.get<int64_t>() >= 0) return value.get<int64_t>();
    if (value.is_number_unsigned()) return static_cast<int64_t>(value.get<uint64_t>());
    return default_interval_minutes;
}

std::optional<desktop::NoticeInput> new_mail_notice(const NewMail& news) {
    if (news.count == 0 || !news.first) return std::nullopt;
    // The summary holds only the number, and it is the lock text in both cases, so sender and
    // subject stay out of that field. One mail shows "Ann：Hi" as its text; three show the summary,
    // with "Ann：Hi 等" below it.
    const auto summary = fmt::format("收到 {} 封新邮件", news.count);
    const auto first = fmt::format("{}：{}", news.first->from, news.first->subject);
    if (news.count == 1) return mail_notice(first, std::nullopt, summary);
    return mail_notice(summary, fmt::format("{} 等", first), summary);
}

// The scheduled tasks keep `this` and `scheduler` by reference, so both must outlive them.
void MailPoller::start(Scheduler& scheduler) {
    logger.info("自动收信轮询任务已启动（首次检查在 {}s 后，间隔读设置 {}）", first_round.count(), interval_key);
    scheduler.after(first_round - tick, [this, &scheduler](std::stop_token) {
        scheduler.every(tick, tick, [this](std::stop_token stop) { on_tick(stop); });
    });
}

void MailPoller::on_tick(std::stop_token stop) {
    // The first tick doesn't wait for the interval; whether fetching is switched off is then
    // checked by `round` itself.
    if (!first_done_) {
        first_done_ = true;
        round(stop);
        elapsed_seconds_ = 0;
        return;
    }
    // Read anew at every tick, so a changed interval applies without a restart. While it is 0 the
    // count is held at zero, and switching it on again starts a full interval.
    const auto minutes = mail_sync_interval_minutes(settings_);
    if (minutes == 0) {
        elapsed_seconds_ = 0;
        return;
    }
    // Counts ticks, not measured time: at 5 minutes the fifth tick brings 300 seconds, which is no
    // longer below 300, and the round runs.
    elapsed_seconds_ += tick.count();
    if (elapsed_seconds_ < static_cast<uint64_t>(minutes) * 60) return;
    elapsed_seconds_ = 0;
    round(stop);
}

std::optional<NewMail> MailPoller::sync_account(const MailAccount& account, std::stop_token stop) const {
    Result<NewMail> found;
    try {
        found = sync_.sync(account.id, inbox_folder, std::nullopt, stop);
    } catch (const std::exception& error) {
        // One account's broken run must not end the round, or the poller.
        logger.warn("自动收信：账户 {} 后台任务异常: {}", account.email, error.what());
        return std::nullopt;
    }
    if (!found) {
        logger.warn("自动收信：账户 {} 同步失败: {}", account.email, found.error().text);
        return std::nullopt;
    }
    return std::move(*found);
}

std::vector<std::optional<NewMail>> MailPoller::sync_apart(const std::vector<MailAccount>& accounts,
                                                           std::stop_token stop) const {
    struct Run {
        std::stop_source stop;
        std::future<std::optional<NewMail>> found;
    };
    // Sized once before any thread starts, so the runs stay in place while the callback refers to
    // them. Each has its own stop source, which lets one account be stopped without the others.
    std::vector<Run> runs(accounts.size());
    // Passes a stop of the whole round on to each run. If the stop was requested already, the
    // callback runs right here, and the runs start with stopped tokens.
    const std::stop_callback forward(stop, [&] {
        for (auto& run : runs) run.stop.request_stop();
    });
    for (size_t i = 0; i < accounts.size(); ++i) {
        runs[i].found = std::async(
            std::launch::async,
            [this, &account = accounts[i], token = runs[i].stop.get_token()] { return sync_account(account, token); });
    }
    // Each account has the same time from the start of the round; one that runs past it is stopped.
    const auto deadline = std::chrono::steady_clock::now() + account_limit;
    std::vector<std::optional<NewMail>> found;
    for (size_t i = 0; i < runs.size(); ++i) {
        // The deadline is shared: if waiting for the first account took two of the three minutes,
        // the second has one left.
        if (runs[i].found.wait_until(deadline) == std::future_status::timeout) {
            logger.warn("自动收信：账户 {} 超过 {}s 仍未同步完，本轮放弃", accounts[i].email,
                        std::chrono::duration_cast<std::chrono::seconds>(account_limit).count());
            runs[i].stop.request_stop();
        }
        // Also waits for a run that was just stopped, since its thread still uses `accounts`. The
        // round therefore ends only when every synchronisation has returned, and a result that
        // still arrives is kept.
        found.push_back(runs[i].found.get());
    }
    return found;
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
    // Accounts that failed hold nothing and are skipped; the others still count.
    for (auto& found : sync_apart(*accounts, stop)) {
        if (found) news.add(std::move(*found));
    }
    // Sent even when the round found no new mail; the notice and the second event need at least
    // one.
    events_.emit("mail://unread-changed");
    const auto notice = new_mail_notice(news);
    if (!notice) return;
    logger.info("自动收信：本轮新增 {} 封未读", news.count);
    notify_(*notice);
    events_.emit("mail://new-mail", news.count);
}

}  // namespace tavik::mail
