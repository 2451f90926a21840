// What an extension's own files say: its manifest, the package paths in it, and the scripts that the security scan
// reads with its patterns.
#include <unistd.h>

#include "base/files.h"
#include "base/text.h"
#include "browser/extensions/manifest.h"
#include "browser/extensions/package_paths.h"
#include "browser/extensions/scan.h"
#include "fuzz.h"

namespace tavik::fuzzing {

// Tries three readers on the same input: as a package path, as a manifest and as a script. A
// broken promise ends in a trap, which the fuzzer reports as a crash.
void fuzz(std::string_view input) {
    // Static, so the folder is made once per process; the process ID keeps fuzzers that run side
    // by side apart.
    static const auto root = fs::temp_directory_path() / fmt::format("tavik-fuzz-manifest-{}", getpid());
    static const bool made = create_private_folders(root).has_value();
    (void)made;
    if (auto path = browser::extensions::normalize_package_path(input)) {
        if (path->starts_with('/')) __builtin_trap();
        for (const auto part : split(*path, "/")) {
            if (part == "..") __builtin_trap();
        }
    }
    // The risk is assessed only for input that passes both steps before it.
    if (auto manifest = browser::extensions::parse_manifest_text(input)) {
        if (auto info = browser::extensions::manifest_info(*manifest, root, "zh-CN")) {
            (void)browser::extensions::assess_extension_risk(browser::extensions::ExtSignature::None,
                                                             browser::extensions::ExtSource::ZipFile, *info, root);
        }
    }
    browser::extensions::FindingMap findings;
    browser::extensions::DomainSet domains;
    browser::extensions::scan_text(input, "a.js", findings, domains);
    (void)findings.sorted();
    // However many hosts a script names, the set must not hold more than its limit.
    if (domains.hosts().size() > browser::extensions::DomainSet::kept_hosts) __builtin_trap();
}

}  // namespace tavik::fuzzing
