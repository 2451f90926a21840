// Hostile extension packages that the test writes itself: a CRX header of millions of small fields, a ZIP that
// declares a million entries, a manifest of millions of empty lists and scripts that name millions of hosts. Each
// is inspected through the command table while another command is asked again and again, with the growth of this
// process's peak memory measured meanwhile.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "browser/browser_fixture.h"
#include "browser/extensions/package_paths.h"
#include "browser/extensions/packages.h"
#include "support/calls_beside.h"
#include "support/patience.h"

namespace tavik::test {
namespace {

constexpr std::string_view too_large =
    "INVALID_INPUT: 参数无效: 扩展太大（超过 20000 个文件或解开后超过 300 MB），已停止安装";

class HostilePackages : public BrowserTest {
protected:
    HostilePackages() { must(create_private_folders(app_data())); }

    /// Inspects the file while another command is asked until the inspection answers.
    CallBeside inspect_watched(const fs::path& file, std::string_view what, uint64_t input_bytes) {
        auto watched = call_beside(
            commands, "browser_ext_inspect",
            {{"input", {{"kind", "file"}, {"value", file.native()}}}, {"lang", "zh-CN"}},
            [&] { EXPECT_EQ(commands.call("browser_ext_list"), Json::array()); }, 10ms);
        std::cout << fmt::format(
            "{}: {} MiB of input, peak growth {} MiB ({:.2f} times), {} other calls, slowest {} ms\n", what,
            input_bytes >> 20, watched.growth >> 20,
            static_cast<double>(watched.growth) / static_cast<double>(input_bytes), watched.asked,
            watched.slowest.count());
        EXPECT_LT(watched.slowest, patient(1s));
        return watched;
    }

