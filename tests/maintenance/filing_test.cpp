#include "maintenance/maintained_vault.h"

namespace tavik::test {
namespace {

struct Filing : testing::Test, MaintainedVault {
    std::string creating(std::string name, Json parent = nullptr) {
        return failure("vault_create_folder", {{"input", {{"name", name}, {"parent_id", parent}}}});
    }
    std::string updating(const std::string& id, Json input) {
        return failure("vault_update_folder", {{"id", id}, {"input", input}});
    }
    void tag(std::string name, std::vector<std::string> tags) {
        must(vault->credentials.create({.name = name, .value = Secret("value"), .tags = tags}));
    }
};

TEST_F(Filing, NamesAreTrimmedBoundedAndUniqueAmongSiblings) {
    const auto work = add_folder(" 工作 ");
    EXPECT_EQ(creating("工作"), "INVALID_INPUT: 参数无效: 同层已存在同名文件夹「工作」");
    EXPECT_EQ(creating("工作", work), "(succeeded)");
    EXPECT_THAT(creating("工作", work), HasSubstr("同层已存在"));
    EXPECT_THAT(creating("　 "), HasSubstr("文件夹名不能为空"));
    EXPECT_EQ(creating("x", "gone"), "NOT_FOUND: 未找到: 父文件夹 gone 不存在");

    const auto hundred = join(std::vector<std::string>(100, "长"), "");
    EXPECT_EQ(creating(hundred), "(succeeded)");
    EXPECT_THAT(creating(hundred + "长"), HasSubstr("最长 100 个字符"));
    EXPECT_EQ(updating(work, {{"name", "工作"}}), "(succeeded)");
    EXPECT_THAT(updating(work, {{"name", hundred}}), HasSubstr("同层已存在"));
}

TEST_F(Filing, FoldersMoveButNeverBelowThemselves) {
    const auto top = add_folder("top");
    const auto middle = add_folder("middle", top);
    const auto bottom = add_folder("bottom", middle);
    EXPECT_THAT(updating(top, {{"parent_id", top}}), HasSubstr("移动到它自己下面"));
    EXPECT_THAT(updating(top, {{"parent_id", bottom}}), HasSubstr("移动到它自己的子文件夹下面"));
    EXPECT_THAT(updating("gone", Json::object()), HasSubstr("文件夹 gone 不存在"));

    EXPECT_EQ(call("vault_update_folder", {{"id", bottom}, {"input", {{"sort_order", 3}}}})["parent_id"], middle);
    auto moved = call("vault_update_folder", {{"id", bottom}, {"input", {{"parent_id", nullptr}}}});
    EXPECT_EQ(moved["parent_id"], nullptr);
    EXPECT_EQ(moved["sort_order"], 3);
}

TEST_F(Filing, ReorderingTakesExactlyTheWholeLevel) {
    const auto a = add_folder("a");
    const auto b = add_folder("b");
    const auto child = add_folder("child", a);
    const auto order = [](std::vector<std::string> ids) { return Json{{"orderedIds", ids}}; };
    EXPECT_THAT(failure("vault_reorder_folders", order({a, a})), HasSubstr("有重复的文件夹 id"));
    EXPECT_THAT(failure("vault_reorder_folders", order({a})), HasSubstr("给了 1 个，该层有 2 个"));
    EXPECT_THAT(failure("vault_reorder_folders", order({a, child})), HasSubstr("给了 2 个，该层有 2 个"));

    EXPECT_EQ(call("vault_reorder_folders", order({b, a})), 2);
    auto listed = call("vault_list_folders");
    EXPECT_EQ(listed[0]["id"], b);
    EXPECT_EQ(listed[2]["id"], a);
    EXPECT_EQ(listed[2]["sort_order"], 10);
}

TEST_F(Filing, DeletingAFolderTakesItsSubtreeAndLeavesTheCredentials) {
    const auto top = add_folder("top");
    const auto bottom = add_folder("bottom", add_folder("middle", top));
    add_folder("other");
    const auto id = add_credential("filed", CredentialKind::Custom, "value").id;
    EXPECT_THAT(failure("vault_move_credential", {{"credId", id}, {"folderId", "gone"}}),
                HasSubstr("目标文件夹 gone 不存在"));
    EXPECT_EQ(call("vault_move_credential", {{"credId", "nobody"}}), false);
    EXPECT_EQ(call("vault_move_credential", {{"credId", id}, {"folderId", bottom}}), true);
    EXPECT_EQ(folder_of("filed"), "top/middle/bottom");

    EXPECT_EQ(call("vault_delete_folder", {{"id", top}}), json("[3, 1]"));
    EXPECT_EQ(folder_of("filed"), "");
    EXPECT_EQ(call("vault_list_folders").size(), 1);
}

TEST_F(Filing, TagsMergeAndGoOnlyWhereTheyAre) {
    tag("one", {"b", "x", "a", "x"});
    tag("two", {"c", "a"});
    tag("three", {"X"});
    EXPECT_EQ(call("vault_tag_merge", json(R"({"froms": ["a", " b ", ""], "to": " c"})")), 2);
    EXPECT_THAT(*credential("one").tags, ElementsAre("x", "c"));
    EXPECT_THAT(*credential("two").tags, ElementsAre("c"));

    EXPECT_EQ(call("vault_tag_delete", {{"tag", "x "}}), 1);
    EXPECT_THAT(*credential("one").tags, ElementsAre("c"));
    EXPECT_THAT(*credential("three").tags, ElementsAre("X"));
    EXPECT_THAT(failure("vault_tag_merge", json(R"({"froms": [" "], "to": "c"})")), HasSubstr("源标签不能为空"));
}

}  // namespace
}  // namespace tavik::test
