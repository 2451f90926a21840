#pragma once

#include <string>
#include <string_view>

// Chinese advice in front of an IMAP or SMTP failure, for the causes that people can mend themselves.
namespace tavik::mail {

enum class MailErrorStage { ImapLogin, ImapInbox, Smtp };

/// The hint, then the failure as received in brackets; a failure with no known cause comes back as it is.
std::string friendly_mail_error(std::string_view address, std::string_view host, MailErrorStage stage,
                                std::string_view error);

/// A failure once logged in: a broken connection's Chinese sentence, then the failure as received; any other failure
/// comes back as it is.
std::string friendly_network_error(std::string_view error);

}  // namespace tavik::mail
