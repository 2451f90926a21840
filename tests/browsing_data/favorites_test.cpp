/*
 * Works the favorites through their commands: adding, renaming, moving and removing, and the list
 * of password sites for the new tab page. Favorites form a tree under the fixed roots `root:bar`
 * and `root:other`, and the children of a parent are numbered from 0 without gaps after each
 * change. Most checks read that order back with `children`, which fetches the whole list anew.
 * Refusals are compared with their full message, so a change to the wording shows up here.
 */
#include <gmock/gmock.h>

#include "data_fixture.h"

namespace tavik::test {
namespace {

using ::testing::ElementsAre;

class FavoritesTree : public BrowsingDataTest {
protected:
    // The index is unsigned here, so the test of a negative one has to call the command itself.
    Json move(const std::string& id, const std::string& parent, uint64_t index) {
        return commands.call("browser_fav_move", {{"id", id}, {"parentId", parent}, {"index", index}});
    }
    /// "title@position" of a parent's children, in position order.
    std::vector<std::string> children(const std::string& parent) {
        // The position comes first in the pair so that the sort goes by number; sorted as text,
        // "B@10" and "A@9" would be ordered by title.
        std::vector<std::pair<int64_t, std::string>> found;
        for (const auto& favorite : favorites()) {
            if (favorite["parent_id"] == parent)
                found.emplace_back(favorite["position"], fmt::format("{}@{}", favorite["title"].get<std::string>(),
                                                                     favorite["position"].get<int64_t>()));
        }
        std::sort(found.begin(), found.end());
        std::vector<std::string> titles;
        for (auto& [position, title] : found) titles.push_back(title);
        return titles;
    }
};

TEST_F(FavoritesTree, AddsWebAddressesLastUnderTheirParent) {
    // A blank title is replaced by the address with its blanks trimmed. The address keeps its
    // capitals: it is checked as a web address but not rewritten.
    const auto created = commands.call("browser_fav_add_url",
                                       {{"parentId", "root:bar"}, {"title", "  "}, {"url", "  HTTPS://A.test/Path  "}});
    const auto& item = created["item"];
    EXPECT_EQ(item["title"], "HTTPS://A.test/Path");
    EXPECT_EQ(item["url"], "HTTPS://A.test/Path");
    EXPECT_EQ(item["kind"], "url");
    // 36 characters is the length of a UUID in its usual text form.
    EXPECT_EQ(item["id"].get<std::string>().size(), 36u);
    EXPECT_EQ(item["created_at"], clock.unix_seconds());
    // The reply carries the new item and also the whole list as it now stands.
    EXPECT_EQ(created["all"].size(), 1u);
    add_url("root:bar", "B", "http://b.test/");
    add_url("root:bar", "C", "http://c.test/");
    add_url("root:bar", "D", "http://d.test/");
    EXPECT_THAT(children("root:bar"), ElementsAre("HTTPS://A.test/Path@0", "B@1", "C@2", "D@3"));
}

TEST_F(FavoritesTree, RefusesWhatIsNoWebAddressAndParentsThatAreNoFolders) {
    const auto url = add_url("root:other", "A", "https://a.test/");
    // Another scheme, no scheme at all and a script all get the same answer, and the bar stays as
    // it was.
    for (const auto* address : {"ftp://a.test/", "a.test", "javascript:alert(1)"}) {
        EXPECT_EQ(commands.failure("browser_fav_add_url", {{"parentId", "root:bar"}, {"title", ""}, {"url", address}}),
                  "INVALID_INPUT: 参数无效: 只能收藏 http / https 网址");
    }
    // The two bad parents fail differently: one exists but is a link, which is invalid input,
    // while an unknown id is reported as not found.
    EXPECT_EQ(commands.failure("browser_fav_add_url", {{"parentId", url}, {"title", ""}, {"url", "https://b.test/"}}),
              "INVALID_INPUT: 参数无效: 只能放进文件夹");
    EXPECT_EQ(commands.failure("browser_fav_add_folder", {{"parentId", "nothing"}, {"title", "F"}}),
              "NOT_FOUND: 未找到: 目标文件夹不存在");
    // A folder needs a name because it has no address to fall back on, as a link with a blank
    // title does.
    EXPECT_EQ(commands.failure("browser_fav_add_folder", {{"parentId", "root:bar"}, {"title", "  "}}),
              "INVALID_INPUT: 参数无效: 文件夹名称不能为空");
    // A negative index fails while the arguments are read, before any favorite is looked up. Only
    // the first 12 characters are compared, so the rest of that message may change.
    EXPECT_EQ(
        commands.failure("browser_fav_move", {{"id", url}, {"parentId", "root:bar"}, {"index", -1}}).substr(0, 12),
        "invalid args");
}

TEST_F(FavoritesTree, UpdatesTitlesAndAddressesButAFolderKeepsNoAddress) {
    const auto url = add_url("root:bar", "A", "https://a.test/");
    const auto folder = add_folder("root:bar", "Folder");
    // Moving the clock sets the time of the update apart from that of the creation, so the check
    // below can't pass on rows left untouched.
    clock.advance(5s);
    // Clearing a link's title gives it the new address as title, by the same rule as when it is
    // added.
    commands.call("browser_fav_update", {{"id", url}, {"title", " "}, {"url", " https://b.test/ "}});
    // An address sent for a folder is dropped without an error, so a caller may send both fields
    // for either kind.
    commands.call("browser_fav_update", {{"id", folder}, {"title", " Work "}, {"url", "https://ignored.test/"}});
    EXPECT_THAT(children("root:bar"), ElementsAre("https://b.test/@0", "Work@1"));
    for (const auto& favorite : favorites()) {
        EXPECT_EQ(favorite["updated_at"], clock.unix_seconds());
        if (favorite["id"] == folder) {
            EXPECT_EQ(favorite["url"], "");
        }
    }
    EXPECT_EQ(commands.failure("browser_fav_update", {{"id", folder}, {"title", ""}, {"url", ""}}),
              "INVALID_INPUT: 参数无效: 文件夹名称不能为空");
    EXPECT_EQ(commands.failure("browser_fav_update", {{"id", url}, {"title", "x"}, {"url", "file:///x"}}),
              "INVALID_INPUT: 参数无效: 只能收藏 http / https 网址");
    EXPECT_EQ(commands.failure("browser_fav_update", {{"id", "gone"}, {"title", "x"}, {"url", ""}}),
              "NOT_FOUND: 未找到: 收藏不存在");
}

TEST_F(FavoritesTree, MovesRenumberBothParentsAndNeverPutAFolderInsideItself) {
    const auto outer = add_folder("root:bar", "Outer");
    const auto inner = add_folder(outer, "Inner");
    const auto a = add_url("root:bar", "A", "https://a.test/");
    add_url("root:bar", "B", "https://b.test/");
    const auto c = add_url(outer, "C", "https://c.test/");

    // Before this the bar holds Outer 0, A 1, B 2, and Outer holds Inner 0, C 1. Taking A out
    // closes the gap in the bar, and putting it at 0 pushes Inner and C down by one.
    move(a, outer, 0);
    EXPECT_THAT(children("root:bar"), ElementsAre("Outer@0", "B@1"));
    EXPECT_THAT(children(outer), ElementsAre("A@0", "Inner@1", "C@2"));
    // An index past the end means last. Within one parent, A is taken out first, so Inner and C
    // close up to 0 and 1 and A lands at 2.
    move(a, outer, 99);
    EXPECT_THAT(children(outer), ElementsAre("Inner@0", "C@1", "A@2"));

    // Inner lies inside Outer, so this move would cut both off from the root and leave a ring. The
    // next check covers the shortest ring, a folder as its own parent.
    EXPECT_EQ(commands.failure("browser_fav_move", {{"id", outer}, {"parentId", inner}, {"index", 0}}),
              "INVALID_INPUT: 参数无效: 不能把文件夹移到它自己里面");
    EXPECT_EQ(commands.failure("browser_fav_move", {{"id", outer}, {"parentId", outer}, {"index", 0}}),
              "INVALID_INPUT: 参数无效: 不能把文件夹移到它自己里面");
    EXPECT_EQ(commands.failure("browser_fav_move", {{"id", a}, {"parentId", c}, {"index", 0}}),
              "INVALID_INPUT: 参数无效: 只能放进文件夹");
    EXPECT_EQ(commands.failure("browser_fav_move", {{"id", "gone"}, {"parentId", outer}, {"index", 0}}),
              "NOT_FOUND: 未找到: 收藏不存在");
    // The number under the new parent is not checked here; what matters is that the old one closes
    // up, C from 1 to 0 and A from 2 to 1.
    move(inner, "root:other", 0);
    EXPECT_THAT(children(outer), ElementsAre("C@0", "A@1"));
}

TEST_F(FavoritesTree, RemovesAFolderWithEverythingBelowIt) {
    const auto outer = add_folder("root:bar", "Outer");
    auto parent = outer;
    // Each folder becomes the parent of the next, so the removal has to follow the chain down all
    // 50 levels and not just take the direct children.
    for (int depth = 0; depth < 50; ++depth) parent = add_folder(parent, fmt::format("Level {}", depth));
    add_url(parent, "Deep", "https://deep.test/");
    add_url("root:bar", "Kept", "https://kept.test/");
    const auto after = commands.call("browser_fav_remove", {{"id", outer}});
    // 52 rows go: Outer, its 50 levels and the link at the bottom. Kept moves up from position 1
    // to 0.
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0]["title"], "Kept");
    EXPECT_EQ(after[0]["position"], 0);
    // Removing an unknown id is no error and answers the unchanged list, unlike updating or moving
    // one.
    EXPECT_EQ(commands.call("browser_fav_remove", {{"id", "gone"}}), after);
}

