/*
 * Gives mail tests an account in a migrated database and an SMTP server on this machine that
 * receives what the account sends. A test makes a MailSender with sender(), hands it a message
 * from input() and examines the bytes that arrived, if need be through mime_tree. The login secret
 * does not come from the vault but from the fixture's auth_kind and secret, and on_secret lets a
 * test act in the middle of a send.
 */
#pragma once

#include "mail/mail_store.h"
#include "mail/smtp/sender.h"
#include "mail/smtp_server.h"
#include "net/app_proxy.h"
#include "store/migrations.h"
#include "support/manual_clock.h"
#include "support/places.h"
#include "support/programs.h"
#include "support/results.h"

// An account whose mail goes to a real SMTP server of the test's own.
namespace tavik::test {

// Tests also write this id out as "acct" in SQL and in expected payloads, so a change here has to
// reach them too.
inline constexpr std::string_view sending_account = "acct";

// Answers without asking any real name server: the two known names lead to this machine, and
// others fail as an unknown host would.
inline net::Resolver mail_test_names() {
    return [](const std::string& host, std::stop_token, const Deadline&) -> Result<std::vector<net::IpAddress>> {
        if (host != "mail.test" && host != "elsewhere.test") return io_error("no such host");
        return std::vector{*net::IpAddress::parse("127.0.0.1")};
    };
}

/// What Python's own parser finds in a message: top headers and the parts in order.
inline Json mime_tree(std::string_view raw) {
    const TempFolder folder = must(TempFolder::create());
    must(write_file_atomically(folder.path() / "mail.eml", raw));
    return must(parse_json(python_output("tests/mail/mime_tree.py", {folder.path() / "mail.eml"})));
}

class Sending : public testing::Test {
protected:
    Sending() {
        // The credential goes in before the account that refers to it.
        must(db->execute(
            "INSERT INTO vault_credentials (id, name, kind, value_encrypted, nonce, created_at, updated_at) "
            "VALUES ('cred', 'mail', 'mail_authcode', X'00', X'00', 0, 0)"));
        must(store.insert_account({.id = std::string(sending_account),
                                   .email = std::string(SmtpServer::user),
                                   .display_name = "我 Me",
                                   .credential_id = "cred",
                                   .imap_host = "mail.test",
                                   .imap_port = 993,
                                   .smtp_host = "mail.test",
                                   .smtp_port = smtp.starttls_port()}));
    }

    // Static because it runs while the members are still being built; it relies on nothing but the
    // home it is given. The migrations must run before the constructor inserts its rows.
    static std::unique_ptr<store::Database> open_database(const TempHome& home) {
        auto db = must(store::Database::open(home / "app.db", Secret(std::string(64, 'a'))));
        must(store::run_migrations(*db));
        return db;
    }

    mail::SmtpOptions options(Duration timeout = 20s) const {
        return {.connect_timeout = timeout, .read_timeout = timeout, .starttls_port = starttls_port};
    }

    mail::MailSender sender(Duration timeout = 20s) {
        return mail::MailSender(
            store, dialer, clock,
            [this](const mail::MailAccount&) -> Result<mail::MailAuth> {
                // The hook, auth_kind and secret are read at each login, so a test can change them
                // after the sender was made.
                if (on_secret) on_secret();
                return mail::MailAuth{auth_kind, Secret(secret)};
            },
            options(timeout));
    }

    void point_at(std::string_view host, uint16_t port) {
        // Changes every account, which is the single one here. The member starttls_port stays as
        // it was and has to be set separately, before sender() or options() copies it.
        must(db->execute("UPDATE mail_accounts SET smtp_host = ?1, smtp_port = ?2", {host, port}));
    }

    mail::SendMailInput input(std::vector<std::string> to = {"Zhang San <zhang@example.com>"}) const {
        return {.account_id = std::string(sending_account),
                .to = std::move(to),
                .subject = "Hello",
                .body_text = "plain words"};
    }

    TestCa ca;
    SmtpServer smtp{ca, "the-access-token"};
    uint16_t starttls_port = smtp.starttls_port();
    TempHome home;
    std::unique_ptr<store::Database> db = open_database(home);
    mail::MailStore store{*db};
    net::AppProxy proxy;
    net::Dialer dialer{proxy, ca.certificate(), mail_test_names()};
    ManualClock clock;
    mail::MailAuth::Kind auth_kind = mail::MailAuth::Kind::AuthCode;
    std::string secret{SmtpServer::password};
    /// Runs as each mail's login secret is fetched, right before it goes out.
    std::function<void()> on_secret;
};

}  // namespace tavik::test
