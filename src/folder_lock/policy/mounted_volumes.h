#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "folder_lock/policy/rules.h"

namespace tavik::folder_lock {

/// What the folder service changes in the volumes that are mounted now.
class MountedVolumes {
public:
    virtual ~MountedVolumes() = default;

    virtual std::vector<std::string> mounted_folder_ids() const = 0;
    /// When the folder is mounted, installs what `build` gives, unless it gives none. Runs under the registry's
    /// lock, so that no mount or unmount comes between the rules read and their use.
    virtual void refresh_policy(const std::string& folder_id,
                                const std::function<std::optional<PolicyRules>()>& build) = 0;
    /// Every mounted volume reports its opens to the access audit from now on, or stops.
    virtual void set_access_audit(bool on) = 0;
};

/// Where mount mode is not available, nothing is ever mounted.
class NoMountedVolumes final : public MountedVolumes {
public:
    std::vector<std::string> mounted_folder_ids() const override { return {}; }
    void refresh_policy(const std::string&, const std::function<std::optional<PolicyRules>()>&) override {}
    void set_access_audit(bool) override {}
};

}  // namespace tavik::folder_lock
