/*
 * Mirrors two tools into the store, flips the stored confirmation flag of each behind the mirror's
 * back and mirrors again, which shows that a tool's own requires_confirm wins over what its row
 * says.
 */
#include "gate/builtin_mirror.h"
#include "support/results.h"
#include "vault/test_vault.h"

namespace tavik::gate {
namespace {

using test::must;

class BuiltinMirror : public testing::Test, public test::TestVault {
protected:
    bool confirmation_of(std::string_view name) const { return must(store.select_by_name(name))->require_confirm; }

    CapabilityStore store{vault->db};
};

TEST_F(BuiltinMirror, WritesWhetherEachToolAsksAndSetsBackWhatDiffers) {
    Builtin asking{.name = "asking", .requires_confirm = true};
    Builtin quiet{.name = "quiet", .read_only = true};
    must(mirror_builtins(store, std::vector{asking, quiet}, 1));
    EXPECT_TRUE(confirmation_of("asking"));
    EXPECT_FALSE(confirmation_of("quiet"));

    // Both rows now contradict their tools, one in each direction, so a mirror that could switch
    // confirmation on but not off, or the reverse, would fail one of the two checks below.
    must(store.set_builtin_confirmation(must(store.select_by_name("asking"))->id, false, 2));
    must(store.set_builtin_confirmation(must(store.select_by_name("quiet"))->id, true, 2));
    must(mirror_builtins(store, std::vector{asking, quiet}, 3));
    EXPECT_TRUE(confirmation_of("asking"));
    EXPECT_FALSE(confirmation_of("quiet"));

    // A tool's policy that changes between starts changes its row.
    asking.requires_confirm = false;
    must(mirror_builtins(store, std::vector{asking, quiet}, 4));
    EXPECT_FALSE(confirmation_of("asking"));
}

}  // namespace
}  // namespace tavik::gate
