// A release manifest and a signature, as any mirror may serve them.
#include "base/json.h"
#include "fuzz.h"
#include "updater/release.h"
#include "updater/signature.h"

namespace tavik::fuzzing {
namespace {

// The key of the signed seed, so that the fuzzer starts from a signature that passes.
constexpr std::string_view public_key =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRjg0ODA4NEVBNDBEOTRCClJXUkwyVURxaElDRUR6QW53eFhST3ZmMkVQdjdLQVRhV3JWUnB6ckg2VThaSTRpRzNOR3hZbVZPCg==";

}  // namespace

void fuzz(std::string_view input) {
    if (const auto manifest = parse_json(input)) {
        (void)updater::read_manifest(*manifest, "0.1.0", "linux-x86_64");
    }
    // The first line is the signature, the rest what it signs.
    const auto end = std::min(input.find('\n'), input.size());
    const auto data = end < input.size() ? input.substr(end + 1) : std::string_view();
    (void)updater::verify_package_signature(data, input.substr(0, end), public_key);
    (void)updater::compare_versions(input.substr(0, end), "1.2.3");
}

}  // namespace tavik::fuzzing
