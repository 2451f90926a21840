#include "desktop/exit_request.h"

#include "base/log.h"

namespace tavik::desktop {
namespace {

constexpr Logger logger{"tavik_lib::shared::restart"};

}  // namespace

void ExitRequest::request_restart() {
    logger.info("已请求重启应用：先走完整退出流程，再拉起新进程");
    make({.restart = true});
}

ExitRequest::Wish ExitRequest::wait() {
    std::unique_lock lock(mutex_);
    made_.wait(lock, [this] { return wish_.has_value(); });
    return *wish_;
}

void ExitRequest::make(Wish wish) {
    std::lock_guard lock(mutex_);
    if (!wish_) wish_ = wish;
    made_.notify_all();
}

}  // namespace tavik::desktop
