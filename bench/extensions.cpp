// Inspecting an extension package as large as the reader takes, beside bsdtar listing it and sha256sum reading
// every entry it holds: the time, and what the program holds above its resting set while it inspects.

#include <fstream>

#include "base/random.h"
#include "bench.h"
#include "support/driver.h"

namespace tavik::bench {
namespace {

constexpr double memory_goal_mib = 64;
constexpr uint64_t data_file_bytes = 2 << 20;
/// Each data file is a quarter random and then one random block repeated, so that the package stays below the
/// largest local package (100 MiB) while it unpacks to the reader's limit.
constexpr uint64_t random_part = data_file_bytes / 4;
constexpr uint64_t repeated_block = 16 << 10;
constexpr int scripts = 10;
constexpr uint64_t script_bytes = 4 << 20;

std::string data_file() {
    auto bytes = random_bytes(random_part);
    const auto block = random_bytes(repeated_block);
    while (bytes.size() < data_file_bytes) bytes += block;
    bytes.resize(data_file_bytes);
    return bytes;
}

std::string script() {
    std::string text;
    for (int line = 0; text.size() < script_bytes; ++line) {
        text += fmt::format("function step{0}(x) {{ return fetch('https://api{1}.example.test/v1?q=' + x); }}\n", line,
                            line % 50);
    }
    text.resize(script_bytes);
    return text;
}

/// The package's folder and the ZIP made of it, `total` bytes of entries in all.
fs::path make_package(const TempHome& home, uint64_t total) {
    const auto source = home / "package";
    home.write("package/manifest.json",
               R"({"name": "Bench", "version": "1.0", "manifest_version": 3, "permissions": ["tabs"]})");
    uint64_t written = 0;
    for (int i = 0; i < scripts && written + script_bytes < total; ++i, written += script_bytes)
        home.write(fmt::format("package/js/s{}.js", i), script());
    for (int i = 0; written + data_file_bytes < total; ++i, written += data_file_bytes)
        home.write(fmt::format("package/data/d{}.bin", i), data_file());
    const auto zip = home / "package.zip";
    shell(fmt::format("bsdtar --format zip -cf {} -C {} .", quoted(zip), quoted(source)));
    return zip;
}

}  // namespace

std::vector<Figure> measure_extensions(const Sizes& sizes) {
    const TempHome home;
    // A megabyte below the limit leaves room for the manifest.
    const auto package = make_package(home, sizes.extension_bytes - (1 << 20));
    const test::Driver driver(home);
    const Json input = {{"kind", "file"}, {"value", package.native()}};

    Rounds rounds;
    double peak_above_rest = 0;
    std::string level;
    for (int round = 0; round < sizes.rounds; ++round) {
        rounds.add(
            round,
            [&] {
                const auto resting = resident_mib(driver.pid());
                reset_resident_peak(driver.pid());
                Json preview;
                const auto seconds = seconds_of([&] {
                    preview = driver.call("browser_ext_inspect", {{"input", input}, {"lang", "en"}});
                });
                peak_above_rest = std::max(peak_above_rest, resident_peak_mib(driver.pid()) - resting);
                level = preview["report"]["level"];
                driver.call("browser_ext_cancel", {{"token", preview["token"]}});
                return seconds;
            },
            [&] {
                return seconds_of([&] {
                    shell(fmt::format("bsdtar -tf {0} > /dev/null && bsdtar -xOf {0} | sha256sum > /dev/null",
                                      quoted(package)));
                });
            });
    }
    const auto package_mib = static_cast<double>(fs::file_size(package)) / (1 << 20);
    Figure time{.what = fmt::format("Inspecting a {:.0f} MiB ZIP that unpacks to {} MiB", package_mib,
                                    sizes.extension_bytes >> 20),
                .unit = "s",
                .goal = 1.5,
                .note = "bsdtar -tf, then bsdtar -xOf into sha256sum; the report says " + level};
    rounds.into(time);
    Figure memory{.what = "Peak memory of that inspection, above the program's resting set",
                  .unit = "MiB",
                  .tavik = peak_above_rest,
                  .goal = memory_goal_mib,
                  .note = fmt::format("{:.1f} MiB at most", peak_above_rest),
                  .verdict = peak_above_rest <= memory_goal_mib};
    return {time, memory};
}

}  // namespace tavik::bench
