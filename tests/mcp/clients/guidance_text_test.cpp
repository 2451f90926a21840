/*
 * Tests the block of guidance kept inside a user's own instruction file between a begin and an end
 * marker. One function writes or refreshes the block, one removes it and one judges its age. The
 * user's text around the block has to come through each of them.
 */
#include "mcp/clients/guidance_text.h"

#include "support/results.h"

namespace tavik::test {
namespace {

using namespace mcp;

constexpr auto kind = AiClientKind::Codex;
const std::string begin = "<!-- TAVIK:GUIDANCE:BEGIN";
const std::string end = "<!-- TAVIK:GUIDANCE:END -->";
const std::string old_block = begin + " v9 -->\nold\n" + end;

TEST(GuidanceBlock, IsWrittenOnceAndNeverSwallowsTheUsersText) {
    const auto block = fmt::format("{} v10 s={} -->\nrules\n{}", begin, guidance_signature(kind), end);
    // A second block is removed and the first refreshed in place. Markers in the wrong order form
    // no block, and after two begin markers only the inner one is paired with the end, so the
    // words between them stay.
    const std::pair<std::string, std::string> cases[] = {
        {" \n", block + "\n"},
        {"mine\n\n\n", "mine\n\n" + block + "\n"},
        {"a \n" + old_block + "\nb\n" + old_block + "\r\n\nc", "a \n" + block + "\nb\nc"},
        {end + " mine " + begin, end + " mine " + begin + "\n\n" + block + "\n"},
        {begin + " mine " + old_block, begin + " mine " + block},
    };
    for (const auto& [before, after] : cases) {
        EXPECT_EQ(with_guidance_block(before, kind, "\n rules \n"), after);
        // A second write with the same rules changes nothing.
        EXPECT_EQ(with_guidance_block(after, kind, "rules"), after);
    }
}

TEST(GuidanceBlock, IsRemovedKeepingTheFilesLineEnds) {
    EXPECT_EQ(without_guidance_blocks("a\r\n\r\n" + old_block + "\r\n\r\n  b  "), "a\r\n\r\n  b\r\n");
    EXPECT_EQ(without_guidance_blocks(old_block + "\n"), "");
    // No complete block gives nullopt, which differs from the empty text of a file that held only
    // the block.
    EXPECT_EQ(without_guidance_blocks("mine " + end), std::nullopt);
}

TEST(GuidanceBlock, IsJudgedByItsBeginLine) {
    const auto state = [](const std::string& words) {
        // The body carries a version and a signature of its own, which must be ignored.
        return guidance_block_state(begin + words + " -->\nv1 s=x" + end, kind);
    };
    EXPECT_EQ(state(" v10 s=" + guidance_signature(kind)), GuidanceState::UpToDate);
    // Without a signature, the version alone decides.
    EXPECT_EQ(state(" v10 vx"), GuidanceState::UpToDate);
    EXPECT_EQ(state(" v9 s=" + guidance_signature(kind)), GuidanceState::Outdated);
    EXPECT_EQ(state(" v10 s=" + guidance_signature(AiClientKind::ClaudeCode)), GuidanceState::Outdated);
    EXPECT_EQ(guidance_block_state(begin, kind), GuidanceState::NoBlock);
}

}  // namespace
}  // namespace tavik::test
