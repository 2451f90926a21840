#include "mqtt/test_broker.h"
#include "program/on_the_pages.h"

namespace tavik::test {
namespace {

using testing::HasSubstr;

struct MqttPage : OnThePages {
    MqttPage() { driver.add_credential("home_broker", "mqtt_broker", broker.profile()); }

    const TestBroker broker;
};

TEST_F(MqttPage, SubscribesNamesADeviceAndShowsWhatItSaid) {
    act(R"(await click('MQTT'); await see('home_broker'); await see('未连接');
           await pick('订阅', 'tab'); await click('添加订阅…'); await type('topic 过滤器', ' home/# ');
           await clickLabelled('留历史'); await click('添加'); await see('留，5000 条');
           await pick('连接', 'tab'); see('已连接'))");
    broker.publish("home/livingroom/temp", "21.5");
    act("see('21.5')");

    act(R"(await pick('设备别名', 'tab'); await click('添加别名…'); await type('topic', 'home/livingroom/temp');
           await type('别名', '客厅温度'); await type('单位', '°C'); await click('添加'); await see('客厅温度（°C）');
           await pick('最新值', 'tab'); see('客厅温度（°C）'))");
    EXPECT_THAT(act("await pick('历史', 'tab'); await click('查询'); see('客厅温度')"), HasSubstr("21.5"));

    act(R"(await pick('保留', 'tab'); await see('1 条'); await choose('历史保留多久', '30 天'); see('已保存'))");
    EXPECT_EQ(driver.call("mqtt_get_retention_days"), 30);

    act(R"(await pick('订阅', 'tab'); await clickLabelled('删除'); await click('删除'); await see('还没有订阅');
           await pick('连接', 'tab'); see('未连接'))");
}

}  // namespace
}  // namespace tavik::test
