#pragma once

#include "base/clock.h"
#include "mqtt/records.h"
#include "vault/credential_rows.h"

namespace tavik::mqtt {

/// The standing subscriptions of brokers. Connections follow them at their next round.
class Subscriptions {
public:
    Subscriptions(store::Database& db, const vault::CredentialRows& credentials, const Clock& clock)
        : db_(db), credentials_(credentials), clock_(clock) {}

    Result<MqttSubscription> create(const CreateSubscriptionInput& input) const;
    /// These say whether there was such a subscription.
    Result<bool> update(std::string_view id, const UpdateSubscriptionInput& input) const;
    Result<bool> remove(std::string_view id) const;

private:
    store::Database& db_;
    const vault::CredentialRows& credentials_;
    const Clock& clock_;
};

}  // namespace tavik::mqtt
