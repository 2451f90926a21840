#include "gate/test_gate.h"
#include "support/thread_time.h"
#include "tools/credentials/health.h"
#include "tools/credentials/passwords.h"
#include "tools/credentials/viewer.h"
#include "tools/inspection/inspection.h"

namespace tavik::tools {
namespace {

using test::CredentialKind;
using test::must;
using testing::HasSubstr;

const std::string password = "correct-horse-battery-staple";
/// The seed of RFC 6238's test vectors.
const std::string seed = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

class VaultTools : public testing::Test, public test::TestGate {
protected:
    VaultTools() {
        const auto notes = std::string(45, '.') + password;
        add_credential("bank", CredentialKind::GenericPassword,
                       dump_json({{"password", password}, {"totp_secret", seed}, {"notes", notes}}));
        add_credential("deploy", CredentialKind::GithubToken, "ghp_0123456789abcdefghij");

        for (const auto& family :
             {credential_inspection_tools(inspection), capability_inspection_tools(inspection),
              audit_inspection_tools(inspection), password_tools(passwords), credential_health_tools(review),
              std::vector{credential_show(vault->rows, viewer)}}) {
            all.insert(all.end(), family.begin(), family.end());
        }
        install(all);
    }

    /// Calls every tool with whatever it might want, and returns all that the agent gets to see.
    std::string everything_said(const std::string& name, const Json& number) {
        Json args = {{"name", name}, {"credential_name", name}, {"keyword", "a"}};
        for (const auto* key : {"limit", "offset", "days", "within_days", "top_n"}) args[key] = number;
        std::string said;
        for (const auto& tool : all) {
            const auto output = call(tool.name, args);
            said += output ? output->text + dump_json(output->structured.value_or(Json())) : output.error().message();
        }
        return said;
    }

