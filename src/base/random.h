#pragma once

#include <cstdint>
#include <span>
#include <string>

// The system's secure generator. The program ends if it fails: nothing safe could stand in for it.
namespace tavik {

void fill_random(std::span<char> bytes);
std::string random_bytes(size_t count);

/// For `std::shuffle` and the standard distributions.
struct SecureRandom {
    using result_type = uint64_t;

    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return UINT64_MAX; }
    result_type operator()() const;
};

/// Each of 0 to `count` - 1 is equally likely.
size_t random_index(size_t count);

/// Version 4, hyphenated, in lower case.
std::string new_uuid();

}  // namespace tavik
