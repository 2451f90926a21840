// Kills the program at random moments while it writes, imports and rotates, and checks that whatever it acknowledged
// survives. TAVIK_KILL_ROUNDS sets the number of kills and TAVIK_KILL_SEED replays the plans of a run.

#include <random>
#include <thread>

#include "e2e/kill_rounds.h"
#include "e2e/left_vault.h"
#include "maintenance/backup/backup_file.h"
#include "support/driver.h"

namespace tavik::test {
namespace {

/// Rounds per vault that make it worth another vault on its own thread.
constexpr int rounds_per_vault = 10;
/// A short run on a busy machine may kill every round before anything was acknowledged; it goes on, up to this many
/// times its rounds, until one acknowledged credential has been checked, so that it always proves something.
constexpr int most_rounds_factor = 8;
constexpr int most_vaults = 4;
constexpr int first_request_id = 1'000'000;
constexpr auto latest_start_kill = std::chrono::microseconds(100ms);
const Secret backup_passphrase("Backup-Passphrase-2026");

/// What happened to the kills of a whole run.
struct Tally {
    std::atomic<int> kills = 0;
    /// With at least one request unanswered.
    std::atomic<int> during_work = 0;
    std::atomic<int> during_rotation = 0;
    std::atomic<int> during_import = 0;
    /// The keyring held a parked key when the program died.
    std::atomic<int> with_parked_key = 0;
    /// Further kills while the program started, before it said that it was ready.
    std::atomic<int> while_starting = 0;
    /// Counted once for each check that found it.
    std::atomic<uint64_t> acknowledged_opened = 0;
};

bool has_parked_key(const TempHome& home) {
    return contains(home.read("test-keyring.json"), "master-key-pending");
}

/// What was asked of each credential, and how much of that the program acknowledged.
struct Expected {
    /// Every value that was sent, oldest first.
    std::vector<std::string> values;
    std::optional<size_t> acknowledged;
    /// A Bitwarden login keeps its password in a JSON object.
    bool in_login = false;
    std::string id;
};
using Ledger = std::map<std::string, Expected>;
/// A value of a credential: its name and its index among the values sent.
using Change = std::pair<std::string, size_t>;

/// One round of requests on a vault, sent at once, then a kill; afterwards the check of what survived.
class Round {
public:
    Round(const TempHome& home, Ledger& ledger, std::mt19937_64& random, int number)
        : home_(home), ledger_(ledger), random_(random), number_(number) {}

    void plan() {
        const auto count = [&](int most) { return std::uniform_int_distribution(0, most)(random_); };
        const auto chance = [&](double p) { return std::bernoulli_distribution(p)(random_); };
        for (int i = count(6); i > 0; --i) plan_create();
        std::vector<std::string> stored;
        for (const auto& [name, expected] : ledger_)
            if (!expected.in_login && !expected.id.empty()) stored.push_back(name);
        std::ranges::shuffle(stored, random_);
        // No credential is changed twice in one round: the order of the two would be unknown.
        stored.resize(std::min<size_t>(count(4) + 1, stored.size()));
        if (!stored.empty() && chance(0.3)) {
            plan_backup_import(stored.back());
            stored.pop_back();
        }
        for (const auto& name : stored) plan_update(name);
        if (chance(0.5)) plan_bitwarden_import();
        if (chance(0.3)) plan_file_import();
        if (chance(0.5)) planned_.push_back({.request = {{"invoke", "vault_rotate_master_key"}}});
        std::ranges::shuffle(planned_, random_);
    }

    /// Sends everything, kills the program after `delay`, and returns whether it had answered everything by then.
    bool run_and_kill(std::chrono::microseconds delay, Tally& tally) {
        Driver program(home_);
        for (int id = first_request_id; auto& planned : planned_) {
            planned.request["id"] = ++id;
            program.send_line(dump_json(planned.request));
        }
        std::this_thread::sleep_for(delay);
        program.kill();
        tally.with_parked_key += has_parked_key(home_);
        // What it managed to say before it died was acknowledged.
        try {
            while (true) take(program.await(is_answer));
        } catch (const std::runtime_error&) {
        }
        const auto unanswered = [&](std::string_view prefix) {
            return std::ranges::any_of(planned_, [&](const Planned& planned) {
                return !planned.answered && string_at(planned.request, "invoke")->starts_with(prefix);
            });
        };
        ++tally.kills;
        tally.during_work += unanswered("");
        tally.during_rotation += unanswered("vault_rotate");
        tally.during_import += unanswered("vault_import");
        return !unanswered("");
    }

