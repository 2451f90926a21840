/*
 * Runs the whole program against a test MQTT broker and drives its MQTT page as a person would,
 * from subscribing to reading what was published. Page steps go through `act`, messages go in
 * through the broker, and results are read from the page's text or asked of the driver. Publishing
 * must wait for `await_subscribed`, since the page reports a connection before the broker has
 * taken the subscription.
 */
#include "mqtt/test_broker.h"
#include "program/on_the_pages.h"
#include "support/eventually.h"

namespace tavik::test {
namespace {

using testing::HasSubstr;

struct MqttPage : OnThePages {
    // The base has started the program and `broker` is built before this body runs, so the profile
    // can be stored as a credential here.
    MqttPage() { driver.add_credential("home_broker", "mqtt_broker", broker.profile()); }
    /// "已连接" says the SUBSCRIBE was sent; what is published reaches the page once the broker has taken it.
    void await_subscribed() const {
        // A failed assertion returns from this helper only, so the test calling it goes on.
        ASSERT_TRUE(eventually([&] { return broker.subscriptions_taken("home/#") == 1; }));
    }

    const TestBroker broker;
};

TEST_F(MqttPage, SubscribesNamesADeviceAndShowsWhatItSaid) {
    // The filter is typed with spaces around it, yet `await_subscribed` looks for exactly
    // "home/#", so this also checks the trimming.
    act(R"(await click('MQTT'); await see('home_broker'); await see('未连接');
           await pick('订阅', 'tab'); await click('添加订阅…'); await type('topic 过滤器', ' home/# ');
           await clickLabelled('留历史'); await click('添加'); await see('留，5000 条');
           await pick('连接', 'tab'); see('已连接'))");
    await_subscribed();
    broker.publish("home/livingroom/temp", "21.5");
    act("see('21.5')");

    act(R"(await pick('设备别名', 'tab'); await click('添加别名…'); await type('topic', 'home/livingroom/temp');
           await type('别名', '客厅温度'); await type('单位', '°C'); await click('添加'); await see('客厅温度（°C）');
           await pick('最新值', 'tab'); see('客厅温度（°C）'))");
    // The value was published before the alias existed, so history must apply the name to rows
    // already kept.
    EXPECT_THAT(act("await pick('历史', 'tab'); await click('查询'); see('客厅温度（°C）')"), HasSubstr("21.5"));

    act(R"(await pick('历史清理', 'tab'); await see('1 条'); await choose('历史保留多久', '30 天'); see('已保存'))");
    EXPECT_EQ(driver.call("mqtt_get_retention_days"), 30);

    // The first delete is the row's icon, found by its aria-label; the second is the button with
    // that text, which confirms.
    act(R"(await pick('订阅', 'tab'); await clickLabelled('删除'); await click('删除'); await see('还没有订阅');
           await pick('连接', 'tab'); see('未连接'))");
}

TEST_F(MqttPage, ShowsAWholePayloadOnAClickAndLabelsEveryColumn) {
    act(R"(await click('MQTT'); await pick('订阅', 'tab'); await click('添加订阅…');
           await type('topic 过滤器', 'home/#'); await clickLabelled('留历史'); await click('添加');
           await pick('连接', 'tab'); see('已连接'))");
    await_subscribed();
    // Longer than any cell, and its end is what a person wants to read.
    const std::string payload = fmt::format("{{\"readings\":[{}],\"end\":\"the-last-word\"}}", std::string(400, '7'));
    // 13 characters before the sevens, 400 of them and 24 after make 437.
    broker.publish("home/meter", payload);

    // The dialog holds the whole text; the cell holds it too, cut by its width, so only the dialog counts.
    const std::string_view open_payload = R"(
        await click(await until('a payload', () => last('button.payload', () => true)?.textContent));
        const whole = await until('the whole payload', () => last('.ant-modal .payload-whole', () => true)?.textContent);
        await click('关闭'); await until('the dialog closed', () => !document.querySelector('.ant-modal .payload-whole'));
        whole)";
    // `open_payload` goes in as an argument, so its braces need no doubling, unlike
    // `${{headers}}`. Its last expression, `whole`, is what `act` returns.
    EXPECT_EQ(act(fmt::format(R"(await pick('最新值', 'tab'); await see('home/meter');
        const headers = [...document.querySelectorAll('.ant-table-thead th')].map((it) => it.textContent.trim());
        if (headers.includes('')) throw new Error(`an unlabelled column among ${{headers}}`);
        {})",
                              open_payload)),
              payload);
    EXPECT_EQ(act(fmt::format("await pick('历史', 'tab'); await click('查询'); {}", open_payload)), payload);
    // The dialog stays open this time, for the picture.
    act(R"(await click(last('button.payload', () => true).textContent);
           await until('the whole payload', () => document.querySelector('.ant-modal .payload-whole'));
           await grown('the dialog shown'))");
    shoot("mqtt-whole-payload");
}

struct MqttPageWithoutBroker : OnThePages {};

TEST_F(MqttPageWithoutBroker, OffersToAddABroker) {
    // The text runs from the type straight to the host label, which shows that MQTT Broker is
    // already chosen.
    act(R"(await click('MQTT'); await see('金库里还没有 mqtt_broker 凭据'); await click('添加 broker');
           await see('添加凭据');
           await see('类型\nMQTT Broker\n\n主机');
           await grown('the dialog shown'))");
    shoot("mqtt-add-broker");
}

}  // namespace
}  // namespace tavik::test
