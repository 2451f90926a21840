#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/result.h"

namespace tavik::platform {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  ///< Without the dot; "*" stands for any.
};

struct FileChoice {
    enum class Kind { Open, Folder, Save };

    Kind kind = Kind::Open;
    std::string parent_window;
    std::optional<std::string> title;
    std::optional<std::string> default_path;
    std::vector<FileFilter> filters;
    bool multiple = false;
};

/// Each call waits for the user.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    /// No paths when the user cancels.
    virtual Result<std::vector<std::string>> choose_files(const FileChoice& choice, std::stop_token stop) = 0;
    virtual void show_error(const std::string& caption, const std::string& text) = 0;
};

}  // namespace tavik::platform
