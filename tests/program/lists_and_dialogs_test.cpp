#include <future>

#include "program/on_the_pages.h"

namespace tavik::test {
namespace {

using testing::HasSubstr;

struct ListsAndDialogs : OnThePages {
    std::string clipboard() const {
        return screen.run("xclip", {"-selection", "clipboard", "-o", "-t", "UTF8_STRING"}).value_or("");
    }
};

/// Presses the cell of the row that holds `row`, away from its buttons.
constexpr std::string_view press_row = R"(
    const pressRow = async (row) =>
        press((await until(row, () => last('tr', (it) => it.innerText.includes(row)))).cells[1]);
    const drawerOpen = () => document.querySelector('.ant-drawer-open') !== null;
)";

TEST_F(ListsAndDialogs, ARowOpensOnAClickAndOffersCopy) {
    const std::string secret = "ghp_0123456789abcdefghij";
    // Added after the page's first listing, as a slow start of the page on a busy machine may have it anyway.
    act("await see('添加第一条凭据'); ''");
    driver.call("applock_setup", {{"password", "a long password"}, {"hint", ""}});
    driver.add_credential("work_token", "github_token", secret);
    open_the_vault_again();

    // Copying doesn't open the row.
    EXPECT_EQ(act(fmt::format(R"({}await see('work_token'); await clickIn('work_token', '复制密钥');
                                  await type('应用锁密码', 'a long password'); await click('验证');
                                  await see('已复制'); String(drawerOpen()))",
                              press_row)),
              "false");
    EXPECT_EQ(clipboard(), secret);
    EXPECT_EQ(act(fmt::format("{}await pressRow('work_token'); await see('修改于'); String(drawerOpen())", press_row)),
              "true");

    act(fmt::format(R"({}await click('审计'); await pressRow('__vault_ui_copy__'); see('vault-ui-copy'))", press_row));
    // The first copy's word may still show: the second's is the one that counts.
    act("await gone('已复制'); await clickIn('__vault_ui_copy__', '复制这条记录'); see('已复制')");
    EXPECT_THAT(clipboard(), AllOf(HasSubstr("能力: __vault_ui_copy__"), HasSubstr("凭据: work_token")));
}

TEST_F(ListsAndDialogs, EscapeAsksBeforeWhatWasTypedIsLost) {
    const std::string escape = R"(
        const escape = async (label) => (await field(label)).dispatchEvent(
            new KeyboardEvent('keydown', { key: 'Escape', code: 'Escape', keyCode: 27, bubbles: true }));
    )";
    // Nothing typed: it closes at once.
    act(escape + "await click('添加第一条凭据'); await see('添加凭据'); await escape('名称'); gone('访问令牌')");

    act(escape + R"(await click('添加第一条凭据'); await type('名称', 'draft'); await escape('名称');
                    await see('放弃填写的内容？'); await click('取消'); gone('放弃填写的内容？'))");
    EXPECT_EQ(act("(await field('名称')).value"), "draft");

    act(escape + "await escape('名称'); await see('放弃填写的内容？'); await click('放弃'); gone('访问令牌')");
    EXPECT_THAT(driver.call("vault_list_credentials"), testing::IsEmpty());
}

TEST_F(ListsAndDialogs, ShowNoNativeTooltipBesideTheStyledOnes) {
    // Form labels and chosen options are where the toolkit writes native titles.
    act("await click('添加第一条凭据'); await see('添加凭据'); await type('名称', 'draft')");
    EXPECT_EQ(act("await see('访问令牌'); String(document.querySelectorAll('[title]').length)"), "0");
}

// A file chooser destroyed at the display server answers its call as one that the person cancelled, and the next
// one opens and answers as ever.
TEST_F(ListsAndDialogs, AFileChooserDestroyedFromOutsideAnswersAsCancelled) {
    const auto choose = [&](const std::string& title) {
        return std::async(std::launch::async, [this, title] {
            return driver.request(
                {{"invoke", "plugin:dialog|open"}, {"args", {{"options", {{"title", title}}}}}, {"window", "main"}});
        });
    };
    auto first = choose("外面关掉的选择框");
    const auto dialog = screen.await_window("外面关掉的选择框");
    const auto destroyed = std::chrono::steady_clock::now();
    xdotool({"windowclose", dialog});
    const bool answered = first.wait_for(patient(10s)) == std::future_status::ready;
    const auto after =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - destroyed);
    const auto answer = answered ? first.get() : Answer(tl::unexpected(Json("no answer")));
    fmt::print("a file chooser destroyed from outside answered {} after {} ms: {}\n", answered, after.count(),
               answer ? dump_json(*answer) : dump_json(answer.error()));
    ASSERT_TRUE(answered);
    EXPECT_EQ(answer.value_or(nullptr), Json::array());

    const auto notes = home.write("documents/notes.txt", "notes");
    auto second = choose("下一个选择框");
    answer_file_chooser("下一个选择框", notes);
    EXPECT_EQ(second.get().value_or(nullptr), Json::array({notes}));
}

}  // namespace
}  // namespace tavik::test
