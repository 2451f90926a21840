// Work on a cipher folder that may never end: whoever needs the folder waits for it until its bound from the work's
// beginning, and not again once that has passed; the work, left behind, still ends and is seen to.
#include <future>
#include <iostream>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "folder_lock/cipher_folder_work.h"

namespace tavik::folder_lock {
namespace {

using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

TEST(CipherFolderWork, AWorkThatDoesntEndCostsEachCallerOnlyWhatIsLeftOfItsBound) {
    CipherFolderWork work(300ms);
    std::promise<void> answer;
    auto answered = answer.get_future().share();
    work.begin("stuck", "test-work", [answered] { answered.wait(); });
    work.begin("free", "test-work", [] {});

    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(work.settle("stuck"), CipherFolderWork::Wait::TooLong);
    const Seconds first(std::chrono::steady_clock::now() - began);
    const auto again = std::chrono::steady_clock::now();
    EXPECT_EQ(work.settle("stuck"), CipherFolderWork::Wait::TooLong);
    const Seconds second(std::chrono::steady_clock::now() - again);
    // A look at a folder whose work ran past its bound starts no thread more, and waits for nothing.
    EXPECT_FALSE(work.look<int>("stuck", [] { return 1; }));
    EXPECT_EQ(work.look<int>("free", [] { return 2; }), 2);
    EXPECT_EQ(work.settle("never begun"), CipherFolderWork::Wait::Idle);
    EXPECT_FALSE(work.end_within(0ms));
    std::cout << fmt::format("the first wait took {:.3f} s, the one after it {:.3f} s\n", first.count(),
                             second.count());
    EXPECT_GE(first, 250ms);
    EXPECT_LT(second, 100ms);

    answer.set_value();
    EXPECT_TRUE(work.end_within(10s));
    EXPECT_EQ(work.settle("stuck"), CipherFolderWork::Wait::Idle);
    EXPECT_EQ(work.look<int>("stuck", [] { return 3; }), 3);
}

}  // namespace
}  // namespace tavik::folder_lock
