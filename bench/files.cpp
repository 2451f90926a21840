// A large file through a share pack and through single-file encryption and decryption, beside age on the same file.

#include <fcntl.h>

#include <fstream>

#include "bench.h"
#include "support/driver.h"
#include "support/results.h"

namespace tavik::bench {
namespace {

// In MiB, held against the peaks that measured() and age() report. The comparison below is strict,
// so a peak of exactly 64 misses the goal.
constexpr double memory_goal_mib = 64;

// One timed piece of work. The same type also serves as a holder of the highest peak over the
// rounds, and there seconds stays 0.
struct Run {
    double seconds = 0;
    double peak_mib = 0;  ///< Above what the process held before.
};

// The work runs in the driver's process, so the memory is read from that pid and not from this
// one. The resident size is taken first and the peak reset just before the work; without the
// reset, an earlier and higher peak would be counted again. With 80 MiB held before and a peak of
// 95, the result is 15.
Run measured(const test::Driver& driver, const std::function<void()>& work) {
    const auto before = resident_mib(driver.pid());
    reset_resident_peak(driver.pid());
    const auto seconds = seconds_of(work);
    return {seconds, resident_peak_mib(driver.pid()) - before};
}

/// age's run, and its resident peak as time(1) reports it. Its output is then flushed, as Tavik's is before it
/// answers.
Run age(std::vector<std::string> args, const fs::path& output) {
    // The arguments go in front of the caller's, so time(1) runs age and adds a line with the peak
    // resident set in KiB to stderr.
    args.insert(args.begin(), {"-f", "%M", "age"});
    Run run;
    std::string said;
    run.seconds = seconds_of([&] {
        const auto done = test::must(run_process({.program = "/usr/bin/time", .args = args}, {.timeout = 3600s}));
        if (!done.status.success()) throw std::runtime_error("age: " + done.err);
        // Opened without O_TRUNC, so the finished output stays as it is and is only flushed. Both
        // the open and the fsync fall inside the timed part.
        const auto file = test::must(open_file(output, O_WRONLY));
        if (fsync(file.get()) != 0) throw std::runtime_error("fsync failed");
        said = done.err;
    });
    // Takes the last line of stderr, since age may have written lines of its own before it. The
    // search starts at size - 2 to step over the final newline: in "warn\n5120\n" it finds the
    // newline at 4 and reads 5120, which is 5 MiB. With a single line the search gives npos, and
    // npos + 1 wraps to 0, the start of the text.
    run.peak_mib = std::stod(said.substr(said.find_last_of('\n', said.size() - 2) + 1)) / 1024;
    return run;
}

// Creates the identity file and returns its public key. With -o, age-keygen names that key on
// stderr, so it is cut from there, from "age1" up to the end of the line.
std::string age_recipient(const fs::path& identity) {
    const auto made = test::must(run_process({.program = "age-keygen", .args = {"-o", identity.string()}}));
    const auto line = made.err.substr(made.err.find("age1"));
    return line.substr(0, line.find('\n'));
}

}  // namespace

std::vector<Figure> measure_files(const Sizes& sizes) {
    const TempHome home;
    const auto payload = random_file(home, sizes.transfer_bytes);
    const test::Driver driver(home);
    // Recovery is set up and confirmed once, ahead of the rounds, so neither call is part of a
    // timing.
    driver.call("file_lock_setup_recovery", Json::object());
    driver.call("file_lock_confirm_recovery", Json::object());
    // In units of 2^20 bytes, to match the MiB/s of the figures: 268435456 bytes count as 256.
    const double megabytes = static_cast<double>(sizes.transfer_bytes) / (1 << 20);
    const auto identity = home / "age-key.txt";
    const auto recipient = age_recipient(identity);
    const auto speed = [&](const Run& run) { return megabytes / run.seconds; };

    // Each row beside a run of age of its own, so that one noisy run of age weighs on one round of one row.
    Rounds pack_rounds, encrypt_rounds, decrypt_rounds;
    // The highest peaks, of Tavik above its resting set and of age.
    Run pack_peak, encrypt_peak, decrypt_peak, age_encrypt_peak, age_decrypt_peak;
    // Hands the run back unchanged, so that it can sit between the measurement and speed().
    const auto keep_peak = [](Run& highest, const Run& run) {
        highest.peak_mib = std::max(highest.peak_mib, run.peak_mib);
        return run;
    };
    // Shared by the pack and the encrypt rows, so age_encrypt_peak is the highest over both. The
    // payload.age it leaves behind is the input of age's decryption further down.
    const auto age_encrypt = [&] {
        fs::remove(home / "payload.age");
        return speed(keep_peak(age_encrypt_peak, age({"-r", recipient, "-o", (home / "payload.age").string(), payload},
                                                     home / "payload.age")));
    };
    for (int round = 0; round < sizes.rounds; ++round) {
        pack_rounds.add(
            round,
            [&] {
                fs::remove(home / "out.tvks");
                return speed(keep_peak(pack_peak, measured(driver, [&] {
                                           driver.call("share_pack_create",
                                                       {{"items", {{{"kind", "path"}, {"value", payload}}}},
                                                        {"password", "seven words of a passphrase"},
                                                        {"dest", home / "out.tvks"},
                                                        {"recipientIds", Json::array()}});
                                       })));
            },
            age_encrypt);

        // Encryption works in place, so each round gets a copy of its own and the payload stays
        // whole for the other runs.
        const auto sealed = home / fmt::format("sealed-{}.bin", round);
        fs::copy_file(payload, sealed);
        // Declared outside the lambdas because the encryption fills it and the decryption needs
        // its id. The encrypt row therefore has to come before the decrypt row.
        Json record;
        encrypt_rounds.add(
            round,
            [&] {
                return speed(keep_peak(encrypt_peak, measured(driver, [&] {
                                           record = driver.call("file_lock_encrypt", {{"paths", {sealed}}}).at(0);
                                       })));
            },
            age_encrypt);
        decrypt_rounds.add(
            round,
            [&] {
                return speed(keep_peak(decrypt_peak, measured(driver, [&] {
                                           driver.call("file_lock_decrypt", {{"id", record["id"]}});
                                       })));
            },
            [&] {
                fs::remove(home / "payload.out");
                return speed(
                    keep_peak(age_decrypt_peak, age({"-d", "-i", identity.string(), "-o",
                                                     (home / "payload.out").string(), (home / "payload.age").string()},
                                                    home / "payload.out")));
            });
        // Decryption has to bring the file back under its old path at its full length; otherwise
        // the speeds of this round would stand for less work than they claim.
        if (fs::file_size(sealed) != sizes.transfer_bytes) throw std::runtime_error("the decrypted file is cut short");
        // Removed each round, so that the disk never holds more than one of these copies.
        fs::remove(sealed);
    }

    const auto figure = [&](std::string what, const Rounds& rounds, const Run& tavik, const Run& yardstick) {
        Figure figure{
            .what = std::move(what),
            .unit = "MiB/s",
            .goal = 0.9,
            .higher_is_better = true,
            .note = fmt::format("yardstick: age with an X25519 recipient, its output then flushed, run beside "
                                "each round; peak memory {:.1f} MiB above the program's resting set (age: {:.1f} MiB)",
                                tavik.peak_mib, yardstick.peak_mib)};
        rounds.into(figure);
        return figure;
    };
    // Tests only the peak, which for these runs is already the amount above the resident size
    // before the work.
    const auto memory = [&](const Run& run) { return run.peak_mib < memory_goal_mib; };
    auto figures = std::vector<Figure>{
        figure(fmt::format("{:.0f} MiB into a share pack", megabytes), pack_rounds, pack_peak, age_encrypt_peak),
        figure(fmt::format("{:.0f} MiB encrypted in place", megabytes), encrypt_rounds, encrypt_peak, age_encrypt_peak),
        figure(fmt::format("{:.0f} MiB decrypted in place", megabytes), decrypt_rounds, decrypt_peak, age_decrypt_peak),
    };
    // This row has no rate to compare: its verdict is set here, and one peak at or over the goal
    // is enough to fail it.
    figures.push_back(
        {.what = "Peak memory of those three, above the program's resting set",
         .note = fmt::format("{:.1f} MiB, {:.1f} MiB and {:.1f} MiB (goal: under {:.0f} MiB)", pack_peak.peak_mib,
                             encrypt_peak.peak_mib, decrypt_peak.peak_mib, memory_goal_mib),
         .verdict = memory(pack_peak) && memory(encrypt_peak) && memory(decrypt_peak)});
    return figures;
}

}  // namespace tavik::bench
