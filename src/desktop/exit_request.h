#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>

namespace tavik::desktop {

/// The wish that the program end. Whoever runs the program waits here, and then takes the normal exit path.
class ExitRequest {
public:
    struct Wish {
        int code = 0;
        bool restart = false;
    };

    /// The first wish counts. Neither call waits.
    void request_exit(int code = 0) { make({.code = code}); }
    void request_restart();

    Wish wait();

private:
    void make(Wish wish);

    std::mutex mutex_;
    std::condition_variable made_;
    std::optional<Wish> wish_;
};

}  // namespace tavik::desktop
