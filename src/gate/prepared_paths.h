#pragma once

#include "gate/local_paths.h"
#include "gate/tool.h"

// How a tool's `prepare` hands the files that the guard let through to its `run`, and shows them in the prompt.
namespace tavik::gate {

/// Puts the resolved paths in place of those given, in an argument object by `key` or in an array at `position`, so
/// that the prompt and the audit row show what the tool will act on.
inline void show_resolved(Json& args, std::string_view key, size_t position, const std::vector<HeldFile>& paths) {
    auto shown = Json::array();
    for (const auto& path : paths) shown.push_back(path.native());
    if (args.is_object()) {
        args[std::string(key)] = std::move(shown);
    } else if (args.is_array() && position < args.size()) {
        args[position] = std::move(shown);
    }
}

/// The files that `prepare` resolved and holds; a run that never went through it acts on nothing.
inline Result<const std::vector<HeldFile>*> prepared_files(const ExecContext& call) {
    const auto* paths = std::any_cast<std::vector<HeldFile>>(&call.prepared);
    if (paths == nullptr) return custom_error("{} 的路径没有经过检查", call.capability);
    return paths;
}

}  // namespace tavik::gate
