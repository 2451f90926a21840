#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/clock.h"

// Work on a folder's cipher folder that runs on a thread of its own: the cipher folder may lie on a share that stopped
// answering, where a look waits in the kernel and no stop reaches it. Whoever needs the folder meanwhile waits for its
// work no longer than a bound from the work's beginning, so that a folder which doesn't answer costs each caller at
// most what is left of that bound, and nothing once it has passed; the work goes on until the share answers again.
namespace tavik::folder_lock {

class CipherFolderWork {
public:
    explicit CipherFolderWork(Duration patience) : patience_(patience) {}
    CipherFolderWork(const CipherFolderWork&) = delete;
    CipherFolderWork& operator=(const CipherFolderWork&) = delete;

    Duration patience() const { return patience_; }

    /// Begins `work` for the folder on a thread named `thread_name`. What it uses must outlive it: a thread left
    /// behind is no reason to destroy anything, and `end_within` tells the exit about it.
    void begin(const std::string& folder_id, const std::string& thread_name, std::function<void()> work);

    enum class Wait {
        Idle,     ///< Nothing was under way for the folder.
        Ended,    ///< What was under way has ended.
        TooLong,  ///< Something is still under way past its bound.
    };
    /// Waits until nothing is under way for the folder, at most until the bound of the oldest work there is up.
    Wait settle(std::string_view folder_id) const;

    /// A look begun by `begin_look`, whose value `await` gives.
    template <class T>
    struct Look {
        std::string folder_id;
        std::shared_ptr<std::optional<T>> value;
    };
    /// `look` as the folder's work; nothing, and no thread, when the folder's work is already past its bound.
    template <class T>
    std::optional<Look<T>> begin_look(const std::string& folder_id, std::function<T()> look) {
        if (settle(folder_id) == Wait::TooLong) return std::nullopt;
        Look<T> begun{folder_id, std::make_shared<std::optional<T>>()};
        begin(folder_id, "tavik-fl-look", [value = begun.value, look = std::move(look)] { *value = look(); });
        return begun;
    }
    /// The look's value, or nothing when the folder's work ran past its bound; the look then ends by itself.
    template <class T>
    std::optional<T> await(const Look<T>& look) const {
        // The work's end is noted under the lock that `settle` reads it under, after the value was written.
        if (settle(look.folder_id) == Wait::TooLong) return std::nullopt;
        return *look.value;
    }
    /// `begin_look` and `await` in one.
    template <class T>
    std::optional<T> look(const std::string& folder_id, std::function<T()> look) {
        const auto begun = begin_look(folder_id, std::move(look));
        if (!begun) return std::nullopt;
        return await(*begun);
    }

    /// Whether every work, of every folder, ended within `within`.
    bool end_within(Duration within) const;

private:
    using Clock = std::chrono::steady_clock;
    /// Shared with the threads, which a caller may leave behind.
    struct State {
        mutable std::mutex mutex;
        mutable std::condition_variable changed;
        /// When each work under way began, by folder.
        std::map<std::string, std::multiset<Clock::time_point>, std::less<>> running;
    };

    const Duration patience_;
    const std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tavik::folder_lock
