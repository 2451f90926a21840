#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <thread>

namespace tavik::test {

/// What `work` returns when run on a thread of its own without the rights that let root pass over a file's mode, as
/// a person's own run would meet it.
template <typename Work>
auto without_file_rights(Work work) {
    std::optional<decltype(work())> result;
    std::thread([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (::syscall(SYS_capget, &header, data) == 0) {
            for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
                data[capability / 32].effective &= ~(1U << (capability % 32));
            }
            // Only this thread's rights change: the call is the system's, not the library's, which would set them for
            // every thread.
            EXPECT_EQ(::syscall(SYS_capset, &header, data), 0) << std::strerror(errno);
        }
        result = work();
    }).join();
    return std::move(*result);
}

}  // namespace tavik::test
