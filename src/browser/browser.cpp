#include "browser/browser.h"

namespace tavik::browser {

Browser::Browser(BrowserNeeds needs) : needs_(std::move(needs)) {}

Browser::~Browser() = default;

}  // namespace tavik::browser
