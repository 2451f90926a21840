#include "updater/signature.h"
#include "test_updater.h"

namespace tavik::test {
namespace {

using testing::HasSubstr;

TEST(Signature, AcceptsWhatMinisignSignedAndNothingElse) {
    const TempHome home;
    const Keys keys;
    const Keys other;
    const auto package = home.write("package.tar", std::string(300000, 'x') + "end");
    const auto signature = keys.sign(package);
    EXPECT_TRUE(updater::verify_package_file(package, signature, keys.public_key()));
    EXPECT_TRUE(updater::verify_package_signature(home.read("package.tar"), signature, keys.public_key()));

    auto flipped = home.read("package.tar");
    flipped[1000] ^= 1;
    EXPECT_THAT(updater::verify_package_signature(flipped, signature, keys.public_key()).error().text,
                HasSubstr("签名不匹配："));
    EXPECT_THAT(updater::verify_package_file(package, signature, other.public_key()).error().text,
                HasSubstr("签名不匹配："));
    EXPECT_THAT(updater::verify_package_file(package, "%%%", keys.public_key()).error().text,
                HasSubstr("base64 解码失败："));
    EXPECT_THAT(updater::verify_package_file(package, base64_encode("just text"), keys.public_key()).error().text,
                HasSubstr("签名无效："));
    EXPECT_THAT(updater::verify_package_file(package, signature, signature).error().text, HasSubstr("公钥无效："));
}

}  // namespace
}  // namespace tavik::test
