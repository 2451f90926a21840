// Kills the program at random moments while it writes, imports and rotates, and checks that whatever it acknowledged
// survives. TAVIK_KILL_ROUNDS sets the number of rounds and TAVIK_KILL_SEED replays a run.

#include <random>
#include <set>
#include <thread>

#include "base/clock.h"
#include "base/text.h"
#include "support/driver.h"
#include "support/memory_keyring.h"
#include "vault/vault_service.h"

namespace tavik::test {
namespace {

constexpr int default_rounds = 4;
constexpr int first_request_id = 1'000'000;
constexpr auto latest_kill = std::chrono::microseconds(3000);

int rounds() {
    const auto text = environment_variable("TAVIK_KILL_ROUNDS");
    return text ? std::stoi(*text) : default_rounds;
}

uint64_t seed() {
    const auto text = environment_variable("TAVIK_KILL_SEED");
    return text ? std::stoull(*text) : std::random_device()();
}

/// What was asked of each credential, and how much of that the program acknowledged.
struct Expected {
    /// Every value that was sent, oldest first; an import's values are the password of a login.
    std::vector<std::string> values;
    std::optional<size_t> acknowledged;
    bool imported = false;
    std::string id;
};
using Ledger = std::map<std::string, Expected>;

/// Fills `keyring` with what the program left in its home.
void load_keyring(const TempHome& home, MemoryKeyring& keyring) {
    const auto prefix = fmt::format("{}/", platform::keyring_service);
    const auto entries = json(home.read("test-keyring.json"));
    for (const auto& [entry, text] : entries.items()) {
        if (entry.starts_with(prefix)) keyring.entries[entry.substr(prefix.size())] = *as_string(text);
    }
}

std::string plain_value(const Expected& expected, std::string stored) {
    return expected.imported ? *string_at(json(stored), "password") : stored;
}

/// Restarts the program, then opens its vault here to decrypt each credential. What was acknowledged must be there
/// with its last acknowledged value or a later one; what was not may be there or not. Leaves the ledger as found, and
/// counts the acknowledged credentials that it opened.
void expect_every_acknowledged_credential(const TempHome& home, Ledger& ledger, uint64_t& opened_count) {
    {
        Driver program(home);
        EXPECT_EQ(program.call("vault_key_health")["state"], "healthy");
        ASSERT_EQ(program.quit(), 0);
    }
    MemoryKeyring keyring;
    load_keyring(home, keyring);
    const SystemClock clock;
    const auto vault = must(vault::VaultService::start(home.folders().app_data(), keyring, clock));
    ASSERT_TRUE(vault->encryption.key_matches_data());
    const auto key = vault->encryption.vault_key();
    for (auto it = ledger.begin(); it != ledger.end();) {
        auto& [name, expected] = *it;
        const auto row = must(vault->rows.by_name(name));
        if (!row) {
            EXPECT_FALSE(expected.acknowledged) << name << " was acknowledged and is gone";
            it = ledger.erase(it);
            continue;
        }
        const auto opened = key.open(row->value);
        ASSERT_TRUE(opened) << name << " does not decrypt: " << failure_of(opened);
        const auto value = plain_value(expected, opened->expose());
        const auto found = std::ranges::find(expected.values, value);
        ASSERT_NE(found, expected.values.end()) << name << " holds a value that was never sent";
        const auto index = static_cast<size_t>(found - expected.values.begin());
        EXPECT_GE(index, expected.acknowledged.value_or(0)) << name << " lost an acknowledged change";
        opened_count += expected.acknowledged.has_value();
        expected.values.erase(expected.values.begin(), found);
        expected.acknowledged = 0;
        expected.id = row->id;
        ++it;
    }
}

/// One round's requests, sent at once and answered as they finish.
class Round {
public:
    Round(const TempHome& home, Ledger& ledger, std::mt19937_64& random, int number)
        : home_(home), ledger_(ledger), random_(random), number_(number) {}

    void plan() {
        const auto count = [&](int most) { return std::uniform_int_distribution(0, most)(random_); };
        for (int i = count(6); i > 0; --i) plan_create();
        std::vector<std::string> stored;
        for (const auto& [name, expected] : ledger_)
            if (!expected.imported && !expected.id.empty()) stored.push_back(name);
        std::ranges::shuffle(stored, random_);
        stored.resize(std::min<size_t>(count(4), stored.size()));
        for (const auto& name : stored) plan_update(name);
        if (count(1) == 1) plan_import();
        if (count(1) == 1) planned_.push_back({.request = {{"invoke", "vault_rotate_master_key"}}});
        std::ranges::shuffle(planned_, random_);
    }

