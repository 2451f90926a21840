#pragma once

#include "base/scheduler.h"
#include "commands/events.h"
#include "desktop/interface_settings.h"
#include "desktop/notice_list.h"
#include "mail/folder_sync.h"

namespace tavik::mail {

using MailNotify = std::function<void(desktop::NoticeInput)>;

/// The interval of automatic fetching in minutes, as the pages store it; 0 is off, anything odd counts as 5.
int64_t mail_sync_interval_minutes(const desktop::InterfaceSettings& settings);

/// The notice for what a synchronisation brought, none when it brought nothing.
std::optional<desktop::NoticeInput> new_mail_notice(const NewMail& news);

/// Fetches every account's inbox in the background, at the interval the user set.
class MailPoller {
public:
    static constexpr auto first_round = 45s;
    static constexpr auto tick = 60s;
    /// How long one account's part of a round may take: past it, the account waits for the next round.
    static constexpr Duration account_limit = 3min;

    MailPoller(const MailStore& store, const FolderSync& sync, const desktop::InterfaceSettings& settings,
               const Events& events, MailNotify notify)
        : store_(store), sync_(sync), settings_(settings), events_(events), notify_(std::move(notify)) {}

    void start(Scheduler& scheduler);
    /// One round over every account, each on its own, so that a slow server delays only its own account.
    void round(std::stop_token stop) const;

private:
    void on_tick(std::stop_token stop);
    /// Nothing when the account failed, which the log says.
    std::optional<NewMail> sync_account(const MailAccount& account, std::stop_token stop) const;
    /// Each account at once, in the accounts' order.
    std::vector<std::optional<NewMail>> sync_apart(const std::vector<MailAccount>& accounts,
                                                   std::stop_token stop) const;

    const MailStore& store_;
    const FolderSync& sync_;
    const desktop::InterfaceSettings& settings_;
    const Events& events_;
    const MailNotify notify_;
    bool first_done_ = false;
    uint64_t elapsed_seconds_ = 0;
};

}  // namespace tavik::mail
