#pragma once

#include "platform/linux/main_loop.h"
#include "platform/linux/page_views.h"
#include "platform/profile_extensions.h"

namespace tavik::platform {

/// WebKitGTK runs no browser extensions. A profile on disk keeps the set it was given in its folder, so that the
/// environment's folder says which extensions belong to it; a profile that keeps nothing can hold none.
class WebKitProfileExtensions final : public ProfileExtensions {
public:
    WebKitProfileExtensions(MainLoop& loop, PageViews& views);

    Result<std::vector<ProfileExtension>> profile_extensions(const std::string& env) override;
    Result<std::string> add_profile_extension(const std::string& env, const std::filesystem::path& folder) override;
    Status remove_profile_extension(const std::string& env, const std::string& id) override;
    Status enable_profile_extension(const std::string& env, const std::string& id) override;

private:
    /// The file in the open profile's folder that lists its extensions.
    Result<std::filesystem::path> list_file(const std::string& env);

    MainLoop& loop_;
    PageViews& views_;
};

}  // namespace tavik::platform
