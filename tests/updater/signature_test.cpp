/*
 * Checks package signatures made with freshly generated keys, both over a file and over bytes in
 * memory. One test walks through inputs that fail at different stages, each with its own message.
 * The other measures peak memory to show that a package too large for the legacy signature form is
 * refused without being loaded.
 */
#include "updater/signature.h"

#include <fcntl.h>

#include "support/hostile_run.h"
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
    // One flipped bit leaves the length as it was, so only a check over the contents can notice
    // it.
    flipped[1000] ^= 1;
    EXPECT_THAT(updater::verify_package_signature(flipped, signature, keys.public_key()).error().text,
                HasSubstr("签名不匹配："));
    EXPECT_THAT(updater::verify_package_file(package, signature, other.public_key()).error().text,
                HasSubstr("签名不匹配："));
    EXPECT_THAT(updater::verify_package_file(package, "%%%", keys.public_key()).error().text,
                HasSubstr("base64 解码失败："));
    // Decodes properly as base64 but holds no signature, so it gets past the stage where the input
    // above failed.
    EXPECT_THAT(updater::verify_package_file(package, base64_encode("just text"), keys.public_key()).error().text,
                HasSubstr("签名无效："));
    EXPECT_THAT(updater::verify_package_file(package, signature, signature).error().text, HasSubstr("公钥无效："));
}

TEST(Signature, HoldsNoPackageWholeThatIsTooLargeForTheLegacyForm) {
    const TempHome home;
    const Keys keys;
    const auto small = home.write("small.tar", std::string(300000, 'x'));
    // The legacy form is accepted for this small file, so the refusal further down is due to the
    // size and not to the form.
    const auto legacy = keys.sign(small, true);
    EXPECT_TRUE(updater::verify_package_file(small, legacy, keys.public_key()));

    // Three sparse gigabytes, which the legacy form would read into memory whole.
    const auto large = home / "large.tar";
    // Extends the empty file to 3 GiB, the 3072 MB in the message, without writing data. The shift
    // needs the long long, as the value does not fit an int.
    ASSERT_EQ(truncate(home.write("large.tar", "").c_str(), 3ll << 30), 0);
    reset_peak_resident();
    const auto before = peak_resident_bytes();
    // The signature belongs to the small file, yet the message names the size and no mismatch: the
    // limit is applied before the contents are compared.
    EXPECT_EQ(updater::verify_package_file(large, legacy, keys.public_key()).error().text,
              "签名无效：旧式签名（Ed）只用于 64 MB 以内的更新包，这个包有 3072 MB");
    EXPECT_LT(peak_resident_bytes() - before, 16u << 20);
}

}  // namespace
}  // namespace tavik::test
