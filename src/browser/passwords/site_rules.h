#pragma once

#include "browser/passwords/records.h"

namespace tavik::browser {

/// What the page's password field and the hints around it demand of a new password.
SiteRules derive_site_rules(const PageProbe& probe);

}  // namespace tavik::browser
