#pragma once

#include "base/process.h"
#include "support/test_ca.h"

// A real IMAP server of the test's own on loopback: one user, a maildir the test fills, TLS from the first byte on
// one port and STARTTLS on another, with a certificate from the test's CA.
namespace tavik::test {

struct MaildirMessage {
    uint32_t uid;
    std::string raw;
    bool seen = false;
    bool flagged = false;
    bool deleted = false;
};

class Dovecot {
public:
    static constexpr std::string_view user = "me@mail.test";
    static constexpr std::string_view password = R"(pa"ss\word)";

    /// `certified` is the host that the certificate names. Without `archive` the server has no archive folder.
    explicit Dovecot(const TestCa& ca, std::string_view certified = "mail.test", bool archive = true);

    uint16_t tls_port() const { return tls_port_; }
    uint16_t starttls_port() const { return starttls_port_; }

    /// Replaces the inbox with these messages under this UIDVALIDITY, their UIDs rising.
    void fill_inbox(const std::vector<MaildirMessage>& messages, uint32_t uid_validity);
    /// The flags that the server keeps for each message, by UID, such as "S" or "FS"; read from the maildir.
    std::map<uint32_t, std::string> flags_on_disk() const;
    /// How many messages another mailbox holds, such as "Trash"; "Trash", "Archive", "Drafts" and "Sent" exist
    /// with their special-use attributes, "Archive" only when asked for.
    size_t count_in(std::string_view mailbox) const { return messages_in(mailbox).size(); }
    /// The maildir files of a folder other than the inbox; their names end in the message's flags.
    std::vector<fs::path> messages_in(std::string_view mailbox) const;

private:
    fs::path inbox() const;

    TempFolder folder_;
    uint16_t tls_port_;
    uint16_t starttls_port_;
    std::optional<ChildProcess> process_;
};

}  // namespace tavik::test
