#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "crypto/secret.h"

namespace tavik::share {

/// The 512 words, in alphabetical order.
const std::vector<std::string_view>& passphrase_word_list();

/// Seven random words of the list joined by hyphens, such as a pack's sender reads out to its receiver.
Secret passphrase_words();

}  // namespace tavik::share
