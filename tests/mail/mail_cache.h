#pragma once

#include "mail/mail_store.h"
#include "store/migrations.h"
#include "support/places.h"
#include "support/results.h"

// A mail cache of the test's own, for the steps that fill it from a server.
namespace tavik::test {

inline constexpr std::string_view account_id = "acct";

class WithMailCache {
protected:
    /// The account `account_id` on a server of the test's, under a credential row that holds nothing.
    void add_account(std::string email, uint16_t imap_port) {
        must(
            db->execute("INSERT INTO vault_credentials (id, name, kind, value_encrypted, nonce, created_at, "
                        "updated_at) VALUES ('cred', 'mail', 'mail_authcode', X'00', X'00', 0, 0)"));
        must(store.insert_account({.id = std::string(account_id),
                                   .email = std::move(email),
                                   .credential_id = "cred",
                                   .imap_host = "mail.test",
                                   .imap_port = imap_port,
                                   .smtp_host = "mail.test",
                                   .smtp_port = 465}));
    }

    TempHome home;
    std::unique_ptr<store::Database> db = open_database(home);
    mail::MailStore store{*db};

private:
    static std::unique_ptr<store::Database> open_database(const TempHome& home) {
        auto db = must(store::Database::open(home / "app.db", Secret(std::string(64, 'a'))));
        must(store::run_migrations(*db));
        return db;
    }
};

}  // namespace tavik::test
