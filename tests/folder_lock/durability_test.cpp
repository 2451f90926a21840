#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <random>
#include <thread>

#include "folder_lock/test_folders.h"

extern char** environ;

namespace tavik::test {
namespace {

using Milliseconds = std::chrono::milliseconds;

struct Outcome {
    bool finished = false;  ///< Ended by itself, before the kill.
    int code = -1;
    std::string out;
    Milliseconds walked{0};  ///< From the walk's first progress to the end, or the whole run when there was none.
};

/// Runs the worker and kills it after `delay`, unless it ended first.
Outcome run_worker(const fs::path& program, const std::vector<std::string>& args, std::optional<Milliseconds> delay) {
    const TempFolder capture = must(TempFolder::create("tavik-worker"));
    const auto out_path = capture.path() / "out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const auto err_path = capture.path() / "err";
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> all{program.native()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("could not start the worker");
    }
    posix_spawn_file_actions_destroy(&actions);

    Outcome outcome;
    int status = 0;
    // The delay counts from the walk's first progress (the worker's "begun"), since the checks before it take a time
    // of their own on a busy machine.
    const auto started = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> begun;
    const auto limit = delay.value_or(Milliseconds(600000));
    while (waitpid(child, &status, WNOHANG) == 0) {
        const auto now = std::chrono::steady_clock::now();
        std::error_code error;
        if (!begun && fs::file_size(err_path, error) > 0 && !error) begun = now;
        // Before the walk's first progress no kill: the checks before it (a look through every process for open
        // files of the folder) are not what the rounds aim at, and take seconds on a machine that runs thousands.
        if (begun && now >= *begun + limit) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return outcome;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    outcome.walked =
        std::chrono::duration_cast<Milliseconds>(std::chrono::steady_clock::now() - begun.value_or(started));
    outcome.finished = true;
    outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = read_file(out_path).value_or("");
    return outcome;
}

class KillRounds {
public:
    /// With `first_locks_only` every round kills the first lock of a fresh registration.
    KillRounds(fs::path worker, uint32_t seed, bool first_locks_only = false)
        : worker_(std::move(worker)), random_(seed), first_locks_only_(first_locks_only) {
        fill_sample_folder(folder_, outside_);
        for (int n = 0; n < 40; ++n) {
            write_with(folder_ / fmt::format("many/{:02}/file-{}.txt", n % 7, n), patterned(200 + n * 97, n), 0644,
                       1700001000 + n);
        }
        write_with(folder_ / "large.bin", patterned(3 << 20, 9), 0644, 1700002000);
        expected_ = snapshot(folder_);
        outside_before_ = snapshot(outside_);
        register_folder();
    }

    /// One kill at a random moment of an operation that suits the folder's state, then a restart and a resume.
    /// Returns what was wrong, or nothing.
    std::optional<std::string> round() {
        if (first_locks_only_ && id_ && folder_state() != "pending") {
            worker({"remove", *id_});
            register_folder();
        }
        const auto state = folder_state();
        std::vector<std::string> choices;
        if (!id_) {
            register_folder();
            return std::nullopt;
        }
        if (state == "pending") choices = {"lock"};
        if (state == "locked") choices = {"unlock", "repair", "remove", "recover"};
        if (state == "unlocked") choices = {"relock", "remove"};
        if (state == "error") choices = {"resume"};
        if (choices.empty()) return fmt::format("unexpected state {}", state);
        const auto operation = choices[random_() % choices.size()];
        std::vector<std::string> args{home_.path().native(), operation};
        if (operation == "recover") {
            args.push_back(cipher_root_.native());
            args.push_back(recovery_key_);
            args.push_back((home_ / fmt::format("recovered-{}", ++recoveries_)).native());
        } else {
            args.push_back(*id_);
        }
        // Until a run of this operation ends by itself, a guess at its length.
        auto& estimate = durations_.try_emplace(operation, Milliseconds(1500)).first->second;
        const auto delay = Milliseconds(random_() % std::max<int64_t>(estimate.count() * 6 / 5, 1));
        const auto outcome = run_worker(worker_, args, delay);
        if (outcome.finished) {
            estimate = outcome.walked;
            ++finished_;
            if (operation == "remove" && outcome.code == 0) id_.reset();
        } else {
            ++killed_[operation];
        }
        return check_after_restart();
    }

    std::string summary() const {
        std::string text = fmt::format("{} ran to the end;", finished_);
        for (const auto& [operation, count] : killed_) text += fmt::format(" {} killed {}×,", operation, count);
        return text;
    }

private:
    std::string worker(std::vector<std::string> args) {
        args.insert(args.begin(), home_.path().native());
        const auto outcome = run_worker(worker_, args, std::nullopt);
        if (outcome.code != 0) {
            throw std::runtime_error(fmt::format("worker {} failed", fmt::join(args, " ")));
        }
        return outcome.out;
    }

    void register_folder() {
        fs::remove_all(cipher_root_);  // What a completed removal kept, for a quarantine, is not this test's.
        const auto created = must(parse_json(worker({"create", folder_.native()})));
        id_ = *as_string(created["folder"]["id"]);
        recovery_key_ = as_string(created["recoveryKey"]).value_or(recovery_key_);
    }

    std::string folder_state() {
        if (!id_) return "removed";
        const auto outcome = run_worker(worker_, {home_.path().native(), "state", *id_}, std::nullopt);
        if (outcome.code != 0) return "removed";
        return *as_string(must(parse_json(outcome.out))["state"]);
    }

    std::optional<std::string> check_after_restart() {
        worker({"reconcile"});
        auto state = folder_state();
        if (state == "removed") id_.reset();
        if (state == "error") {
            // The resume itself is cut off once at a random moment, then run to its end after another restart.
            auto& estimate = durations_.try_emplace("resume", Milliseconds(1500)).first->second;
            const auto outcome = run_worker(worker_, {home_.path().native(), "resume", *id_},
                                            Milliseconds(random_() % std::max<int64_t>(estimate.count() * 6 / 5, 1)));
            if (outcome.finished) {
                estimate = outcome.walked;
            } else {
                ++killed_["resume"];
            }
            worker({"reconcile"});
            if (folder_state() == "error") worker({"resume", *id_});
            state = folder_state();
        }
        if (snapshot(outside_) != outside_before_) return "something outside the folder changed";
        const auto in_folder = snapshot(folder_);
        std::map<std::string, Found> in_volume;
        if (state == "locked") {
            const auto target = home_ / "check";
            fs::remove_all(target);
            worker({"recover", cipher_root_.native(), recovery_key_, target.native()});
            in_volume = snapshot(target);
        }
        for (const auto& [path, found] : expected_) {
            if (found.type != 'f') continue;
            const auto here = in_folder.find(path);
            const auto there = in_volume.find(path);
            if ((here == in_folder.end() || here->second != found) &&
                (there == in_volume.end() || there->second != found)) {
                return fmt::format("{} is lost in state {}", path, state);
            }
        }
        for (const auto& [path, found] : expected_) {
            if ((found.type == 'l' || found.type == 'p') && in_folder.find(path) == in_folder.end()) {
                return fmt::format("{} left in place is gone", path);
            }
        }
        return std::nullopt;
    }

    TempHome home_;
    fs::path folder_ = home_ / "work/项目";
    fs::path outside_ = home_ / "work/outside";
    fs::path cipher_root_ = home_ / "work/项目.tvkvault";
    fs::path worker_;
    std::mt19937 random_;
    std::map<std::string, Found> expected_, outside_before_;
    std::optional<std::string> id_;
    std::string recovery_key_;
    std::map<std::string, Milliseconds> durations_;
    std::map<std::string, int> killed_;
    bool first_locks_only_;
    int finished_ = 0;
    int recoveries_ = 0;
};

uint32_t rounds() {
    const char* set = std::getenv("TAVIK_KILL_ROUNDS");
    return set != nullptr ? static_cast<uint32_t>(std::stoul(set)) : 6;
}

uint32_t seed() {
    const char* set = std::getenv("TAVIK_KILL_SEED");
    return set != nullptr ? static_cast<uint32_t>(std::stoul(set)) : std::random_device{}();
}

TEST(FolderDurability, EveryFileSurvivesKillsAtRandomMomentsOfEveryRun) {
    const auto chosen = seed();
    KillRounds run(program_path("folder_worker"), chosen);
    for (uint32_t n = 0; n < rounds(); ++n) {
        const auto fault = run.round();
        ASSERT_FALSE(fault) << "seed " << chosen << ", round " << n << ": " << *fault;
    }
    std::cout << "seed " << chosen << ": " << run.summary() << "\n";
}

TEST(FolderDurability, APlantedDeleteBeforeTheFlushIsCaught) {
    // Kills first lock runs only: one of them must land between a deletion and the save of the index that names the
    // deleted file's blob, after which the resume finds the blob unreferenced and the file exists nowhere else.
    const auto chosen = seed();
    KillRounds run(program_path("folder_worker_planted_fault"), chosen, true);
    std::optional<std::string> fault;
    for (uint32_t n = 0; n < std::max<uint32_t>(rounds(), 40) && !fault; ++n) fault = run.round();
    ASSERT_TRUE(fault) << "seed " << chosen << ": " << run.summary();
    EXPECT_THAT(*fault, ::testing::HasSubstr("is lost"));
    std::cout << "seed " << chosen << ": " << *fault << "\n";
}

}  // namespace
}  // namespace tavik::test
