#pragma once

#include "commands/command_table.h"
#include "mqtt/aliases.h"
#include "mqtt/cleaner.h"
#include "mqtt/manager.h"
#include "mqtt/subscriptions.h"

namespace tavik::mqtt {

/// The MQTT client: standing subscriptions and aliases, the connections that follow them, the writer that stores what
/// arrives, and its cleaner.
class Mqtt {
public:
    Mqtt(store::Database& db, store::Settings& settings, const vault::UserAccess& credentials,
         const net::Dialer& dialer, const Clock& clock, TaskPool& pool)
        : settings_(settings),
          clock_(clock),
          cache_(db),
          subscriptions_(db, credentials.rows, clock),
          aliases_(db, clock),
          writer_(db, pool),
          cleaner_(db, settings, credentials.rows, clock),
          manager_(db, credentials, dialer, writer_, clock, pool) {}

    void register_commands(CommandTable& table);
    /// The writer's, the manager's and the cleaner's rounds.
    void start(Scheduler& scheduler);
    /// Closes every connection, then writes what is still waiting: the last thing at exit.
    void stop() {
        manager_.stop();
        writer_.stop();
    }

    /// A credential was edited: its broker's connection starts again with what it holds now.
    void credential_changed(const std::string& credential_id) { manager_.credential_changed(credential_id); }
    /// A credential was deleted; the database dropped its subscriptions and cache with it, and this makes sure.
    void credential_removed(const std::string& credential_id, vault::CredentialKind kind);

    const Cache& cache() const { return cache_; }
    ConnectionManager& manager() { return manager_; }

private:
    store::Settings& settings_;
    const Clock& clock_;
    const Cache cache_;
    const Subscriptions subscriptions_;
    const Aliases aliases_;
    MqttCacheWriter writer_;
    const Cleaner cleaner_;
    ConnectionManager manager_;
};

}  // namespace tavik::mqtt
