// What bsdtar prints for an archive that anyone may have made: its verbose listing, the plan drawn from its names, and
// the check of its hard links.
#include "archive/extraction.h"
#include "fuzz.h"

namespace tavik::fuzzing {

void fuzz(std::string_view input) {
    const auto entries = archive::parse_verbose_listing(input);
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.name);
    (void)archive::plan_extract_target("/nonexistent/fuzz.zip", names);
    (void)archive::link_from_outside(entries);
}

}  // namespace tavik::fuzzing
