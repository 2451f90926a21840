#include "base/tasks.h"

#include <pthread.h>

#include "base/log.h"

namespace tavik {
namespace {

constexpr Logger logger{"tavik_lib::tasks"};
constexpr auto idle_thread_lifetime = 30s;

}  // namespace

TaskPool::TaskPool(std::string thread_name, size_t max_threads)
    : thread_name_(std::move(thread_name)), max_threads_(max_threads) {}

TaskPool::~TaskPool() {
    stop();
}

bool TaskPool::spawn(Task task) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(task));
    if (running_ + queue_.size() > threads_.size() && threads_.size() < max_threads_) {
        const auto slot = threads_.emplace(threads_.end());
        try {
            *slot = std::thread(&TaskPool::work, this, slot);
        } catch (const std::system_error& error) {
            // The task stays queued for the next thread that is free.
            threads_.erase(slot);
            logger.error("无法创建线程 {}: {}", thread_name_, error.what());
        }
    }
    work_arrived_.notify_one();
    return true;
}

void TaskPool::stop() {
    (void)stop_within(Duration::max());
}

bool TaskPool::stop_within(Duration within) {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    work_arrived_.notify_all();
    lock.unlock();
    stop_.request_stop();

    lock.lock();
    const auto ended = [this] { return threads_.empty(); };
    if (within == Duration::max()) {
        became_idle_.wait(lock, ended);
    } else if (!became_idle_.wait_for(lock, within, ended)) {
        return false;
    }
    if (retired_.joinable()) retired_.join();
    return true;
}

void TaskPool::wait_idle() {
    std::unique_lock lock(mutex_);
    became_idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

void TaskPool::work(std::list<std::thread>::iterator self) {
    set_thread_name(thread_name_);
    std::unique_lock lock(mutex_);
    while (true) {
        work_arrived_.wait_for(lock, idle_thread_lifetime, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) break;
        auto task = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        lock.unlock();
        run(std::exchange(task, nullptr));
        lock.lock();
        if (--running_ == 0) became_idle_.notify_all();
    }
    // A thread can't join itself, so each one that ends joins the one that ended before it.
    if (retired_.joinable()) retired_.join();
    retired_ = std::move(*self);
    threads_.erase(self);
    became_idle_.notify_all();
}

void TaskPool::run(const Task& task) {
    try {
        task(stop_.get_token());
    } catch (const std::exception& error) {
        logger.error("{} 中的任务异常结束: {}", thread_name_, error.what());
    }
}

bool sleep_for(Duration duration, std::stop_token stop) {
    std::mutex mutex;
    std::unique_lock lock(mutex);
    std::condition_variable_any().wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

void set_thread_name(const std::string& name) {
    constexpr size_t kernel_limit = 15;
    pthread_setname_np(pthread_self(), name.substr(0, kernel_limit).c_str());
}

}  // namespace tavik
