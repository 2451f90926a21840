#pragma once

#include <functional>
#include <map>
#include <mutex>

#include "base/files.h"
#include "platform/profile_extensions.h"
#include "platform/tab_pages.h"

namespace tavik::test {

/// Browser extensions of a profile: kept per environment while its profile is open; a profile without a data folder
/// holds none, as the engine's ephemeral profiles. Each call is recorded as "<verb> <env> <id>".
class HeadlessProfileExtensions final : public platform::ProfileExtensions {
public:
    /// The open profile of the environment, none when it isn't open.
    using ProfileOf = std::function<std::optional<platform::WebProfile>(const std::string& env)>;
    explicit HeadlessProfileExtensions(ProfileOf profile_of) : profile_of_(std::move(profile_of)) {}

    Result<std::vector<platform::ProfileExtension>> profile_extensions(const std::string& env) override {
        TRY(check_profile(env));
        std::lock_guard lock(mutex_);
        calls_.push_back("list " + env);
        return lists[env];
    }
    Result<std::string> add_profile_extension(const std::string& env, const std::filesystem::path& folder) override {
        TRY(check_profile(env));
        std::lock_guard lock(mutex_);
        if (refuse_loads) return custom_error("扩展加载不了");
        // As an engine names an unpacked extension: by its manifest's key (here its folder's name, which is the id
        // that the key gives), else by its folder.
        const auto manifest = read_file(folder / "manifest.json");
        const bool keyed = manifest && manifest->find("\"key\"") != std::string::npos;
        const auto id = keyed ? folder.filename().string() : "runtime-" + folder.filename().string();
        auto& list = lists[env];
        std::erase_if(list, [&](const auto& entry) { return entry.id == id; });
        list.push_back({.id = id, .folder = folder, .enabled = true});
        calls_.push_back("add " + env + " " + id);
        return id;
    }
    Status remove_profile_extension(const std::string& env, const std::string& id) override {
        TRY(check_profile(env));
        std::lock_guard lock(mutex_);
        calls_.push_back("remove " + env + " " + id);
        if (!std::erase_if(lists[env], [&](const auto& entry) { return entry.id == id; }))
            return custom_error("没有扩展 {}", id);
        return {};
    }
    Status enable_profile_extension(const std::string& env, const std::string& id) override {
        TRY(check_profile(env));
        std::lock_guard lock(mutex_);
        calls_.push_back("enable " + env + " " + id);
        for (auto& entry : lists[env]) {
            if (entry.id == id) entry.enabled = true;
        }
        return {};
    }
    std::vector<std::string> take_calls() {
        std::lock_guard lock(mutex_);
        return std::exchange(calls_, {});
    }
    std::map<std::string, std::vector<platform::ProfileExtension>> lists;
    bool refuse_loads = false;

private:
    Status check_profile(const std::string& env) {
        const auto profile = profile_of_(env);
        if (!profile) return custom_error("浏览环境 {} 没有打开", env);
        if (!profile->data_folder) return custom_error("这个环境的 profile 什么都不保存，装不了扩展");
        return {};
    }

    ProfileOf profile_of_;
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

}  // namespace tavik::test
