#include "folder_lock/cipher_folder_work.h"

#include <thread>

#include "base/log.h"
#include "base/tasks.h"

namespace tavik::folder_lock {
namespace {

constexpr Logger logger{"tavik_lib::services::folder_lock::service"};

}  // namespace

void CipherFolderWork::begin(const std::string& folder_id, const std::string& thread_name, std::function<void()> work) {
    const auto began = Clock::now();
    {
        const std::lock_guard lock(state_->mutex);
        state_->running[folder_id].insert(began);
    }
    const auto ended = [state = state_, folder_id, began] {
        const std::lock_guard lock(state->mutex);
        const auto found = state->running.find(folder_id);
        found->second.erase(found->second.find(began));
        if (found->second.empty()) state->running.erase(found);
        state->changed.notify_all();
    };
    try {
        std::thread([folder_id, thread_name, ended, work = std::move(work)] {
            set_thread_name(thread_name);
            try {
                work();
            } catch (const std::exception& failure) {
                logger.error("加密文件夹的后台操作异常结束 [{}]: {}", folder_id, failure.what());
            }
            ended();
        }).detach();
    } catch (...) {
        ended();
        throw;
    }
}

CipherFolderWork::Wait CipherFolderWork::settle(std::string_view folder_id) const {
    std::unique_lock lock(state_->mutex);
    const auto under_way = [&] { return state_->running.find(folder_id); };
    if (under_way() == state_->running.end()) return Wait::Idle;
    while (true) {
        const auto found = under_way();
        if (found == state_->running.end()) return Wait::Ended;
        const auto deadline = *found->second.begin() + patience_;
        if (Clock::now() >= deadline) return Wait::TooLong;
        state_->changed.wait_until(lock, deadline);
    }
}

bool CipherFolderWork::end_within(Duration within) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, within, [&] { return state_->running.empty(); });
}

}  // namespace tavik::folder_lock