    /// Restarts the program, then opens its vault here. What was acknowledged is there with its last acknowledged
    /// value or a later one; what was not may be there or not, but an import is there whole or not at all. Leaves the
    /// ledger as found.
    void check(Tally& tally) {
        {
            Driver program(home_);
            EXPECT_EQ(program.call("vault_key_health")["state"], "healthy");
            ASSERT_EQ(program.quit(), 0);
        }
        const LeftVault left(home_);
        ASSERT_TRUE(left.vault->encryption.key_matches_data());
        const auto key = left.vault->encryption.vault_key();
        std::map<std::string, size_t> found;
        std::map<std::string, std::string> ids;
        for (const auto& [name, expected] : ledger_) {
            const auto row = must(left.vault->rows.by_name(name));
            if (!row) {
                EXPECT_FALSE(expected.acknowledged) << name << " was acknowledged and is gone";
                continue;
            }
            const auto opened = key.open(row->value);
            ASSERT_TRUE(opened) << name << " does not decrypt: " << failure_of(opened);
            const auto value = expected.in_login ? *string_at(json(opened->expose()), "password") : opened->expose();
            const auto index = std::ranges::find(expected.values, value) - expected.values.begin();
            ASSERT_LT(index, std::ssize(expected.values)) << name << " holds a value that was never sent";
            EXPECT_GE(index, expected.acknowledged.value_or(0)) << name << " lost an acknowledged change";
            tally.acknowledged_opened += expected.acknowledged.has_value();
            found[name] = index;
            ids[name] = row->id;
        }
        EXPECT_EQ(must(left.vault->rows.list()).size(), found.size()) << "the vault holds credentials never sent";

        const auto applied = [&](const Change& change) {
            return found.contains(change.first) && found.at(change.first) >= change.second;
        };
        for (const auto& planned : planned_) {
            const auto whole = std::ranges::count_if(planned.changes, applied);
            EXPECT_TRUE(whole == 0 || whole == std::ssize(planned.changes))
                << "a part of " << planned.request["invoke"];
        }
        for (const auto& [file, change] : deleted_after_import_) {
            EXPECT_TRUE(path_exists(file) || applied(change)) << file << " is gone and its credential not stored";
        }

        for (auto& [name, expected] : ledger_) {
            if (!found.contains(name)) continue;
            expected.values.erase(expected.values.begin(), expected.values.begin() + found.at(name));
            expected.acknowledged = 0;
            expected.id = ids.at(name);
        }
        std::erase_if(ledger_, [&](const auto& entry) { return !found.contains(entry.first); });
    }

private:
    /// A request, and the values that its success acknowledges.
    struct Planned {
        Json request;
        std::vector<Change> changes;
        bool answered = false;
    };

    static bool is_answer(const Json& message) { return int_at(message, "id") > first_request_id; }

    std::string fresh_value() { return fmt::format("value-{:016x}", random_()); }
    std::string fresh_name(std::string_view what) { return fmt::format("r{}_{}_{}", number_, what, planned_.size()); }

    Change add_value(const std::string& name, std::string value) {
        auto& values = ledger_[name].values;
        values.push_back(std::move(value));
        return {name, values.size() - 1};
    }

    void plan_create() {
        const auto name = fresh_name("c");
        const auto value = fresh_value();
        planned_.push_back({{{"invoke", "vault_create_credential"},
                             {"args", {{"input", {{"name", name}, {"kind", "generic_password"}, {"value", value}}}}}},
                            {add_value(name, value)}});
    }

    void plan_update(const std::string& name) {
        const auto value = fresh_value();
        planned_.push_back({{{"invoke", "vault_update_credential"},
                             {"args", {{"id", ledger_.at(name).id}, {"input", {{"value", value}}}}}},
                            {add_value(name, value)}});
    }

    void plan_bitwarden_import() {
        constexpr int logins = 5;
        Planned import;
        Json items = Json::array();
        for (int i = 0; i < logins; ++i) {
            // The import makes the name from the title: lower case, with "_" between words.
            const auto title = fmt::format("R{} bw {} {}", number_, planned_.size(), i);
            const auto password = fresh_value();
            items.push_back({{"type", 1}, {"name", title}, {"login", {{"password", password}}}});
            const auto name = ascii_lower(replace_all(title, " ", "_"));
            ledger_[name].in_login = true;
            import.changes.push_back(add_value(name, password));
        }
        const auto file = home_.write(fmt::format("export-{}.json", number_),
                                      dump_json({{"encrypted", false}, {"folders", Json::array()}, {"items", items}}));
        import.request = {{"invoke", "vault_import_bitwarden"}, { "args", { { "srcPath", file.native() } } }};
        planned_.push_back(std::move(import));
    }

    /// Restores new credentials and overwrites a stored one.
    void plan_backup_import(const std::string& overwritten) {
        constexpr int restored = 3;
        Planned import;
        maintenance::BackupBundle bundle;
        for (int i = 0; i <= restored; ++i) {
            const auto name = i < restored ? fresh_name(fmt::format("b{}", i)) : overwritten;
            const auto value = fresh_value();
            bundle.credentials.push_back({.name = name, .kind = "generic_password", .value = Secret(value)});
            import.changes.push_back(add_value(name, value));
        }
        bundle.credential_count = bundle.credentials.size();
        const auto file =
            home_.write(fmt::format("backup-{}.tavik", number_), must(seal_backup_bundle(bundle, backup_passphrase)));
        import.request = {{"invoke", "vault_import_backup"},
                          { "args",
                            { {"passphrase", backup_passphrase.expose()},
                              {"srcPath", file.native()},
                              { "mode",
                                "overwrite_duplicates" } } }};
        planned_.push_back(std::move(import));
    }

