#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "base/result.h"

namespace tavik::archive {

/// A gzip stream taken apart as bsdtar's reader takes it, which checks neither a member's CRC-32 nor its length: from
/// the start, members one after another, each a header, deflated data and a trailer, whose CRC-32 and length this
/// checks, until the bytes after a member are no member's header, which that reader reads as the end and so does this.
/// Fed in pieces of any size.
class GzipMembers {
public:
    /// Each piece of what the members inflate to goes to `inflated`, which may refuse it.
    using Onward = std::function<Status(std::string_view)>;
    explicit GzipMembers(Onward inflated = {});
    ~GzipMembers();
    GzipMembers(const GzipMembers&) = delete;
    GzipMembers& operator=(const GzipMembers&) = delete;

    /// The stream's next bytes; fails at the first damage.
    Status feed(std::string_view bytes);
    /// The stream ended: fails when it ended inside a member.
    Status finish();

    /// What the members inflated to so far.
    uint64_t inflated() const { return inflated_; }
    uint64_t members() const { return members_; }

private:
    enum class Stage { Fixed, ExtraLength, Extra, Name, Comment, HeaderCrc, Data, Trailer, After };

    Status header_byte(unsigned char byte);
    /// Moves on from the header's part `done` to the next that its flags name, or to the data.
    Status next_part(Stage done);
    Status inflate_some(std::string_view& bytes);
    Status trailer_byte(unsigned char byte);

    struct Inflater;
    std::unique_ptr<Inflater> inflater_;
    Onward onward_;
    Stage stage_ = Stage::Fixed;
    unsigned char fixed_[10] = {};
    size_t have_ = 0;   ///< Bytes of the current fixed part read.
    size_t extra_ = 0;  ///< Bytes of the extra field still to skip.
    unsigned char flags_ = 0;
    unsigned char trailer_[8] = {};
    uint32_t crc_ = 0;
    uint32_t length_ = 0;
    uint64_t inflated_ = 0;
    uint64_t members_ = 0;
};

}  // namespace tavik::archive
