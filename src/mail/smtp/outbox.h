#pragma once

#include "base/scheduler.h"
#include "base/signals.h"
#include "commands/command_table.h"
#include "commands/events.h"
#include "mail/oauth/sign_in.h"
#include "mail/smtp/scheduled.h"
#include "mail/smtp/send_tool.h"

namespace tavik::mail {

struct OutboxParts {
    const MailStore& store;
    const MailLogin& login;
    const net::Dialer& dialer;
    platform::Opener& opener;
    const Events& events;
    const Clock& clock;
    SmtpOptions smtp = {};
    SignInOptions sign_in = {};
};

/// What sends mail and signs accounts in: sending now, the queue of scheduled mail with its rounds, the OAuth
/// sign-in's commands, and the send tool.
class Outbox {
public:
    explicit Outbox(OutboxParts parts)
        : events_(parts.events),
          sender_(parts.store, parts.dialer, parts.clock, parts.login.secrets(), background(parts)),
          scheduled_(parts.store, sender_, parts.clock),
          sign_in_(parts.login, parts.store, parts.opener, parts.sign_in),
          tool_{parts.store, parts.login.parts().settings, parts.login.parts().rows, sender_, parts.login} {}

    void register_commands(CommandTable& table);
    /// The scheduler's rounds: the first 20 s after start, then 30 s after the end of each.
    void start(Scheduler& scheduler);
    std::vector<gate::Builtin> tools() const { return {send_mail_tool(tool_)}; }

    ScheduledSending& scheduled() { return scheduled_; }

private:
    /// Outside a call, what servers say is masked with every secret that the background used.
    static SmtpOptions background(const OutboxParts& parts) {
        auto options = parts.smtp;
        options.quoter = &parts.login.background_quoter();
        return options;
    }

    const Events& events_;
    const MailSender sender_;
    ScheduledSending scheduled_;
    const OauthSignIn sign_in_;
    const SendTool tool_;
    Connection sent_listening_;
};

}  // namespace tavik::mail
