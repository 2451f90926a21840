#pragma once

#include "gate/capability.h"
#include "store/database.h"

namespace tavik::gate {

/// The table of capabilities. Changes go through `CapabilityService`, which keeps the executors in step.
class CapabilityStore {
public:
    explicit CapabilityStore(store::Database& db) : db_(db) {}

    /// Built-in ones first, then newest first.
    Result<std::vector<Capability>> list() const;
    /// Built-in ones first, then by name.
    Result<std::vector<Capability>> select_enabled() const;
    Result<std::optional<Capability>> select_by_name(std::string_view name) const;
    Result<std::optional<Capability>> select_by_id(std::string_view id) const;

    Status insert(const Capability& capability);

    // These answer whether a row was changed.
    Result<bool> update_user_defined(const Capability& capability);
    Result<bool> delete_user_defined(std::string_view id);
    Result<bool> set_builtin_confirmation(std::string_view id, bool require_confirm, int64_t now);
    Result<bool> set_builtin_texts(std::string_view id, std::string_view description, std::string_view input_schema,
                                   int64_t now);
    Result<bool> delete_builtin(std::string_view name);
    Result<bool> pin(std::string_view id, bool enabled, int64_t now);
    Result<bool> unpin(std::string_view id, int64_t now);
    Result<bool> switch_unless_pinned(std::string_view name, bool enabled, int64_t now);

    /// Runs `work` in one transaction of the database that holds the capabilities.
    template <class Work>
    std::invoke_result_t<Work> transaction(Work work) {
        return db_.transaction(std::move(work));
    }

private:
    store::Database& db_;
};

}  // namespace tavik::gate
