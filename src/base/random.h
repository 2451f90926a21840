#pragma once

#include <span>
#include <string>

// The system's secure generator. The program ends if it fails: nothing safe could stand in for it.
namespace tavik {

void fill_random(std::span<char> bytes);
std::string random_bytes(size_t count);

/// Version 4, hyphenated, in lower case.
std::string new_uuid();

}  // namespace tavik
