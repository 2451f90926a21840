#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Each fuzzer defines `fuzz`, which gets one input; a crash, a sanitizer report, a leak, a hang or memory past the
// limit that the runner sets is a finding.
namespace tavik::fuzzing {

void fuzz(std::string_view input);

/// Splits an input into the pieces in which a stream delivers it, so that a parser that keeps state between reads is
/// tried at every boundary; the first byte chooses the size of the pieces.
template <class Feed>
void in_pieces(std::string_view input, Feed&& feed) {
    if (input.empty()) return;
    const size_t piece = static_cast<unsigned char>(input.front()) % 17 + 1;
    input.remove_prefix(1);
    while (!input.empty()) {
        const auto size = std::min(piece, input.size());
        feed(input.substr(0, size));
        input.remove_prefix(size);
    }
}

}  // namespace tavik::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tavik::fuzzing::fuzz({reinterpret_cast<const char*>(data), size});
    return 0;
}
