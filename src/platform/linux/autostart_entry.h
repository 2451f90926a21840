#pragma once

#include "base/files.h"
#include "platform/login_item.h"

namespace tavik::platform {

/// One argument of a desktop entry's `Exec` key, quoted by the Desktop Entry rules (before the key file's own
/// escaping, which its writer adds).
std::string quoted_for_exec(std::string_view argument);

/// A desktop entry in the user's XDG autostart folder.
class AutostartEntry final : public LoginItem {
public:
    explicit AutostartEntry(const fs::path& config_folder);

    Result<LoginItemState> read() override;
    Status write(const std::string& program, const std::string& argument) override;
    Status approve() override;
    Status remove() override;

private:
    const fs::path file_;
};

}  // namespace tavik::platform
