#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "platform/linux/bus.h"

namespace tavik::platform {

/// New mounts of drives' file systems, as udisks sees them: what the desktop mounts when a USB stick or a memory
/// card comes in, and whatever else is mounted from a block device. A file system without one (FUSE, such as a
/// mounted encrypted folder, or a network share) is no drive, and never counts; nor does a drive that goes.
class VolumeWatch {
public:
    /// `on_mounted` runs on the main loop.
    explicit VolumeWatch(std::function<void()> on_mounted) : on_mounted_(std::move(on_mounted)) {}

    /// Once. What is mounted by then is no news.
    void start();

private:
    /// Whether the object now has a mount point that it did not have.
    bool note(const std::string& object, GVariant* mount_points);
    void note_interfaces(const char* object, GVariant* interfaces);

    std::function<void()> on_mounted_;
    std::optional<Bus> bus_;
    std::mutex mutex_;
    std::map<std::string, std::set<std::string>> mount_points_;
};

}  // namespace tavik::platform
