#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace tavik::platform {

/// An extension as a profile lists it.
struct ProfileExtension {
    std::string id;
    std::filesystem::path folder;
    bool enabled = true;
    bool operator==(const ProfileExtension&) const = default;
};

/// Browser extensions held by a profile (the engine may be unable to run them, and says so in README). Any thread
/// may call.
class ProfileExtensions {
public:
    virtual ~ProfileExtensions() = default;

    /// The extensions in the open profile; fails for a profile that can't hold any, or one that isn't open.
    virtual Result<std::vector<ProfileExtension>> profile_extensions(const std::string& env) = 0;
    /// Adds the unpacked extension in `folder` to the profile, enabled: the id the profile knows it by.
    virtual Result<std::string> add_profile_extension(const std::string& env, const std::filesystem::path& folder) = 0;
    virtual Status remove_profile_extension(const std::string& env, const std::string& id) = 0;
    virtual Status enable_profile_extension(const std::string& env, const std::string& id) = 0;
};

}  // namespace tavik::platform
