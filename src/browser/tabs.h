#pragma once

#include "browser/browser.h"

// Opening, closing and navigating tabs.
namespace tavik::browser {

/// What the address bar opens for the text typed into it: the address itself when it is one, else a search with
/// the engine that `browser.search_engine` names.
Result<std::string> address_for_typed(std::string_view typed, std::string_view engine);

}  // namespace tavik::browser
