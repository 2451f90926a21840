#pragma once

#include "base/process.h"
#include "support/test_ca.h"

// A real SMTP server of the test's own on loopback: STARTTLS on one port, TLS from the first byte on another, a port
// in the clear that offers no STARTTLS, one password for every user, and the mails it accepted.
namespace tavik::test {

struct ReceivedMail {
    std::string raw;
    std::string mail_from;
    std::vector<std::string> rcpt_tos;
    std::string login;
};

class SmtpServer {
public:
    static constexpr std::string_view user = "me@mail.test";
    static constexpr std::string_view password = "smtp-pass word";

    /// With a token, XOAUTH2 is offered and takes it. `certified` is the host that the certificate names. With a
    /// stall, each mail is kept at once but accepted only that much later.
    explicit SmtpServer(const TestCa& ca, std::optional<std::string> token = {},
                        std::string_view certified = "mail.test", Duration stall = {});

    uint16_t starttls_port() const { return starttls_port_; }
    uint16_t tls_port() const { return tls_port_; }
    uint16_t plain_port() const { return plain_port_; }

    /// In the order they came.
    std::vector<ReceivedMail> received() const;

private:
    TempFolder folder_;
    uint16_t starttls_port_ = 0;
    uint16_t tls_port_ = 0;
    uint16_t plain_port_ = 0;
    std::optional<ChildProcess> process_;
};

}  // namespace tavik::test