    test::HeadlessPlatform screen;
    desktop::SecretClipboard clipboard{screen.clipboard, scheduler};
    const Inspection inspection{vault->rows, gate.store, gate.executors, gate.audit, clock};
    const Passwords passwords{vault->rows, vault->access, clipboard, clock};
    const CredentialReview review{vault->rows, gate.audit, clock};
    CredentialViewer viewer{screen.windows, events, clock};
    std::vector<gate::Builtin> all;
};

TEST_F(VaultTools, NoToolShowsAValueOrAPieceOfOne) {
    const auto said = everything_said("bank", nullptr) + everything_said("deploy", nullptr);
    EXPECT_THAT(said, HasSubstr("notes=..."));
    EXPECT_THAT(said, Not(AnyOf(HasSubstr("correct-horse"), HasSubstr(seed), HasSubstr("0123456789"))));
    EXPECT_THAT(answer("password_search", {{"keyword", "correct-ho"}}), HasSubstr(" 0 条"));
}

TEST_F(VaultTools, AScopedTokenLearnsOfNoOtherCredential) {
    vault->audit.record({.capability_name = "totp_generate", .credential_names = {"bank"}, .token_name = "other"});
    visible_credentials = {{"deploy"}};
    EXPECT_THAT(everything_said("deploy", nullptr), AllOf(HasSubstr("deploy"), Not(HasSubstr("bank"))));
    EXPECT_FALSE(call("totp_generate", {{"credential_name", "bank"}}));
}

/// The names of a listing's credentials, in its order.
std::vector<std::string> names_listed(const gate::ToolOutput& output) {
    std::vector<std::string> names;
    for (const auto& credential : output.structured->at("credentials")) names.push_back(credential.at("name"));
    return names;
}

// Pages, however they are cut, are the whole listing in its order: equal times (here every one) keep one order.
TEST_F(VaultTools, PagesOfTheListingAreTheWholeListingCutInOrder) {
    for (int index = 0; index < 23; ++index) {
        clock.set_unix_seconds(1'750'000'000 + index % 3);
        must(vault->credentials.create({.name = fmt::format("item_{:02}", (index * 7) % 23),
                                        .kind = index % 2 ? CredentialKind::HttpApi : CredentialKind::Custom,
                                        .value = Secret("some value"),
                                        .account = index % 4 ? std::optional<std::string>("ops") : std::nullopt}));
    }
    // A change of kind and a deletion count as the listing has them.
    const auto moved = must(call("list_credentials", {{"name_contains", "item_05"}})).structured->at("credentials");
    must(vault->credentials.update(moved.at(0).at("id").get<std::string>(), {.kind = CredentialKind::HttpApi}));
    const auto gone = must(call("list_credentials", {{"name_contains", "item_06"}})).structured->at("credentials");
    must(vault->credentials.remove(gone.at(0).at("id").get<std::string>()));
    // Few values, many equal, some absent: the order of ties and of absent values shows.
    must(
        vault->db.execute("UPDATE vault_credentials SET use_count = rowid % 3, last_used_at = iif(rowid % 2, NULL, "
                          "rowid % 4), expires_at = iif(rowid % 3, NULL, rowid % 2)"));
    std::vector<Json> queries = {
        Json::object(),
        {{"name_contains", "OP"}},
        {{"kind", "custom"}, {"name_contains", "item_1"}, {"sort_by", "created_at"}},
    };
    for (const auto sort_by : enum_names<vault::CredentialSortKey>) {
        for (const bool ascending : {false, true}) {
            queries.push_back({{"sort_by", sort_by}, {"ascending", ascending}});
            queries.push_back({{"sort_by", sort_by}, {"ascending", ascending}, {"kind", "http_api"}});
        }
    }
    for (const std::optional<std::set<std::string>>& scope :
         {std::optional<std::set<std::string>>(),
          std::optional<std::set<std::string>>({"item_03", "item_10", "bank", "item_11", "gone"})}) {
        visible_credentials = scope;
        for (const auto& query : queries) {
            const auto whole = must(call("list_credentials", query));
            const auto total = whole.structured->at("total").get<int64_t>();
            EXPECT_EQ(total, std::ssize(names_listed(whole))) << query;
            std::vector<std::string> paged;
            for (int64_t offset = 0; offset < total + 4; offset += 4) {
                auto args = query;
                args["limit"] = 4;
                args["offset"] = offset;
                const auto page = must(call("list_credentials", args));
                EXPECT_EQ(page.structured->at("total"), total) << args;
                std::ranges::copy(names_listed(page), std::back_inserter(paged));
                if (offset + 4 < total) {
                    EXPECT_THAT(page.text, HasSubstr(fmt::format("传 offset={} 继续", offset + 4))) << args;
                }
            }
            EXPECT_EQ(paged, names_listed(whole)) << query;
        }
    }
    visible_credentials = {{"item_03", "gone"}};
    EXPECT_EQ(names_listed(must(call("list_credentials"))), std::vector<std::string>{"item_03"});
}

/// The processor time of one page of 50 from `offset` on, in milliseconds: the call runs on this thread, and on a busy
/// machine the time from start to end also held other programs' turns, which made a page among 30,000 look five times
/// the page among 100 now and then.
double page_milliseconds(test::TestGate& gate, Json args, int64_t offset) {
    args["limit"] = 50;
    args["offset"] = offset;
    const auto start = test::thread_milliseconds();
    const auto page = must(gate.call("list_credentials", args));
    const auto taken = test::thread_milliseconds() - start;
    EXPECT_EQ(page.structured->at("returned"), 50) << args;
    return taken;
}

// The database reads the page, not the vault, in every order and direction, of every kind or of one: a page of 50
// costs about the same beside 30,000 credentials as beside a hundred. A page deep in the listing still walks an index
// past every credential before it, which is what an offset costs; it never sorts them.
TEST_F(VaultTools, APageOfTheListingCostsWhatItShows) {
    const auto fill = [&](int from, int to) {
        const auto key = vault->encryption.vault_key();
        must(vault->db.transaction([&]() -> Status {
            for (int index = from; index < to; ++index) {
                clock.set_unix_seconds(1'750'000'000 + index);
                TRY(vault->credentials.create(key, {.name = fmt::format("filler_{}", index),
                                                    .kind = CredentialKind::HttpApi,
                                                    .value = Secret("filler value"),
                                                    .remark = std::string(100, 'r')}));
            }
            return {};
        }));
        // As vaults are: most never used and without an expiry, the rest spread over few values.
        must(
            vault->db.execute("UPDATE vault_credentials SET use_count = iif(rowid % 4, 0, rowid % 9), last_used_at = "
                              "iif(rowid % 4, NULL, 1750000000 + rowid % 500), expires_at = iif(rowid % 5, NULL, "
                              "1760000000 + rowid % 300)"));
    };
    std::vector<Json> queries;
    for (const auto sort_by : enum_names<vault::CredentialSortKey>) {
        for (const bool ascending : {false, true}) {
            queries.push_back({{"sort_by", sort_by}, {"ascending", ascending}});
            queries.push_back({{"sort_by", sort_by}, {"ascending", ascending}, {"kind", "http_api"}});
        }
    }
    // The least of 7 rounds, each over every query: what a page costs, whatever else the machine does meanwhile
    // (a burst of it that spans one query's rounds taken together would pass for that query's cost).
    const auto times = [&](int64_t deep) {
        std::vector<std::pair<double, double>> least(queries.size(), {HUGE_VAL, HUGE_VAL});
        for (int round = 0; round < 7; ++round) {
            for (size_t index = 0; index < queries.size(); ++index) {
                least[index].first = std::min(least[index].first, page_milliseconds(*this, queries[index], 0));
                least[index].second = std::min(least[index].second, page_milliseconds(*this, queries[index], deep));
            }
        }
        return least;
    };
    fill(0, 100);
    const auto few = times(50);
    fill(100, 30'000);
    const auto many = times(30'000 - 50);
    for (size_t index = 0; index < queries.size(); ++index) {
        const auto& query = queries[index];
        std::cout << fmt::format(
            "{:<12} {:<4} {:<8}: first page {:.2f} ms among 100 and {:.2f} ms among 30,000 (×{:.2f}); last page {:.2f} "
            "and {:.2f} ms\n",
            query["sort_by"].get<std::string>(), query["ascending"].get<bool>() ? "asc" : "desc",
            query.value("kind", "any"), few[index].first, many[index].first, many[index].first / few[index].first,
            few[index].second, many[index].second);
        // Counting the matches still reads the index: a little more for many, never the ×30 of sorting every one.
        EXPECT_LT(many[index].first, few[index].first * 5) << query;
        // The last page walks the index past 29,950 entries, a few milliseconds; a sort of them costs ten times that.
        EXPECT_LT(many[index].second, few[index].second * 15) << query;
    }
}

TEST_F(VaultTools, HugeNumbersSaturate) {
    must(vault->credentials.create({.name = "lease",
                                    .kind = CredentialKind::Custom,
                                    .value = Secret("some value"),
                                    .expires_at = clock.unix_seconds() + 86400}));
    for (const Json& number : {Json(INT64_MAX), Json(INT64_MIN), Json(UINT64_MAX)}) everything_said("lease", number);
    EXPECT_THAT(answer("list_expiring_credentials", {{"within_days", INT64_MAX}}), HasSubstr("lease"));
}

TEST_F(VaultTools, TheCodeIsTheStandardsAndABadSeedIsNotQuoted) {
    clock.set_unix_seconds(59);
    EXPECT_THAT(answer("totp_generate", {{"credential_name", "bank"}}), HasSubstr("287082"));

    add_credential("broken", CredentialKind::GenericPassword, R"({"password":"x","totp_secret":"1!8!"})");
    const auto failure = call("totp_generate", {{"credential_name", "broken"}});
    ASSERT_FALSE(failure);
    EXPECT_THAT(failure.error().message(), Not(HasSubstr("1!8!")));
}

TEST_F(VaultTools, ACopiedPasswordLeavesTheClipboardAgain) {
    must(call("password_copy_to_clipboard", {{"credential_name", "bank"}, {"auto_clear_secs", 9999}}));
    EXPECT_EQ(screen.clipboard.text.get(), password);
    clock.advance(30s);
    scheduler.settle();
    EXPECT_EQ(screen.clipboard.text.get(), "");
}

TEST_F(VaultTools, TheViewerOpensOnceAndShowsNothingWhileLocked) {
    must(call("credential_show", {{"names", {"bank"}}}));
    must(call("credential_show", {{"names", {"deploy"}}}));

    EXPECT_EQ(screen.windows.labels().size(), 1u);
    EXPECT_EQ(viewer.snapshot(false).entries.size(), 2u);
    EXPECT_THAT(dump_json(to_json(viewer.snapshot(true))), Not(HasSubstr("bank")));
}

}  // namespace
}  // namespace tavik::tools
