#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "gate/tool.h"

// Making a repository public is checked twice, by the gate and by the tool, against a repetition of its name.
namespace tavik::gate {

Status require_confirm_public(std::string_view target, const std::optional<std::string>& confirm_public);

/// The schema property that announces the check; `label` names the argument to repeat.
Json confirm_public_property(std::string_view label);

/// Whether the call sets `private` false.
bool turns_private_off(const Json& args);
/// Whether the call sets `visibility` to public or internal.
bool widens_visibility(const Json& args);

/// Passes every call that makes nothing public.
Status check_visibility_confirmation(const Builtin& tool, const Json& args);

}  // namespace tavik::gate
