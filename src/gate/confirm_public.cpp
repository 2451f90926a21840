/*
 * Recognises calls that widen a repository's visibility and demands that they repeat its name.
 * check_visibility_confirmation finds the target under the tool's own target_key and leaves the
 * comparison to require_confirm_public.
 */
#include "gate/confirm_public.h"

#include "base/text.h"
#include "gate/arguments.h"
#include "gate/summary/summaries.h"
#include "gate/tiers.h"

namespace tavik::gate {

Status require_confirm_public(std::string_view target, const std::optional<std::string>& confirm_public) {
    target = trim(target);
    if (!confirm_public || confirm_public->empty()) {
        return invalid_input(
            "把仓库改为公开需要额外传 confirm_public=\"{}\"（与目标仓库完全一致），并经桌面端审批。"
            "公开前请确认仓库里没有密钥、.env、证书等敏感文件",
            target);
    }
    // Only the target was trimmed, and case counts: for the target " me/app " the text "me/app"
    // passes, while "me/app " and "Me/App" are refused.
    if (*confirm_public != target) {
        return invalid_input(
            "confirm_public（{}）与目标仓库（{}）不一致，拒绝公开。"
            "公开会让仓库全部代码与历史对外可见，请核对仓库名后重试",
            *confirm_public, target);
    }
    return {};
}

Json confirm_public_property(std::string_view label) {
    return {{"type", "string"},
            {"description", fmt::format("改为公开时必填：必须与 {} 完全一致（防误公开）。"
                                        "公开会触发桌面端阻塞审批，且不可「本会话不再询问」",
                                        label)}};
}

bool turns_private_off(const Json& args) {
    // Compared with false, not negated, so that a call without the argument does not count.
    return bool_at(args, "private") == false;
}

bool widens_visibility(const Json& args) {
    return is_one_of(ascii_lower(json_arg_str_or(args, "visibility", "")), {"public", "internal"});
}

Status check_visibility_confirmation(const Builtin& tool, const Json& args) {
    // going_public is dereferenced after this return, so makes_public may be true only for tools
    // that have it.
    if (!makes_public(tool, args)) return {};
    const auto key = tool.going_public->target_key;
    const auto target = json_arg_str(args, key);
    if (!target) return invalid_input("改为公开时必须提供 {}", key);
    return require_confirm_public(*target, string_at(args, "confirm_public"));
}

}  // namespace tavik::gate
