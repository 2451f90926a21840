#pragma once

#include <future>
#include <thread>

#include "store/database.h"
#include "support/results.h"

namespace tavik::test {

/// Another statement holds the database, as a commit does that a busy disk holds up, until released.
class HeldDatabase {
public:
    explicit HeldDatabase(store::Database& db)
        : holder_([this, &db] {
              must(db.transaction([&]() -> Status {
                  holding_.set_value();
                  release_.get_future().wait();
                  return {};
              }));
          }) {
        holding_.get_future().wait();
    }
    ~HeldDatabase() { release(); }
    HeldDatabase(const HeldDatabase&) = delete;
    HeldDatabase& operator=(const HeldDatabase&) = delete;

    /// Once its transaction has ended.
    void release() {
        if (released_) return;
        released_ = true;
        release_.set_value();
        holder_.join();
    }

private:
    std::promise<void> holding_;
    std::promise<void> release_;
    bool released_ = false;
    std::jthread holder_;
};

}  // namespace tavik::test