    /// Sends everything, takes a random number of answers, lets a random while pass and kills the program.
    void run_and_kill() {
        Driver program(home_);
        for (int id = first_request_id; auto& [request, values] : planned_) {
            request["id"] = ++id;
            program.send_line(dump_json(request));
        }
        const auto answered_before_kill = std::uniform_int_distribution<size_t>(0, planned_.size())(random_);
        for (size_t i = 0; i < answered_before_kill; ++i) take(program.await(is_answer));
        std::this_thread::sleep_for(std::uniform_int_distribution<int64_t>(0, latest_kill.count())(random_) * 1us);
        program.kill();
        // What it managed to say before it died was acknowledged too.
        try {
            while (true) take(program.await(is_answer));
        } catch (const std::runtime_error&) {
        }
    }

private:
    /// A request, and the values that its success acknowledges.
    struct Planned {
        Json request;
        std::vector<std::pair<std::string, size_t>> values;
    };

    static bool is_answer(const Json& message) { return int_at(message, "id") > first_request_id; }

    std::string fresh_value() { return fmt::format("value-{:016x}", random_()); }

    std::pair<std::string, size_t> add_value(const std::string& name, std::string value) {
        auto& values = ledger_[name].values;
        values.push_back(std::move(value));
        return {name, values.size() - 1};
    }

    void plan_create() {
        const auto name = fmt::format("r{}_c{}", number_, ledger_.size());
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

    void plan_import() {
        constexpr int items_per_import = 5;
        Planned import;
        Json items = Json::array();
        for (int i = 0; i < items_per_import; ++i) {
            const auto password = fresh_value();
            items.push_back(
                {{"type", 1}, {"name", fmt::format("R{} imp {}", number_, i)}, {"login", {{"password", password}}}});
            const auto name = fmt::format("r{}_imp_{}", number_, i);
            ledger_[name].imported = true;
            import.values.push_back(add_value(name, password));
        }
        const auto file = home_.write(fmt::format("export-{}.json", number_),
                                      dump_json({{"encrypted", false}, {"folders", Json::array()}, {"items", items}}));
        import.request = {{"invoke", "vault_import_bitwarden"}, { "args", { { "srcPath", file.native() } } }};
        planned_.push_back(std::move(import));
    }

    void take(const Json& answer) {
        ASSERT_EQ(bool_at(answer, "ok"), true) << dump_json(answer);
        const auto& [request, values] = planned_.at(static_cast<size_t>(*int_at(answer, "id") - first_request_id - 1));
        if (request["invoke"] == "vault_import_bitwarden") {
            EXPECT_EQ(answer["value"]["imported"], values.size());
        }
        for (const auto& [name, index] : values) {
            auto& acknowledged = ledger_.at(name).acknowledged;
            acknowledged = std::max(acknowledged.value_or(0), index);
        }
    }

    const TempHome& home_;
    Ledger& ledger_;
    std::mt19937_64& random_;
    const int number_;
    std::vector<Planned> planned_;
};

TEST(Durability, KeepsEveryAcknowledgedCredentialWhenKilledAtRandom) {
    const auto run_seed = seed();
    const auto count = rounds();
    std::cout << fmt::format("TAVIK_KILL_SEED={} TAVIK_KILL_ROUNDS={}\n", run_seed, count);
    SCOPED_TRACE(fmt::format("TAVIK_KILL_SEED={}", run_seed));
    std::mt19937_64 random(run_seed);
    const TempHome home;
    Ledger ledger;
    uint64_t opened = 0;
    for (int number = 0; number < count; ++number) {
        SCOPED_TRACE(fmt::format("round {}", number));
        Round round(home, ledger, random, number);
        round.plan();
        round.run_and_kill();
        if (HasFatalFailure()) return;
        expect_every_acknowledged_credential(home, ledger, opened);
        if (HasFatalFailure() || HasFailure()) return;
    }
    std::cout << fmt::format("{} acknowledged credentials opened after {} kills\n", opened, count);
    EXPECT_GT(opened, 0U);
}

}  // namespace
}  // namespace tavik::test
