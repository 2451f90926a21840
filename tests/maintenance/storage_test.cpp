/*
 * Covers two features for S3-compatible storage: the probe that tries out a credential draft, and
 * the watcher that announces a jump in outgoing traffic. Both talk to the local server, whose
 * scripted replies stand for the storage service and its monitoring. The watcher is started on the
 * fixture's scheduler, so passing time triggers its rounds: the first after 180 seconds, then one
 * every six hours.
 */
#include "maintenance/live_tests/storage_probe.h"
#include "maintenance/maintained_vault.h"
#include "maintenance/watchers/cos_usage_watcher.h"

namespace tavik::test {
namespace {

struct StorageUpkeep : testing::Test, MaintainedVault {
    StorageUpkeep() {
        features.live_tests().set_probe(CredentialKind::S3Compatible, maintenance::probe_s3_compatible);
        watcher.start(scheduler);
    }

    static std::string value(std::string endpoint, std::string bucket) {
        return dump_json({{"endpoint", endpoint},
                          {"access_key_id", "id"},
                          {"secret_access_key", "secret"},
                          {"default_bucket", bucket}});
    }
    std::string trying(std::string draft) {
        return call("vault_test_credential_draft", {{"kind", "s3_compatible"}, {"value", draft}})["summary"];
    }
    // Answers every POST with one series. The numbers double as timestamps; the last value is the
    // day being judged and those before it are the usual level.
    void traffic(std::vector<int> values) {
        const Json series = {{"Timestamps", values}, {"Values", values}};
        server.on("POST", "/*", Reply::json({{"Response", {{"DataPoints", Json::array({series})}}}}));
    }

    const vault::UserAccess user_access{vault->rows, vault->encryption, vault->leak_watch, clock};
    maintenance::CosUsageWatcher watcher{user_access, {http, clock, server.url()}, settings, features.noticed};
};

TEST_F(StorageUpkeep, TheProbeListsOneKeyOrTheBuckets) {
    // Five replies, used up in order by the five probes that reach the server.
    server.script("GET", "/*", {{.status = 200}, {.status = 200}, {.status = 403}, {.status = 404}, {.status = 204}});
    // A blank bucket counts as none, so the probe lists the buckets at the root. A named one is
    // trimmed and asked for a single key.
    EXPECT_EQ(trying(value(server.url("/"), " ")), "S3 连接有效 · 账号（ListBuckets） 可访问");
    const auto with_bucket = value(server.url(), " site ");
    EXPECT_EQ(trying(with_bucket), "S3 连接有效 · bucket site 可访问");
    EXPECT_THAT(server.request_lines(), ElementsAre("GET /", "GET /site?list-type=2&max-keys=1"));
    EXPECT_THAT(server.last_request().header("authorization").value(), HasSubstr("id/20250615/auto/s3/aws4_request"));
    // 204 is a success status in HTTP, yet the probe takes it for a failure.
    for (const auto* summary : {"403（密钥无效", "404（bucket 不存在", "204（探测 bucket site 失败）"}) {
        EXPECT_THAT(trying(with_bucket), HasSubstr(summary));
    }
    // An endpoint with a scheme but no host is reported as an invalid argument.
    EXPECT_EQ(trying(value("https://", "")), "测试失败: 参数无效: S3 凭据 endpoint 非法: https://");
}

TEST_F(StorageUpkeep, DoubledTrafficIsAnnouncedOnceADayWhenSwitchedOn) {
    add_credential("cos", CredentialKind::S3Compatible, value("cos.ap-beijing.myqcloud.com", "site-125"));
    add_credential("other", CredentialKind::S3Compatible, value("s3.example", "site-125"));
    // Time for the first round, which sends nothing because the alert is off until it is switched
    // on.
    pass(180s);
    EXPECT_THAT(server.requests(), IsEmpty());

    must(settings.set("cosUsageAlertEnabled", true));
    // None of these may be announced: only two earlier values, a median of zero that allows no
    // ratio, and growth of 1.99 times, just under double.
    for (const auto& usual : {std::vector{1, 1, 900}, {0, 0, 0, 900}, {100, 100, 100, 199}}) {
        traffic(usual);
        pass(6h);
    }
    // One request per round, all for "cos". The credential with the other endpoint is not queried,
    // and its use count stays at 1 instead of growing with each round.
    EXPECT_EQ(server.requests().size(), 3);
    EXPECT_EQ(credential("other").use_count, 1);
    EXPECT_THAT(notices.get(), IsEmpty());

    // The median of the earlier values is 768 and 1536 / 768 = 2.0, which is enough. 1536 bytes
    // are shown as 1.50 KB.
    traffic({768, 768, 768, 1536});
    pass(6h);  // Just before midnight in China.
    EXPECT_THAT(notices.get(), ElementsAre("cos（site-125）外网下行 1.50 KB，是近 30 天中位数的 2.0 倍"));
    // This round falls on the next day in China and announces again; the one after it is on the
    // same day and stays silent, so two notices in all.
    pass(6h);
    pass(6h);
    EXPECT_EQ(notices.get().size(), 2);
}

TEST_F(StorageUpkeep, TheTrafficWatchSurvivesAFailedRound) {
    add_credential("cos", CredentialKind::S3Compatible, value("cos.ap-beijing.myqcloud.com", "site-125"));
    must(settings.set("cosUsageAlertEnabled", true));
    server.on("*", "/*", Reply::hang_up());
    pass(180s);
    EXPECT_THAT(server.requests(), Not(IsEmpty()));
    EXPECT_THAT(notices.get(), IsEmpty());

    // The failed round must not stop the schedule: the next one, six hours later, reads the
    // traffic and announces it.
    traffic({768, 768, 768, 1536});
    pass(6h);
    EXPECT_EQ(notices.get().size(), 1);
}

}  // namespace
}  // namespace tavik::test
