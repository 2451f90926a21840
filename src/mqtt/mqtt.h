#pragma once

#include "commands/command_table.h"
#include "mqtt/aliases.h"
#include "mqtt/cleaner.h"
#include "mqtt/subscriptions.h"
#include "mqtt/writer.h"

namespace tavik::mqtt {

/// The MQTT client's cache: standing subscriptions, aliases, the writer that stores what arrives, and its cleaner.
class Mqtt {
public:
    Mqtt(store::Database& db, store::Settings& settings, const vault::CredentialRows& credentials, const Clock& clock,
         TaskPool& pool)
        : settings_(settings),
          cache_(db),
          subscriptions_(db, credentials, clock),
          aliases_(db, clock),
          writer_(db, pool),
          cleaner_(db, settings, credentials, clock) {}

    void register_commands(CommandTable& table);
    /// The writer's and the cleaner's rounds.
    void start(Scheduler& scheduler);
    /// Writes what is still waiting: the last thing at exit.
    void stop() { writer_.stop(); }

private:
    store::Settings& settings_;
    const Cache cache_;
    const Subscriptions subscriptions_;
    const Aliases aliases_;
    CacheWriter writer_;
    const Cleaner cleaner_;
};

}  // namespace tavik::mqtt
