#pragma once

#include "encrypted_files/byte_stream.h"

// What a pack, a container or a restored file may take of its disk: the floor that extraction leaves free for
// everyone else, kept by every write of these files too.
namespace tavik::file_lock {

/// Refuses, before anything is written, a result of `bytes` that the disk under `folder` can't take and still keep
/// its floor. `act` names the work, as in "加密".
Status require_room(const fs::path& folder, uint64_t bytes, std::string_view act);

/// Passes bytes on, and stops the work once the disk under `folder` comes near its floor: whatever the sink holds
/// and what comes until the next look still finds room above it.
class FloorGuardedSink final : public encrypted_files::ByteSink {
public:
    FloorGuardedSink(encrypted_files::ByteSink& sink, fs::path folder, std::string_view act)
        : sink_(sink), folder_(std::move(folder)), act_(act) {}
    Status write(std::string_view bytes) override;

private:
    encrypted_files::ByteSink& sink_;
    fs::path folder_;
    std::string_view act_;
    uint64_t unlooked_ = 0;
    bool looked_ = false;
};

}  // namespace tavik::file_lock