TEST_F(FavoritesTree, GivesTheNewTabPageTheVaultsWebPasswordSitesWhileUnlocked) {
    // The three logins are saved 10 seconds apart and come back newest first: work, spaced, old.
    const auto folder = must(folders.create({.name = "Work"}));
    const auto old = add_login("old", "https://accounts.example.com/login");
    clock.advance(10s);
    const auto spaced = add_login("spaced", "https://mail.example.com/", folder.id);
    clock.advance(10s);
    const auto work = add_login("work", "https://www.example.com/");
    // Names that other ways of saving may leave with blanks around them.
    must(vault->db.execute("UPDATE vault_credentials SET name = ' work ' WHERE id = ?1", {spaced.id}));
    // Neither of these makes a site: the first has a list under "urls" but no "url", and the
    // second is not a web password.
    add_credential("only_urls", CredentialKind::GenericPassword, R"({"password":"x","urls":["https://listed.test/"]})");
    add_credential("token", CredentialKind::Custom, "secret");
    // This local `data` hides the fixture's member of the same name for the rest of the test.
    const auto data = commands.call("browser_bookmarks");
    ASSERT_EQ(data["sites"].size(), 1u);
    // Three hosts fall under one site. Names are trimmed and listed once, so " work " joins "work"
    // and two remain for three accounts. Folder ids are listed once too, with "" standing for
    // logins outside any folder, while all three credential ids stay.
    EXPECT_EQ(dump_json(data["sites"][0]),
              fmt::format(R"({{"domain":"example.com","open_url":"https://www.example.com/","account_count":3,)"
                          R"("names":["work","old"],"folder_ids":["","{}"],"credential_ids":["{}","{}","{}"]}})",
                          folder.id, work.id, spaced.id, old.id));
    EXPECT_EQ(data["folders"][0]["name"], "Work");
    // With the app locked the whole command is refused, so no site names or folders reach the new
    // tab page.
    app_lock.set(true);
    EXPECT_EQ(commands.failure("browser_bookmarks"), "APP_LOCKED: Tavik 已锁定，请先在主窗口解锁");
}

}  // namespace
}  // namespace tavik::test
