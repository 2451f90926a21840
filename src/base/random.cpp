#include "base/random.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <random>

#include "base/encoding.h"

namespace tavik {

void fill_random(std::span<char> bytes) {
    while (!bytes.empty()) {
        const auto count = TEMP_FAILURE_RETRY(getrandom(bytes.data(), bytes.size(), 0));
        if (count < 0) std::terminate();
        bytes = bytes.subspan(count);
    }
}

std::string random_bytes(size_t count) {
    std::string bytes(count, '\0');
    fill_random(bytes);
    return bytes;
}

uint64_t SecureRandom::operator()() const {
    uint64_t value = 0;
    fill_random({reinterpret_cast<char*>(&value), sizeof value});
    return value;
}

size_t random_index(size_t count) {
    SecureRandom generator;
    return std::uniform_int_distribution<size_t>(0, count - 1)(generator);
}

std::string new_uuid() {
    auto bytes = random_bytes(16);
    bytes[6] = static_cast<char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<char>((bytes[8] & 0x3F) | 0x80);
    auto text = hex_encode(bytes);
    for (const size_t at : {8, 13, 18, 23}) text.insert(at, 1, '-');
    return text;
}

}  // namespace tavik