    void plan_file_import() {
        const auto name = fresh_name("f");
        const auto value = fresh_value();
        const auto file = home_.write(fmt::format("token-{}", number_), value);
        const auto change = add_value(name, value);
        deleted_after_import_.emplace_back(file, change);
        planned_.push_back(
            {{{"invoke", "vault_import_credential_file"},
              {"args",
               {{"input",
                 {{"path", file.native()}, {"name", name}, {"kind", "generic_password"}, {"delete_after", true}}}}}},
             {change}});
    }

    void take(const Json& answer) {
        auto& planned = planned_.at(static_cast<size_t>(*int_at(answer, "id") - first_request_id - 1));
        ASSERT_EQ(bool_at(answer, "ok"), true) << dump_json(planned.request["invoke"]) << ": " << dump_json(answer);
        planned.answered = true;
        if (planned.request["invoke"] == "vault_import_bitwarden") {
            EXPECT_EQ(answer["value"]["imported"], planned.changes.size());
        }
        for (const auto& [name, index] : planned.changes) {
            auto& acknowledged = ledger_.at(name).acknowledged;
            acknowledged = std::max(acknowledged.value_or(0), index);
        }
    }

    const TempHome& home_;
    Ledger& ledger_;
    std::mt19937_64& random_;
    const int number_;
    std::vector<Planned> planned_;
    std::vector<std::pair<fs::path, Change>> deleted_after_import_;
};

/// Starts the program and kills it after `delay`, perhaps while it settles which master key the data needs.
void kill_while_starting(const TempHome& home, std::chrono::microseconds delay, Tally& tally) {
    auto program = must(ChildProcess::start(
        {.program = program_path("tavik-driver"), .inherit_env = false, .env = isolated_environment(home)}));
    std::this_thread::sleep_for(delay);
    program.kill();
    tally.while_starting += !contains(must(program.output().read_to_end()), "ready");
}

/// Runs the rounds on a vault of its own.
void kill_repeatedly(uint64_t vault_seed, int rounds, Tally& tally) {
    SCOPED_TRACE(fmt::format("vault seed {}", vault_seed));
    std::mt19937_64 random(vault_seed);
    const TempHome home;
    Ledger ledger;
    // Half the kills should find work under way: the wait grows when one does, and shrinks when one does not.
    auto delay = std::chrono::microseconds(20ms);
    const auto wants_more = [&](int number) {
        return number < rounds || (tally.acknowledged_opened == 0 && number < rounds * most_rounds_factor);
    };
    for (int number = 0; wants_more(number) && !testing::Test::HasFailure(); ++number) {
        SCOPED_TRACE(fmt::format("round {}", number));
        Round round(home, ledger, random, number);
        round.plan();
        const auto wait = std::uniform_int_distribution<int64_t>(0, delay.count())(random) * 1us;
        const bool finished = round.run_and_kill(wait, tally);
        delay = std::clamp(finished ? delay * 9 / 10 : delay * 11 / 10, std::chrono::microseconds(1ms),
                           std::chrono::microseconds(2s));
        // The next start finishes an interrupted rotation, which must survive a kill too.
        if (has_parked_key(home) || std::bernoulli_distribution(0.1)(random)) {
            kill_while_starting(
                home, std::uniform_int_distribution<int64_t>(0, latest_start_kill.count())(random) * 1us, tally);
        }
        if (!testing::Test::HasFailure()) round.check(tally);
    }
}

TEST(Durability, KeepsEveryAcknowledgedCredentialWhenKilledAtRandom) {
    const auto run_seed = kill_seed();
    const auto count = kill_rounds();
    const auto vaults = std::clamp(count / rounds_per_vault, 1, most_vaults);
    std::cout << fmt::format("TAVIK_KILL_SEED={} TAVIK_KILL_ROUNDS={} on {} vaults\n", run_seed, count, vaults);
    SCOPED_TRACE(fmt::format("TAVIK_KILL_SEED={}", run_seed));
    Tally tally;
    {
        std::vector<std::jthread> workers;
        for (int vault = 0; vault < vaults; ++vault) {
            const auto share = count / vaults + (vault < count % vaults ? 1 : 0);
            workers.emplace_back([&, vault, share] {
                try {
                    kill_repeatedly(run_seed + vault, share, tally);
                } catch (const std::exception& error) {
                    ADD_FAILURE() << error.what();
                }
            });
        }
    }
    std::cout << fmt::format(
        "{} kills: {} with work under way, {} during a rotation, {} during an import, {} with a parked key; "
        "{} further kills while starting; {} times an acknowledged credential was opened\n",
        tally.kills.load(), tally.during_work.load(), tally.during_rotation.load(), tally.during_import.load(),
        tally.with_parked_key.load(), tally.while_starting.load(), tally.acknowledged_opened.load());
    EXPECT_GE(tally.kills.load(), count);
    EXPECT_GT(tally.acknowledged_opened.load(), 0U);
}

}  // namespace
}  // namespace tavik::test
