// What bsdtar prints for an archive that anyone may have made: its verbose listing, and the plan drawn from its names.
#include "archive/listing.h"
#include "fuzz.h"

namespace tavik::fuzzing {

void fuzz(std::string_view input) {
    const auto entries = archive::parse_verbose_listing(input);
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.name);
    (void)archive::plan_extract_target("/nonexistent/fuzz.zip", names);
}

}  // namespace tavik::fuzzing
