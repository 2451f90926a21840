#include "support/driver.h"

namespace tavik::test {
namespace {

using testing::HasSubstr;

TEST(Files, PacksAndArchivesReportTheirProgressAsEvents) {
    const TempHome home;
    const auto file = home.write("in/report.txt", std::string(200'000, 'r'));
    const Driver driver(home);

    EXPECT_THAT(driver.failure("share_pack_create", {{"items", {{{"kind", "path"}, {"value", file}}}},
                                                     {"password", "long enough"},
                                                     {"dest", home / "a.tvks"}}),
                HasSubstr("recipientIds"));
    EXPECT_THAT(driver.failure("share_pack_create", {{"items", {{{"kind", "folder"}, {"value", file}}}},
                                                     {"password", "long enough"},
                                                     {"dest", home / "a.tvks"},
                                                     {"recipientIds", Json::array()}}),
                HasSubstr("items"));
    EXPECT_FALSE(path_exists_or_link(home / "a.tvks"));

    // An item may come as [kind, value] too.
    const auto pack = driver.call("share_pack_create", {{"items", Json::array({Json::array({"path", file})})},
                                                        {"password", "long enough"},
                                                        {"dest", home / "a.tvks"},
                                                        {"note", nullptr},
                                                        {"recipientIds", Json::array()}});
    EXPECT_EQ(pack.at("recipientCount"), 0);
    EXPECT_EQ(pack.at("packMissing"), false);
    EXPECT_EQ(driver.await_event("share://progress"), (Json{{"phase", "pack"}, {"done", 0}, {"total", 200'000}}));

    const auto archive = driver.call("archive_compress", {{"paths", {file}}});
    EXPECT_EQ(archive, (home / "in/report.zip").native());
    const auto first = driver.await_event("archive://progress");
    EXPECT_TRUE(first.at("token").is_null());
    EXPECT_EQ(first.at("phase"), "compress");
    EXPECT_EQ(first.at("totalBytes"), 200'000);
    EXPECT_EQ(driver.call("archive_list", {{"path", archive}}), Json::array({"report.txt"}));
    EXPECT_EQ(driver.failure("archive_compress", {{"paths", {file}}, {"format", "rar"}}),
              "INVALID_INPUT: 参数无效: 不认识的压缩格式: rar");
}

}  // namespace
}  // namespace tavik::test
