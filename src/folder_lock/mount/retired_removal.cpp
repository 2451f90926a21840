#include "folder_lock/mount/retired_removal.h"

#include <sched.h>

#include <cerrno>
#include <cstring>

#include "base/log.h"
#include "base/tasks.h"
#include "folder_lock/volume/deep_paths.h"
#include "folder_lock/volume/dir_index.h"

namespace tavik::folder_lock::mount {
namespace {

constexpr Logger logger{"tavik_lib::services::folder_lock::backend::fuse_fs"};
/// Taken from the queue at a time: few enough that a finish in another thread shares the work.
constexpr size_t objects_per_turn = 64;

}  // namespace

RetiredRemoval::RetiredRemoval() {
    thread_ = std::jthread([this](std::stop_token stop) {
        set_thread_name("tavik-fs-retire");
        // Woken by a hand-over, it would take the processor from the thread that handed over, which holds the
        // volume's lock until it is back: a batch thread never preempts the one that woke it.
        const sched_param batch{};
        if (sched_setscheduler(0, SCHED_BATCH, &batch) != 0) {
            logger.warn("删除线程未能降为后台调度: {}", std::strerror(errno));
        }
        run(stop);
    });
}

RetiredRemoval::~RetiredRemoval() {
    thread_.request_stop();
    thread_.join();
    finish();
}

void RetiredRemoval::hand_over(std::vector<Batch> batches) {
    {
        const std::lock_guard lock(mutex_);
        for (auto& batch : batches) {
            if (!batch.files.empty() || !batch.folders.empty()) queue_.push_back(std::move(batch));
        }
        if (queue_.empty()) return;
    }
    waiting_.notify_one();
}

bool RetiredRemoval::remove_some(std::unique_lock<std::mutex>& lock) {
    if (queue_.empty()) return false;
    // A few names of the first batch, moved out of it.
    auto& first = queue_.front();
    const auto folder = first.folder;
    const size_t files = first.files.size();
    const size_t total = files + first.folders.size();
    std::vector<std::pair<std::string, bool>> taken;
    for (; taken_ < total && taken.size() < objects_per_turn; ++taken_) {
        if (taken_ < files) {
            taken.emplace_back(std::move(first.files[taken_]), false);
        } else {
            taken.emplace_back(std::move(first.folders[taken_ - files]), true);
        }
    }
    if (taken_ == total) {
        queue_.pop_front();
        taken_ = 0;
    }
    removing_ += taken.size();
    lock.unlock();
    for (const auto& [id, is_folder] : taken) {
        if (const auto removed = remove_tree_in(*folder, id); !removed) {
            logger.warn("删除不再使用的密文对象 {} 失败: {}", folder->path() / id, removed.error().message());
        }
        // Gone with it: the indexes kept of the folders it held.
        if (is_folder) forget_cached_indexes_below(folder->path() / id);
    }
    lock.lock();
    removing_ -= taken.size();
    removed_ += taken.size();
    if (removing_ == 0 && queue_.empty()) idle_.notify_all();
    return true;
}

void RetiredRemoval::run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        waiting_.wait(lock, stop, [&] { return !queue_.empty(); });
        while (remove_some(lock)) {
        }
    }
}

void RetiredRemoval::finish() {
    std::unique_lock lock(mutex_);
    while (remove_some(lock)) {
    }
    idle_.wait(lock, [&] { return removing_ == 0; });
}

bool RetiredRemoval::waiting() {
    const std::lock_guard lock(mutex_);
    return !queue_.empty() || removing_ > 0;
}

uint64_t RetiredRemoval::removed() {
    const std::lock_guard lock(mutex_);
    return removed_;
}

}  // namespace tavik::folder_lock::mount
