#pragma once

#include <atomic>
#include <deque>

#include "base/scheduler.h"
#include "mqtt/inbound.h"
#include "mqtt/records.h"
#include "store/database.h"

namespace tavik::mqtt {

/// Brings every broker's received messages into the cache in batches: at most one transaction per batch, and at least
/// one a second while messages come. Connections hand messages over without waiting; when the disk falls behind, the
/// queue fills and further messages are dropped and counted.
class MqttCacheWriter {
public:
    /// The queue holds as many bytes as this many messages of the longest cached text, each counted with its record,
    /// broker id and topic (of up to `usual_names` together). A flood of small messages then outlasts a commit that a
    /// busy disk holds up for seconds, where 4096 of them would last 0.14 s of a flood of 30,000 a second; memory
    /// stays bounded as before.
    static constexpr size_t queue_capacity = 4096;
    static constexpr size_t usual_names = 128;
    static constexpr size_t queue_bytes = queue_capacity * (sizeof(MqttIncoming) + usual_names + longest_cached_text);
    /// So many waiting start a write at once.
    static constexpr size_t batch_size = 200;
    /// A write takes whatever has come meanwhile, up to this. Each message lands in its topic's place of the history's
    /// index, so a commit rewrites about a page for each topic it touches: the more messages a commit carries, the
    /// fewer pages each costs, and a writer that fell behind catches up. Other users of the database wait while a
    /// batch is written, and a few thousand take about as long as a few hundred: the disk's flush and those pages.
    static constexpr size_t largest_batch = 16384;
    static constexpr Duration flush_period = 1000ms;

    /// Full batches are written on `pool`, as soon as they are.
    MqttCacheWriter(store::Database& db, TaskPool& pool);

    /// Writes what waits once a period, from now on.
    void start(Scheduler& scheduler);

    /// Never waits. False when the queue is full: the message is dropped and counted.
    bool offer(MqttIncoming message);
    /// Writes everything that waits, a batch at a time.
    void flush();
    /// The last flush, at exit.
    void stop();

    uint64_t dropped() const { return dropped_; }

private:
    std::vector<MqttIncoming> take_batch();
    void write_batch(const std::vector<MqttIncoming>& batch);
    void count_drop();

    store::Database& db_;
    TaskPool& pool_;

    std::mutex queue_mutex_;
    std::deque<MqttIncoming> queue_;
    /// What the waiting messages hold, as `queue_bytes` counts it.
    size_t queued_bytes_ = 0;
    std::atomic<uint64_t> dropped_ = 0;
    /// A write of full batches is on its way to the pool.
    std::atomic<bool> batch_write_due_ = false;
    /// One writer at a time, so batches land in the order they came.
    std::mutex writing_;
    /// The statement for a full run of history rows, made once.
    const std::string full_insert_;
};

}  // namespace tavik::mqtt
