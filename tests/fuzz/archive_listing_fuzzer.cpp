// An archive that anyone may have made: its listing as the library reads it, the plan drawn from its names, the check
// of its hard links and the bound on what its extraction may write.
#include "archive/extraction.h"
#include "archive/output_guard.h"
#include "fuzz.h"

namespace tavik::fuzzing {

void fuzz(std::string_view input) {
    const auto entries = archive::read_listing(input);
    if (!entries) return;
    std::vector<std::string> names;
    for (const auto& entry : *entries) names.push_back(entry.name);
    (void)archive::plan_extract_target("/nonexistent/fuzz.zip", names);
    (void)archive::link_from_outside(*entries);
    (void)archive::bound_of(*entries, 4096);
}

}  // namespace tavik::fuzzing
