#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

// Making a repository public is checked twice, by the gate and by the tool, against a repetition of its name.
namespace tavik::gate {

Status require_confirm_public(std::string_view target, const std::optional<std::string>& confirm_public);

/// The schema property that announces the check; `label` names the argument to repeat.
Json confirm_public_property(std::string_view label);

/// Passes every call that makes nothing public.
Status check_visibility_confirmation(std::string_view name, const Json& args);

}  // namespace tavik::gate
