#pragma once

#include <random>

#include "base/user_folders.h"

// What the kill tests take from their environment: TAVIK_KILL_ROUNDS sets the number of kills, and TAVIK_KILL_SEED
// replays the plans of an earlier run.
namespace tavik::test {

/// The everyday runs make 6.
inline int kill_rounds() {
    const auto text = environment_variable("TAVIK_KILL_ROUNDS");
    return text ? std::stoi(*text) : 6;
}

inline uint64_t kill_seed() {
    const auto text = environment_variable("TAVIK_KILL_SEED");
    return text ? std::stoull(*text) : std::random_device()();
}

}  // namespace tavik::test
