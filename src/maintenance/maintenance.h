/*
 * Holds the upkeep features of the vault as members of one object, which borrows its services
 * through `Needs`. Commands reach the features through a `CommandTable`, and the rounds of the
 * watchers run on a `Scheduler`. What a watcher finds goes out through the `noticed` signal.
 */
#pragma once

#include "commands/command_table.h"
#include "maintenance/backup/sync.h"
#include "maintenance/imports/bitwarden_import.h"
#include "maintenance/live_tests/live_tests.h"
#include "maintenance/logins.h"
#include "maintenance/secret_reveal.h"
#include "maintenance/tags.h"
#include "maintenance/watchers/audit_cleaner.h"
#include "maintenance/watchers/expiry_watcher.h"
#include "vault/vault_service.h"

namespace tavik::maintenance {

/// What a person does to keep the vault in order, with the commands for it and the rounds that watch over it.
class Maintenance {
public:
    // Most members are references, so what they refer to must outlive the object built from them.
    struct Needs {
        vault::VaultService& vault;
        const desktop::RevealWindow& reveal_window;
        desktop::SecretClipboard& clipboard;
        const desktop::InterfaceSettings& settings;
        const net::HttpClient& http;
        net::ServiceAddresses services;
        fs::path home;
        const Clock& clock;
    };

    explicit Maintenance(const Needs& needs);

    void register_commands(CommandTable& table);
    // The rounds of the watchers capture the address of their watcher, so once they are scheduled
    // this object must stay in place until they have ended.
    void start(Scheduler& scheduler);
    LiveTests& live_tests() { return live_tests_; }

    /// A watcher has something to tell the user.
    Signal<desktop::NoticeInput> noticed;

private:
    void register_filing_commands(CommandTable& table);
    void register_secret_commands(CommandTable& table);
    void register_backup_commands(CommandTable& table);
    void register_sync_commands(CommandTable& table);
    void register_test_commands(CommandTable& table);
    void register_import_commands(CommandTable& table);
    void register_watcher_commands(CommandTable& table);

    vault::Credentials& credentials_;
    const desktop::RevealWindow& reveal_window_;
    const fs::path home_;

    Folders folders_;
    Tags tags_;
    SecretReveal reveal_;
    Logins logins_;
    Backups backups_;
    Sync sync_;
    LiveTests live_tests_;
    BitwardenImport bitwarden_;
    // Built after `noticed` and destroyed before it, by order of declaration; keep it below, as it
    // holds a reference to a signal.
    ExpiryWatcher expiry_watcher_;
    AuditCleaner audit_cleaner_;
};

}  // namespace tavik::maintenance
