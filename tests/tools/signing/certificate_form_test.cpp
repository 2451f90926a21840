#include "base/encoding.h"
#include "support/command_harness.h"
#include "support/places.h"
#include "tools/signing/signing.h"

namespace tavik::tools {
namespace {

using testing::StartsWith;

class CertificateForm : public testing::Test, public test::CommandHarness {
protected:
    CertificateForm() { register_signing_commands(table); }

    std::string read(const fs::path& path) const {
        return failure("vault_codesign_read_p12", {{"path", path.native()}});
    }

    test::TempHome home;
};

TEST_F(CertificateForm, HandsAnyFileUpToTheLimitToThePage) {
    const std::string bytes("\x30\x82\x00\xff", 4);
    EXPECT_EQ(call("vault_codesign_read_p12", {{"path", home.write("picked.cer", bytes).native()}}),
              (Json{{"base64", base64_encode(bytes)}, {"size", 4}, {"file_name", "picked.cer"}}));
    const auto exact = call("vault_codesign_read_p12", {{"path", home.write("exact", std::string(524288, 'x'))}});
    EXPECT_EQ(exact["size"], 524288);
    EXPECT_EQ(exact["base64"].get<std::string>().size(), 699052u);
}

TEST_F(CertificateForm, RefusesWhatIsNoSmallRegularFile) {
    const auto large = home.write("large.p12", std::string(524289, 'x'));
    create_symlink(home.write("real.p12", "cert"), home / "link.p12");
    EXPECT_EQ(read(large),
              fmt::format("INVALID_INPUT: 参数无效: 证书文件过大（524289 字节 > 524288 上限），疑似误选非证书文件: {}",
                          large));
    EXPECT_EQ(read(home.path()), fmt::format("INVALID_INPUT: 参数无效: 不是常规文件: {}", home.path()));
    EXPECT_EQ(read(home / "link.p12"), fmt::format("INVALID_INPUT: 参数无效: 不是常规文件: {}", home / "link.p12"));
    EXPECT_THAT(read(home / "missing.p12"),
                StartsWith(fmt::format("INVALID_INPUT: 参数无效: 读取证书失败（{}）: ", home / "missing.p12")));
}

}  // namespace
}  // namespace tavik::tools
