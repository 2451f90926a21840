#pragma once

#include "gate/capability_store.h"
#include "gate/executors.h"
#include "gate/http_template/http_template.h"
#include "gate/tiers.h"

namespace tavik::gate {

struct CapabilityUiMeta {
    std::string name;
    std::string group;
    std::optional<vault::CredentialKind> required_credential_kind;
    Tier tier = Tier::Quiet;
    /// Risky arguments raise a call to `Ask`.
    bool escalates = false;
};
TAVIK_RECORD(CapabilityUiMeta, name, group, required_credential_kind, tier, escalates)

/// Changes capabilities, and keeps their records and their executors in step.
class CapabilityService {
public:
    CapabilityService(CapabilityStore& store, Executors& executors, const HttpTemplates& templates,
                      const vault::CredentialRows& credentials, const Clock& clock)
        : store_(store), executors_(executors), templates_(templates), credentials_(credentials), clock_(clock) {}

    /// Mirrors the built-in tools into the table, and registers them and the user's enabled templates.
    Status load(std::vector<Builtin> tools);

    Result<std::vector<Capability>> list() const { return store_.list(); }
    /// Sorted by name.
    Result<std::vector<CapabilityUiMeta>> meta() const;

    Result<Capability> create(const CreateCapabilityInput& input);
    Result<Capability> update(const std::string& id, const CreateCapabilityInput& input);
    Result<bool> remove(const std::string& id);
    /// Also pins the capability against `switch_by_credential_kinds`.
    Status toggle(const std::string& id, bool enabled);
    Status unpin(const std::string& id);

    /// A tool that needs a kind of credential is on exactly while the vault holds one.
    Status switch_by_credential_kinds();

private:
    Result<Capability> find(const std::string& id) const;
    /// Gives a user's capability the executor that its record calls for, which may be none.
    Status renew_executor(const Capability& capability);

    CapabilityStore& store_;
    Executors& executors_;
    const HttpTemplates& templates_;
    const vault::CredentialRows& credentials_;
    const Clock& clock_;
};

}  // namespace tavik::gate
