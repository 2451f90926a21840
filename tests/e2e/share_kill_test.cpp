// Share packs made and opened by the whole program, killed at random moments: what is left under a name that a person
// reads as a pack or an extracted file is always whole. TAVIK_KILL_ROUNDS and TAVIK_KILL_SEED work as in the other
// kill tests.

#include <random>
#include <thread>

#include "e2e/kill_rounds.h"
#include "share/receiving.h"
#include "support/driver.h"

namespace tavik::test {
namespace {

using Milliseconds = std::chrono::milliseconds;

const Secret passphrase("kill-test passphrase");

bool is_hidden(const std::string& name) {
    return name.starts_with(".");
}

class ShareKills : public testing::Test {
protected:
    ShareKills() {
        std::mt19937 bytes(7);
        for (const auto& [name, size] : std::vector<std::pair<std::string, size_t>>{
                 {"large.bin", 40 << 20}, {"报告.txt", 3 << 20}, {"small", 300}}) {
            std::string contents(size, '\0');
            for (auto& byte : contents) byte = static_cast<char>(bytes());
            sources_[name] = contents;
            items_.push_back({{"kind", "path"}, {"value", home_.write(fs::path("in") / name, contents)}});
        }
    }

    Json create_args(const fs::path& dest) const {
        return {{"items", items_}, {"password", passphrase.expose()}, {"dest", dest}, {"recipientIds", Json::array()}};
    }

    /// Sends the command and, once it starts writing (its first progress event of `phase`), kills the program after
    /// `delay`; without one, waits for the answer instead. Returns the time from that start.
    Milliseconds run_and_kill(const std::string& command, const Json& args, std::string_view phase,
                              std::optional<Milliseconds> delay) {
        Driver program(home_);
        program.send_line(dump_json({{"id", 1}, {"invoke", command}, {"args", args}}));
        program.await([&](const Json& message) {
            return message.value("event", "") == "share://progress" && message["payload"]["phase"] == phase;
        });
        const auto writing = std::chrono::steady_clock::now();
        if (!delay) {
            const auto answer = program.await([](const Json& message) { return message.contains("id"); });
            EXPECT_EQ(answer.at("ok"), true) << dump_json(answer);
            const auto elapsed = std::chrono::steady_clock::now() - writing;
            program.kill();
            return std::chrono::duration_cast<Milliseconds>(elapsed);
        }
        std::this_thread::sleep_for(*delay);
        program.kill();
        return *delay;
    }

    /// A moment of a run that writes for `whole`, or a little after.
    Milliseconds any_moment(Milliseconds whole) { return Milliseconds(random_() % (whole.count() * 6 / 5 + 1)); }

    /// Every visible file in the folder holds the whole of the source of its name.
    void expect_only_whole_files(const fs::path& folder) const {
        if (!fs::exists(folder)) return;
        for (const auto& name : names_in(folder)) {
            if (is_hidden(name)) continue;
            ASSERT_TRUE(sources_.contains(name)) << name;
            EXPECT_TRUE(must(read_file(folder / name)) == sources_.at(name)) << name << " is not whole";
        }
    }

    void expect_whole_pack(const fs::path& pack) const {
        const TempFolder opened = must(TempFolder::create("opened"));
        const auto extracted = share::extract_share_pack(pack, passphrase, std::nullopt, opened.path(), {});
        ASSERT_TRUE(extracted) << pack << ": " << extracted.error().message();
        EXPECT_EQ(names_in(opened.path()).size(), sources_.size());
        expect_only_whole_files(opened.path());
    }

    TempHome home_;
    std::map<std::string, std::string> sources_;
    Json items_ = Json::array();
    const uint64_t seed_ = kill_seed();
    std::mt19937_64 random_{seed_};
};

TEST_F(ShareKills, APackKilledMidCreationIsNeverLeftUnderItsName) {
    SCOPED_TRACE(fmt::format("TAVIK_KILL_SEED={}", seed_));
    const auto whole = run_and_kill("share_pack_create", create_args(home_ / "out/whole.tvks"), "pack", std::nullopt);
    expect_whole_pack(home_ / "out/whole.tvks");

    int left = 0;
    for (int round = 0; round < kill_rounds(); ++round) {
        const auto dest = home_ / fmt::format("out/pack-{}.tvks", round);
        run_and_kill("share_pack_create", create_args(dest), "pack", any_moment(whole));
        if (path_exists_or_link(dest)) {
            expect_whole_pack(dest);
            ++left;
        }
    }
    for (const auto& name : names_in(home_ / "out")) {
        EXPECT_TRUE(is_hidden(name) || name == "whole.tvks" || name.starts_with("pack-")) << name;
    }
    std::cout << fmt::format("{} of {} killed creations had finished their pack\n", left, kill_rounds());
}

TEST_F(ShareKills, AnExtractionKilledMidwayLeavesNoFileThatLooksComplete) {
    SCOPED_TRACE(fmt::format("TAVIK_KILL_SEED={}", seed_));
    const auto pack = home_ / "whole.tvks";
    run_and_kill("share_pack_create", create_args(pack), "pack", std::nullopt);
    const auto args = [&](const fs::path& dest) {
        return Json{{"path", pack}, {"password", passphrase.expose()}, {"destDir", dest}};
    };
    const auto whole = run_and_kill("share_pack_extract", args(home_ / "x/whole"), "extract", std::nullopt);
    EXPECT_EQ(names_in(home_ / "x/whole").size(), sources_.size());
    expect_only_whole_files(home_ / "x/whole");

    int partial = 0;
    for (int round = 0; round < kill_rounds(); ++round) {
        const auto dest = home_ / fmt::format("x/{}", round);
        run_and_kill("share_pack_extract", args(dest), "extract", any_moment(whole));
        expect_only_whole_files(dest);
        if (fs::exists(dest)) {
            const auto names = names_in(dest);
            partial += std::ranges::any_of(names, is_hidden);
        }
    }
    std::cout << fmt::format("{} of {} kills found an entry being written\n", partial, kill_rounds());
}

}  // namespace
}  // namespace tavik::test
