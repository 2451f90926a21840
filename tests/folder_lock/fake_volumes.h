/*
 * Replaces real mounts in tests with a map from folder id to access policy: the rules code
 * refreshes a policy through the interface, and the test asks that same policy for decisions.
 */
#pragma once

#include <map>
#include <memory>

#include "folder_lock/policy/access_policy.h"
#include "folder_lock/policy/mounted_volumes.h"

namespace tavik::test {

/// Mounted folders that are only their policies, decided for real processes.
class FakeVolumes final : public folder_lock::MountedVolumes {
public:
    folder_lock::AccessPolicy& mount(const std::string& folder_id) {
        // A second mount of the same id returns the existing policy with its rules.
        return *policies.emplace(folder_id, std::make_unique<folder_lock::AccessPolicy>()).first->second;
    }

    std::vector<std::string> mounted_folder_ids() const override {
        std::vector<std::string> ids;
        for (const auto& entry : policies) ids.push_back(entry.first);
        return ids;
    }
    void refresh_policy(const std::string& folder_id,
                        const std::function<std::optional<folder_lock::PolicyRules>()>& build) override {
        const auto found = policies.find(folder_id);
        if (found == policies.end()) return;
        // The builder runs just for a mounted folder, and an empty result leaves the previous
        // policy in force.
        if (auto policy = build()) found->second->set(policy->mode, std::move(policy->rules));
    }
    void set_access_audit(bool on) override { audit = on; }

    std::map<std::string, std::unique_ptr<folder_lock::AccessPolicy>> policies;
    bool audit = false;
};

}  // namespace tavik::test
