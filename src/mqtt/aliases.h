#pragma once

#include "base/clock.h"
#include "mqtt/records.h"
#include "store/database.h"

namespace tavik::mqtt {

/// The names that people give to topics, with their own history rules.
class Aliases {
public:
    Aliases(store::Database& db, const Clock& clock) : db_(db), clock_(clock) {}

    Result<MqttTopicAlias> create(const CreateAliasInput& input) const;
    /// All or nothing; a pattern that the broker already names, or that comes twice, is skipped.
    Result<BatchAliasReport> create_all(const std::vector<CreateAliasInput>& inputs) const;
    /// These say whether there was such an alias.
    Result<bool> update(std::string_view id, const UpdateAliasInput& input) const;
    Result<bool> remove(std::string_view id) const;

private:
    Status insert(const MqttTopicAlias& alias) const;

    store::Database& db_;
    const Clock& clock_;
};

}  // namespace tavik::mqtt
