/*
 * Checks the parts of the storage code that need no server. Signatures and presigned links are
 * compared with those that botocore makes from the same input at the same fixed time. The other
 * tests give single functions hostile or malformed input: bucket names and endpoints, listing XML,
 * and paths of files that must not be uploaded.
 */
#include "storage/signing.h"

#include "base/text.h"
#include "crypto/digest.h"
#include "storage/listing.h"
#include "storage/upload.h"
#include "support/programs.h"

namespace tavik::test {
namespace {

using namespace storage;
using testing::HasSubstr;

S3Cred cred_for(std::string endpoint, std::string style = "path", std::string region = "") {
    return {.endpoint = endpoint,
            .region = region,
            .access_key_id = "id",
            .secret_access_key = Secret("se/cret+key"),
            .url_style = style};
}

TEST(Signing, AgreesWithBotocore) {
    struct Case {
        S3Cred cred;
        std::string base, region, key;
        Parameters query;
    };
    // Our code gets the credential as a person might type it, while base and region hold the
    // cleaned form that the Python side is given: blanks trimmed, https assumed, an empty region
    // read as auto. Dots and double slashes in a key must survive.
    const Case cases[] = {
        {cred_for(" http://127.0.0.1:9000/ "), "http://127.0.0.1:9000/b/", "auto", "发布/a b+c%20&=?#~*.txt ", {}},
        {cred_for("s3.example", "Virtual", " eu-1 "), "https://b.s3.example/", "eu-1", "a/./b//c", {{"uploads", ""}}},
        {cred_for("s3.example"),
         "https://s3.example/b/",
         "auto",
         "",
         {{"prefix", "中 文/"}, {"list-type", "2"}, {"continuation-token", "a+/="}}},
    };
    constexpr int64_t now = 1'750'000'000;
    Json asked = Json::array();
    std::string ours;
    for (const auto& [cred, base, region, key, query] : cases) {
        asked.push_back({{"base", base}, {"region", region}, {"key", key}, {"query", query}});
        const auto address = must(s3_object_address(cred, "b", key));
        const auto request = s3_sign_request(
            cred, {"PUT", address, query, crypto::sha256_hex("body"), {{"x-amz-copy-source", "/b/a"}}}, now);
        // One header and one link for each case, in order, because the script's whole output is
        // compared as one text.
        ours += *net::find_header(request.headers, "authorization") + "\n" +
                presign_url(cred, "GET", address, 90, now) + "\n";
    }
    EXPECT_EQ(ours, python_output("tests/storage/botocore_signatures.py", {std::to_string(now), dump_json(asked)}));
}

TEST(Addressing, ABucketNeverChoosesTheHost) {
    // In virtual style the bucket becomes the first part of the host name, where these characters
    // would end it or move it elsewhere. In path style it is only a path segment, so # is encoded
    // as %23 instead.
    for (const auto* bucket : {"evil.example#", "evil.example?", "user@evil", "evil.example\\", "evil:1"}) {
        EXPECT_THAT(failure_of(s3_object_address(cred_for("s3.example", "virtual"), bucket, "k")), HasSubstr("只能含"));
    }
    EXPECT_EQ(must(s3_object_address(cred_for("s3.example"), "evil#", "k")).path, "/evil%23/k");
    EXPECT_EQ(must(s3_service_address(cred_for("https://S3.example:443"))).host, "s3.example");
    EXPECT_EQ(failure_of(s3_service_address(cred_for("https://"))), "参数无效: S3 凭据 endpoint 非法: https://");
    EXPECT_THAT(failure_of(s3_resolve_bucket(" ", cred_for("x"))), HasSubstr("未指定 bucket"));
    EXPECT_THAT(failure_of(s3_resolve_bucket("a/b", cred_for("x"))), HasSubstr("不应含斜杠"));
    EXPECT_THAT(failure_of(s3_check_listed_key("a/../b")), HasSubstr("'..'"));
    EXPECT_THAT(failure_of(s3_check_listed_key(" //")), HasSubstr("不能为空"));
}

TEST(Listing, KeysAreUnescapedOnceAndNeverTrimmed) {
    // &amp;lt; becomes &lt; and is not decoded again. The surrogate D800 is no character and stays
    // as written, as does the bare ampersand. A size beyond 64 bits reads as 0, the entry with an
    // empty key is dropped, and a truncated page without a token does not continue.
    const auto page = parse_list_page(
        "<Contents><Key> a&amp;lt;&#39;&#x4E2D;&#xD800;&b </Key><Size>99999999999999999999</Size></Contents>"
        "<Contents><Key></Key></Contents><IsTruncated> true </IsTruncated>");
    ASSERT_EQ(page.objects.size(), 1);
    EXPECT_EQ(page.objects[0].key, " a&lt;'中&#xD800;&b ");
    EXPECT_EQ(page.objects[0].size, 0);
    EXPECT_TRUE(page.truncated);
    EXPECT_FALSE(page.continues());
}

TEST(SensitiveFiles, AreKnownByEndingNameOrFolder) {
    for (const auto* path : {" ", "/k/Server.PEM", "id_rsa", "/w/.env.local", "/h/.ssh/known_hosts"}) {
        EXPECT_TRUE(refuse_sensitive_upload(path)) << path;
    }
    // These only resemble the refused ones: the name does not start with .env, the key is the
    // public half, and .sshd is not .ssh.
    for (const auto* path : {"/w/my.env", "/w/id_rsa.pub", "/w/.sshd/x"})
        EXPECT_FALSE(refuse_sensitive_upload(path)) << path;
}

}  // namespace
}  // namespace tavik::test
