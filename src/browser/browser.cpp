#include "browser/browser.h"

namespace tavik::browser {

Browser::Browser(BrowserNeeds needs) : needs_(std::move(needs)) {}

Browser::~Browser() = default;

void register_browser_commands(CommandTable& /*table*/, Browser& /*browser*/) {}

}  // namespace tavik::browser
