/*
 * Tests the rounds that run by themselves: the watcher that announces expiring credentials and the
 * cleaner that deletes old audit rows, along with the commands that do the same on request. Time
 * is moved to just before and onto each limit. A round is made to fail by renaming a table it
 * needs, then the table is renamed back to show that later rounds carry on.
 */
#include "maintenance/maintained_vault.h"

namespace tavik::test {
namespace {

using std::chrono::days;

struct Watchers : testing::Test, MaintainedVault {
    // A negative time makes a credential that has already expired.
    void add_expiring(std::string name, std::chrono::seconds from_now) {
        must(vault->credentials.create(
            {.name = name, .value = Secret("value"), .expires_at = clock.unix_seconds() + from_now.count()}));
    }
    void audit(std::string name) { must(vault->audit.insert_audit_log({.capability_name = name})); }
};

TEST_F(Watchers, EachExpiryIsAnnouncedOnceWhenItComesWithinAWeek) {
    add_expiring("soon", 23h);
    add_expiring("now", 60s);
    add_expiring("later", days(7) + 1h);
    add_credential("never", CredentialKind::Custom, "value");
    pass(59s);
    EXPECT_THAT(notices.get(), IsEmpty());
    // The first round comes at 60 seconds, the very second "now" expires, so that moment already
    // counts as expired. 23 hours is rounded down to 0 days.
    pass(1s);
    EXPECT_THAT(notices.get(), ElementsAre("凭据 now 已于 2025-06-15 过期", "凭据 soon 将在 0 天后过期（2025-06-16）"));
    notices.set({});
    // "later" had 7 days and 59 minutes left at the first round. An hour later it has a minute
    // less than 7 days, so it is announced with 6. The other two are not repeated.
    pass(1h);
    EXPECT_THAT(notices.get(), ElementsAre("凭据 later 将在 6 天后过期（2025-06-22）"));
}

TEST_F(Watchers, TheExpiryWatcherObeysItsSwitchAndSurvivesAFailedRound) {
    add_expiring("gone", -1s);
    must(settings.set("expiryAlertEnabled", false));
    pass(1h);
    // A value that is not a boolean counts as switched on: the last round announces while it is
    // still set.
    must(settings.set("expiryAlertEnabled", "not a boolean"));
    sql("ALTER TABLE vault_credentials RENAME TO away");
    pass(1h);
    EXPECT_THAT(notices.get(), IsEmpty());
    sql("ALTER TABLE away RENAME TO vault_credentials");
    pass(1h);
    EXPECT_EQ(notices.get().size(), 1);
}

TEST_F(Watchers, APageAsksForExpiriesInAWindowOfItsOwn) {
    add_expiring("gone", 0s);
    add_expiring("later", days(30));
    auto week = call("vault_check_expiring_credentials");
    EXPECT_EQ(week["expired"][0]["name"], "gone");
    EXPECT_THAT(week["expiring_soon"], IsEmpty());
    EXPECT_EQ(week["within_secs"], 604'800);
    // The largest possible number of days must not overflow into a negative window, which would
    // lose the credential due in 30 days.
    EXPECT_EQ(call("vault_check_expiring_credentials", {{"withinDays", INT64_MAX}})["expiring_soon"].size(), 1);
    // A negative window reaches back before the present, so even the credential that expires this
    // second is left out.
    EXPECT_THAT(call("vault_check_expiring_credentials", {{"withinDays", -1}})["expired"], IsEmpty());
}

TEST_F(Watchers, TheCleanerKeepsNinetyDaysAndDeletesNothingOnAGuess) {
    audit("first");
    pass(days(90));
    // A row exactly 90 days old is kept.
    EXPECT_EQ(audit_rows().size(), 1);

    audit("second");
    // The retention setting can no longer be read. "first" is past 90 days by the next round, but
    // it must stay rather than be deleted under an assumed default.
    sql("ALTER TABLE app_config RENAME TO away");
    pass(days(1));
    EXPECT_EQ(audit_rows().size(), 2);
    sql("ALTER TABLE away RENAME TO app_config");
    pass(days(1));
    EXPECT_THAT(audit_rows(), ElementsAre(Field(&store::AuditLog::capability_name, "second")));
}

TEST_F(Watchers, RetentionIsBoundedAndZeroKeepsEverything) {
    call("vault_set_audit_retention", {{"days", 10'000}});
    EXPECT_EQ(call("vault_get_audit_retention"), json(R"({"days": 3650, "default_days": 90})"));

    // A negative number means keeping everything. 4000 days is longer than the largest limit of
    // 3650, so the row would have gone under any limit that can be set.
    audit("kept");
    call("vault_set_audit_retention", {{"days", -5}});
    pass(days(4000));
    EXPECT_THAT(failure("vault_purge_old_audit"), HasSubstr("保留策略为永久"));
    call("vault_set_audit_retention", {{"days", 1}});
    EXPECT_EQ(call("vault_purge_old_audit"), 1);
}

}  // namespace
}  // namespace tavik::test
