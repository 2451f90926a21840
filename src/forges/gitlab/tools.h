#pragma once

#include "forges/rest_client.h"

namespace tavik::forges {

/// `forges` must outlive them.
std::vector<gate::Builtin> gitlab_tools(const Forges& forges);

}  // namespace tavik::forges
