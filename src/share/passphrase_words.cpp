#include "share/passphrase_words.h"

#include "base/random.h"
#include "base/text.h"
#include "resources/share_passphrase_words_txt.h"

namespace tavik::share {
namespace {

constexpr size_t word_count = 7;

}  // namespace

const std::vector<std::string_view>& passphrase_word_list() {
    static const auto words = split_lines(resources::share_passphrase_words_txt());
    return words;
}

Secret passphrase_words() {
    const auto& words = passphrase_word_list();
    const auto bytes = random_bytes(2 * word_count);
    std::vector<std::string_view> chosen;
    for (size_t at = 0; at < bytes.size(); at += 2) {
        // Each pair gives nine bits: the low bit of the second byte, then the first byte.
        const auto index = (static_cast<uint8_t>(bytes[at + 1]) & 1) * 256 + static_cast<uint8_t>(bytes[at]);
        chosen.push_back(words[index]);
    }
    return Secret(join(chosen, "-"));
}

}  // namespace tavik::share
