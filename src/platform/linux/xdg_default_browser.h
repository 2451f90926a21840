#pragma once

#include "base/files.h"
#include "platform/default_browser.h"

namespace tavik::platform {

/// The link and page types that a registration claims, in `mimeapps.list`'s names.
inline constexpr std::string_view browser_link_types[] = {"x-scheme-handler/http", "x-scheme-handler/https"};
inline constexpr std::string_view browser_page_type = "text/html";

/// A desktop entry of ours in the user's applications folder, named the default for web links and pages in the
/// user's `mimeapps.list`, as the XDG specifications describe.
class XdgDefaultBrowser final : public BrowserRegistration {
public:
    /// `data_folder` and `config_folder` are XDG_DATA_HOME and XDG_CONFIG_HOME.
    XdgDefaultBrowser(const fs::path& data_folder, const fs::path& config_folder);

    Result<BrowserRegistrationState> status(const std::string& program) override;
    Status register_program(const std::string& program) override;
    Status unregister() override;
    Status open_settings() override;

    static std::string_view desktop_id();
    const fs::path& entry_file() const { return entry_; }

private:
    Status write_entry(const std::string& program);
    const fs::path entry_;
    const fs::path mimeapps_;
};

/// `mimeapps.list` with our entry made the default for these types and first among their added associations.
Result<std::string> mimeapps_with_default(std::string_view text, std::string_view desktop_id);
/// `mimeapps.list` with our entry gone from every list; a list that named only it goes too.
Result<std::string> mimeapps_without(std::string_view text, std::string_view desktop_id);
/// The entry that the file names first as the default for the type, if any.
std::optional<std::string> mimeapps_default(std::string_view text, std::string_view type);

}  // namespace tavik::platform
