#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "folder_lock/volume/volume_files.h"

// What a sync made free to go (a removed file's blob, a removed folder, a file renamed over) is removed on a thread of
// its own, so that no request to the folder waits on thousands of unlinks. The volume decides what may go, under its
// lock, and hands over the objects of each folder with a descriptor of it: the removal needs nothing more of the
// volume, and a folder moved meanwhile takes its objects along.
namespace tavik::folder_lock::mount {

class RetiredRemoval {
public:
    /// What goes from one folder: its files, then its folders with everything in them.
    struct Batch {
        std::shared_ptr<const FolderHandle> folder;
        std::vector<std::string> files;
        std::vector<std::string> folders;
    };

    RetiredRemoval();
    /// Removes whatever was handed over, then ends.
    ~RetiredRemoval();
    RetiredRemoval(const RetiredRemoval&) = delete;
    RetiredRemoval& operator=(const RetiredRemoval&) = delete;

    /// Costs the caller a move of each batch, whatever the batches hold.
    void hand_over(std::vector<Batch> batches);
    /// Removes, in this thread too, whatever was handed over, and returns once nothing is left: the room it held is
    /// free.
    void finish();
    /// How many objects went so far.
    uint64_t removed();
    /// Whether anything handed over is still to be removed.
    bool waiting();

private:
    /// Removes a few of those waiting, without the lock; false when none waits.
    bool remove_some(std::unique_lock<std::mutex>& lock);
    void run(std::stop_token stop);

    std::mutex mutex_;
    std::condition_variable_any waiting_;
    std::condition_variable idle_;
    std::deque<Batch> queue_;
    size_t taken_ = 0;     ///< Of the first batch's names, files before folders, those taken already.
    size_t removing_ = 0;  ///< Taken from the queue and not removed yet.
    uint64_t removed_ = 0;
    std::jthread thread_;  ///< Last, so that it ends first.
};

}  // namespace tavik::folder_lock::mount
