// An extension package from outside, a CRX container or a ZIP archive, read and unpacked into a work folder of the
// fuzzer's own, which must hold everything that came out of it.
#include <unistd.h>

#include "base/clock.h"
#include "base/files.h"
#include "browser/extensions/package_reader.h"
#include "fuzz.h"

namespace tavik::fuzzing {

void fuzz(std::string_view input) {
    static const auto base = fs::temp_directory_path() / fmt::format("tavik-fuzz-ext-{}", getpid());
    static const SystemClock clock;
    const auto work = base / "work";
    std::error_code ignored;
    fs::remove_all(base, ignored);
    const bool crx = input.starts_with("Cr24");
    const browser::extensions::PackageInput package{
        .form = crx ? browser::extensions::PackageInput::Form::Crx : browser::extensions::PackageInput::Form::Zip,
        .bytes = std::string(input),
        .source = crx ? browser::extensions::ExtSource::CrxFile : browser::extensions::ExtSource::ZipFile};
    (void)browser::extensions::read_extension_package(package, work, "zh-CN", clock);
    for (auto entry = fs::recursive_directory_iterator(base, ignored); entry != fs::recursive_directory_iterator();
         entry.increment(ignored)) {
        if (!is_within(fs::weakly_canonical(entry->path()), fs::weakly_canonical(work))) __builtin_trap();
        if (entry->is_symlink()) __builtin_trap();
    }
    fs::remove_all(base, ignored);
}

}  // namespace tavik::fuzzing
