#include "platform/linux/procfs_activity.h"

#include <netinet/in.h>
#include <unistd.h>

#include "support/places.h"
#include "support/results.h"

namespace tavik::test {
namespace {

TEST(ProcfsActivity, SeesThisProcessConnect) {
    sockaddr_in address{.sin_family = AF_INET, .sin_addr = {htonl(INADDR_LOOPBACK)}};
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    socklen_t size = sizeof address;
    const UniqueFd server(socket(AF_INET, SOCK_STREAM, 0));
    const UniqueFd client(socket(AF_INET, SOCK_STREAM, 0));
    ASSERT_EQ(bind(server.get(), generic, size), 0);
    ASSERT_EQ(listen(server.get(), 1), 0);
    ASSERT_EQ(getsockname(server.get(), generic, &size), 0);
    ASSERT_EQ(connect(client.get(), generic, size), 0);

    EXPECT_THAT(
        platform::ProcfsActivity().tcp_connections(),
        testing::Contains(testing::FieldsAre(getpid(), testing::ElementsAre(127, 0, 0, 1), ntohs(address.sin_port))));
}

TEST(ProcfsActivity, CountsWhatThisProcessWrites) {
    const platform::ProcfsActivity activity;
    const auto before = activity.io_counters(getpid()).value();
    TempHome().write("file", std::string(5000, 'x'));
    const auto after = activity.io_counters(getpid()).value();
    EXPECT_GE(after.write_bytes - before.write_bytes, 5000);
    EXPECT_EQ(after.started_at, before.started_at);
    EXPECT_FALSE(activity.io_counters(UINT32_MAX));
}

}  // namespace
}  // namespace tavik::test