    static std::string failure(const Answer& answer) {
        if (answer) return "(succeeded)";
        return fmt::format("{}: {}", *string_at(answer.error(), "code"), *string_at(answer.error(), "message"));
    }
};

/// Appends `value` as `width` little-endian bytes.
void put(std::string& bytes, uint64_t value, int width) {
    for (int i = 0; i < width; ++i, value >>= 8) bytes.push_back(static_cast<char>(value & 0xff));
}

/// A ZIP of `count` empty stored entries, with the 64-bit end records that a count past 65,535 needs, and
/// `extra_bytes` of empty extra fields for each entry in the directory.
std::string many_entry_zip(uint32_t count, size_t extra_bytes = 0) {
    std::string extra;
    while (extra.size() + 4 <= extra_bytes) put(extra, 0xcafe, 4);
    std::string local, central;
    local.reserve(count * 36ull);
    central.reserve(count * (52ull + extra_bytes));
    constexpr uint32_t dos_date = 0x21;
    for (uint32_t i = 0; i < count; ++i) {
        const auto name = fmt::format("{:x}", i);
        const auto offset = local.size();
        local += "PK\x03\x04";
        put(local, 20, 2);  // version needed
        put(local, 0, 6);   // flags, method, time
        put(local, dos_date, 2);
        put(local, 0, 12);  // CRC and sizes
        put(local, name.size(), 2);
        put(local, 0, 2);
        local += name;
        central += "PK\x01\x02";
        put(central, 0x0314, 2);  // made on Unix
        put(central, 20, 2);
        put(central, 0, 6);
        put(central, dos_date, 2);
        put(central, 0, 12);
        put(central, name.size(), 2);
        put(central, extra.size(), 2);
        put(central, 0, 6);  // comment, disk, internal attributes
        put(central, 0100644u << 16, 4);
        put(central, offset, 4);
        central += name;
        central += extra;
    }
    auto zip = std::move(local);
    const auto directory = zip.size();
    zip += central;
    const auto end64 = zip.size();
    zip += "PK\x06\x06";
    put(zip, 44, 8);
    put(zip, 45, 2);
    put(zip, 45, 2);
    put(zip, 0, 8);  // disks
    put(zip, count, 8);
    put(zip, count, 8);
    put(zip, central.size(), 8);
    put(zip, directory, 8);
    zip += "PK\x06\x07";
    put(zip, 0, 4);
    put(zip, end64, 8);
    put(zip, 1, 4);
    zip += "PK\x05\x06";
    put(zip, 0, 4);
    put(zip, 0xffff, 2);
    put(zip, 0xffff, 2);
    put(zip, central.size(), 4);
    put(zip, directory, 4);
    put(zip, 0, 2);
    return zip;
}

TEST_F(HostilePackages, ACrx3HeaderOfMillionsOfSmallFieldsCostsNoMoreThanItsOwnBytes) {
    const auto developer = ext::rsa_key();
    const auto archive = ext::extension_zip({{"name", "Padded"}});
    const auto der = ext::public_der(developer.get());
    const auto data = ext::crx3_signed_data(ext::id_value(der));
    const auto proof =
        ext::field(1, der) + ext::field(2, ext::sign_sha256(developer.get(), ext::crx3_message(data, archive)));
    fs::path file;
    uint64_t size = 0;
    {
        // 99 MiB of two-byte fields that the header reader skips, with the proof and the signed data at its end.
        std::string header(99ull << 20, '\0');
        for (size_t at = 0; at < header.size(); at += 2) header[at] = '\x08';
        header += ext::field(2, proof) + ext::field(10000, data);
        const auto crx =
            std::string("Cr24") + ext::u32(3) + ext::u32(static_cast<uint32_t>(header.size())) + header + archive;
        file = home.write("padded.crx", crx);
        size = crx.size();
    }
    const auto watched = inspect_watched(file, "CRX3 header of 52 million fields", size);
    ASSERT_TRUE(watched.answer) << failure(watched.answer);
    EXPECT_EQ((*watched.answer)["id"], browser::extensions::extension_id_from_key(der));
    EXPECT_EQ((*watched.answer)["signature"], "verified");
    EXPECT_EQ((*watched.answer)["name"], "Padded");
    // The header's bytes once, and the pieces of the archive as they are hashed.
    EXPECT_LT(watched.growth, size * 3 / 2);
}

TEST_F(HostilePackages, AZipThatDeclaresAMillionEntriesIsRefusedBeforeTheyAreListed) {
    const auto file = home.write("million.zip", many_entry_zip(1'000'000));
    const auto size = fs::file_size(file);
    const auto watched = inspect_watched(file, "ZIP of a million entries", size);
    EXPECT_EQ(failure(watched.answer), too_large);
    EXPECT_LT(watched.growth, size / 8);
    // A few entries with the same 64-bit records are listed: this one lacks only a manifest.
    EXPECT_EQ(failure(commands.invoke(
                  "browser_ext_inspect",
                  {{"input", {{"kind", "file"}, {"value", home.write("three.zip", many_entry_zip(3)).native()}}},
                   {"lang", "zh-CN"}})),
              "INVALID_INPUT: 参数无效: 找不到 manifest.json，这不是浏览器扩展");
}

TEST_F(HostilePackages, AZipWhoseDirectoryHoldsMillionsOfExtraFieldsIsRefusedBeforeTheyAreRead) {
    // 1,500 entries, far below the limit, each with 64 KB of four-byte fields.
    const auto file = home.write("extra.zip", many_entry_zip(1500, 65'000));
    const auto size = fs::file_size(file);
    const auto watched = inspect_watched(file, "ZIP of 24 million extra fields", size);
    EXPECT_EQ(failure(watched.answer), "INVALID_INPUT: 参数无效: 安装包解不开：文件目录里的附加字段太多");
    // The directory is read a window at a time to count them.
    EXPECT_LT(watched.growth, size / 8);
}

TEST_F(HostilePackages, AManifestOfMillionsOfEmptyListsIsRefusedWithoutBuildingThem) {
    std::string manifest = "[";
    while (manifest.size() < 15'000'000) manifest += "[],";
    manifest += "[]]";
    const auto file = home.write("lists.zip", ext::zip_of({{.name = "manifest.json", .content = manifest}}));
    const auto watched = inspect_watched(file, "manifest of five million lists", manifest.size());
    EXPECT_EQ(failure(watched.answer), "INVALID_INPUT: 参数无效: manifest.json 格式不对：more than 200000 values");
    // The file's text is read whole, and nothing is built from it.
    EXPECT_LT(watched.growth, manifest.size() * 2);
}

TEST_F(HostilePackages, ScriptsThatNameMillionsOfHostsKeepOnlyTheHostsTheReportShows) {
    constexpr int hosts = 2'600'000;
    constexpr int scripts = 5;
    const auto host = [](int number) {
        // Base 36 with digits first, so that byte order is the order of the numbers.
        constexpr std::string_view digits = "0123456789abcdefghijklmnopqrstuvwxyz";
        std::string name = "00000.x";
        for (int place = 4; place >= 0; --place, number /= 36) name[place] = digits[number % 36];
        return name;
    };
    std::vector<ext::Entry> entries{{.name = "manifest.json", .content = ext::manifest_text({})}};
    uint64_t scanned = 0;
    // The last hosts first, so that a scan that kept the first it met would show the wrong ones.
    for (int script = 0, number = hosts - 1; script < scripts; ++script) {
        std::string text;
        for (int i = 0; i < hosts / scripts; ++i, --number) text.append("http://").append(host(number)).append(" ");
        scanned += text.size();
        entries.push_back({.name = fmt::format("s{}.js", script), .content = std::move(text)});
    }
    const auto file = home.write("hosts.zip", ext::zip_of(entries, ZIP_CM_STORE));
    entries.clear();
    const auto watched = inspect_watched(file, "scripts naming 2.6 million hosts", scanned);
    ASSERT_TRUE(watched.answer) << failure(watched.answer);
    const auto& report = (*watched.answer)["report"];
    std::vector<std::string> first;
    for (int number = 0; number < 60; ++number) first.push_back(host(number));
    EXPECT_EQ(report["domains"], Json(first));
    EXPECT_EQ(report["files_scanned"], scripts);
    EXPECT_EQ(report["truncated"], false);
    // One script at a time is held, 8 MiB at most (7 MiB measured); the bound leaves room for a sanitizer's
    // quarantine of the freed ones, far below the 212 MiB that keeping every host took.
    EXPECT_LT(watched.growth, scanned * 2);
}

}  // namespace
}  // namespace tavik::test
