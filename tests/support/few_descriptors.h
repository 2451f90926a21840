#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace tavik::test {

/// Lowers how many descriptors this process, and the children it starts, may hold, while it lives.
class FewDescriptors {
public:
    explicit FewDescriptors(rlim_t most) {
        ::getrlimit(RLIMIT_NOFILE, &before_);
        auto lower = before_;
        lower.rlim_cur = most;
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lower), 0);
    }
    ~FewDescriptors() { ::setrlimit(RLIMIT_NOFILE, &before_); }
    FewDescriptors(const FewDescriptors&) = delete;
    FewDescriptors& operator=(const FewDescriptors&) = delete;

private:
    struct rlimit before_ {};
};

}  // namespace tavik::test
