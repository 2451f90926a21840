/*
 * Walks a gzip stream as a state machine whose place survives between calls, so a piece may end
 * anywhere, even inside a header field. `feed` passes header and trailer bytes on one at a time,
 * skips names and comments in bulk, and gives deflated data to zlib, whose output is checksummed,
 * counted and handed onward. `next_part` picks the stage after each header part and prepares zlib
 * once none is left. A member that passes its trailer check leads back to the header stage, and
 * `finish` judges whether the stream could end where it stopped.
 */
#include "archive/gzip_members.h"

#include <zlib.h>

#include <array>
#include <climits>
#include <cstring>

namespace tavik::archive {
namespace {

constexpr unsigned char flag_header_crc = 0x02;
constexpr unsigned char flag_extra = 0x04;
constexpr unsigned char flag_name = 0x08;
constexpr unsigned char flag_comment = 0x10;
constexpr unsigned char reserved_flags = 0xE0;
constexpr unsigned char member_start[] = {0x1F, 0x8B, 0x08};
constexpr size_t fixed_header = 10;
constexpr size_t trailer_bytes = 8;
constexpr size_t inflated_block = 64 << 10;

// The last byte is widened first because shifting it by 24 as an int could reach the sign bit.
// Bytes 01 02 00 00 give 0x0201, or 513.
uint32_t little_endian(const unsigned char* bytes) {
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// `member` counts from zero, the message from one.
Failure damaged(uint64_t member, std::string_view why) {
    return custom_error("读不了这个压缩包: 压缩的数据已损坏（gzip 第 {} 段{}）", member + 1, why);
}

Failure cut_short(uint64_t member) {
    return custom_error("读不了这个压缩包: 压缩的数据不完整（gzip 第 {} 段被截断）", member + 1);
}

}  // namespace

// Kept on the heap and never copied, because zlib's state points back at its `z_stream`. `ready`
// is set only after a successful init, so the destructor ends nothing that was never begun.
struct GzipMembers::Inflater {
    z_stream stream{};
    bool ready = false;
    std::array<unsigned char, inflated_block> out{};

    Inflater() = default;
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    ~Inflater() {
        if (ready) inflateEnd(&stream);
    }
};

GzipMembers::GzipMembers(Onward inflated) : inflater_(std::make_unique<Inflater>()), onward_(std::move(inflated)) {}

GzipMembers::~GzipMembers() = default;

Status GzipMembers::feed(std::string_view bytes) {
    while (!bytes.empty()) {
        switch (stage_) {
            case Stage::After:
                return {};
            case Stage::Data:
                TRY(inflate_some(bytes));
                break;
            case Stage::Name:
            case Stage::Comment: {
                // Up to the zero that ends it, however long.
                const auto* end = static_cast<const char*>(std::memchr(bytes.data(), 0, bytes.size()));
                // No zero yet: the whole piece belongs to the text, and the unchanged stage
                // resumes the search with the next piece.
                if (!end) return {};
                bytes.remove_prefix(static_cast<size_t>(end - bytes.data()) + 1);
                TRY(next_part(stage_));
                break;
            }
            case Stage::Trailer:
                TRY(trailer_byte(static_cast<unsigned char>(bytes.front())));
                bytes.remove_prefix(1);
                break;
            default:
                TRY(header_byte(static_cast<unsigned char>(bytes.front())));
                bytes.remove_prefix(1);
        }
    }
    return {};
}

Status GzipMembers::finish() {
    switch (stage_) {
        case Stage::After:
            return {};
        case Stage::Data:
        case Stage::Trailer:
            return cut_short(members_);
        // Still in a header. With no member complete, which includes an empty stream, this is a
        // cut.
        default:
            // The reader takes what follows a member and is no whole header for the end, as it takes any other bytes.
            if (members_ == 0) return cut_short(0);
            return {};
    }
}

Status GzipMembers::header_byte(unsigned char byte) {
    switch (stage_) {
        case Stage::Fixed:
            fixed_[have_++] = byte;
            // `have_` already counts this byte, so the third one is compared with
            // `member_start[2]`; the fourth holds the flags.
            if ((have_ <= std::size(member_start) && byte != member_start[have_ - 1]) ||
                (have_ == 4 && (byte & reserved_flags) != 0)) {
                if (members_ == 0) return custom_error("读不了这个压缩包: 它不是 gzip 数据");
                // Bytes after a member that start no member end the stream for the reader, which ignores them.
                stage_ = Stage::After;
                return {};
            }
            if (have_ < fixed_header) return {};
            // Saved now because the extra field's length overwrites the start of `fixed_`.
            flags_ = fixed_[3];
            return next_part(Stage::Fixed);
        case Stage::ExtraLength:
            fixed_[have_++] = byte;
            if (have_ < 2) return {};
            extra_ = fixed_[0] | (fixed_[1] << 8);
            // An empty field must be passed over here: the Extra stage decrements before it tests,
            // and zero would wrap around.
            if (extra_ == 0) return next_part(Stage::Extra);
            stage_ = Stage::Extra;
            return {};
        case Stage::Extra:
            if (--extra_ > 0) return {};
            return next_part(Stage::Extra);
        case Stage::HeaderCrc:
            // The reader doesn't check it either: a member whose data and trailer agree is whole.
            if (++have_ < 2) return {};
            return next_part(Stage::HeaderCrc);
        default:
            return {};
    }
}

Status GzipMembers::next_part(Stage done) {
    have_ = 0;
    // In the order the parts have in the header, since the search only goes forward. With flags
    // 0x0A, Fixed leads to Name, Name skips Comment and leads to HeaderCrc, and that leads to the
    // data.
    const struct {
        Stage stage;
        unsigned char flag;
    } parts[] = {{Stage::ExtraLength, flag_extra},
                 {Stage::Name, flag_name},
                 {Stage::Comment, flag_comment},
                 {Stage::HeaderCrc, flag_header_crc}};
    size_t from = 0;
    if (done == Stage::Extra) from = 1;
    if (done == Stage::Name) from = 2;
    if (done == Stage::Comment) from = 3;
    if (done == Stage::HeaderCrc) from = std::size(parts);
    for (auto at = from; at < std::size(parts); ++at) {
        if ((flags_ & parts[at].flag) != 0) {
            stage_ = parts[at].stage;
            return {};
        }
    }
    auto& stream = inflater_->stream;
    // Negative window bits mean raw deflate: the header and trailer are handled here, not by zlib.
    // Later members reuse the allocated state.
    const int begun = inflater_->ready ? inflateReset(&stream) : inflateInit2(&stream, -MAX_WBITS);
    if (begun != Z_OK) return custom_error("读不了这个压缩包: 内存不足");
    inflater_->ready = true;
    crc_ = crc32(0, nullptr, 0);
    length_ = 0;
    stage_ = Stage::Data;
    return {};
}

Status GzipMembers::inflate_some(std::string_view& bytes) {
    auto& stream = inflater_->stream;
    auto& out = inflater_->out;
    // zlib counts input in a `uInt`; what exceeds it stays in `bytes` for the next round of
    // `feed`.
    const auto given = static_cast<uInt>(std::min<size_t>(bytes.size(), UINT_MAX));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = given;
    for (;;) {
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        const int result = inflate(&stream, Z_NO_FLUSH);
        const size_t produced = out.size() - stream.avail_out;
        if (produced > 0) {
            crc_ = static_cast<uint32_t>(crc32(crc_, out.data(), static_cast<uInt>(produced)));
            // The trailer keeps the length modulo 2^32, as this does by wrapping.
            length_ += static_cast<uint32_t>(produced);
            inflated_ += produced;
            // The piece points into `out`, which the next round overwrites, so the receiver must
            // be done with it on return.
            if (onward_) TRY(onward_({reinterpret_cast<const char*>(out.data()), produced}));
        }
        if (result == Z_STREAM_END) {
            stage_ = Stage::Trailer;
            break;
        }
        // Z_BUF_ERROR here only means that no progress was possible without more input. A
        // completely filled `out` loops again, as zlib may still hold output.
        if (result == Z_BUF_ERROR || (result == Z_OK && stream.avail_in == 0 && stream.avail_out > 0)) break;
        if (result != Z_OK) return damaged(members_, "的数据解不开");
    }
    // What zlib left unread after the end of the data is the start of the trailer.
    bytes.remove_prefix(given - stream.avail_in);
    return {};
}

Status GzipMembers::trailer_byte(unsigned char byte) {
    // `have_` starts at zero because `next_part` cleared it before the data, which doesn't touch
    // it.
    trailer_[have_++] = byte;
    if (have_ < trailer_bytes) return {};
    if (little_endian(trailer_) != crc_) return damaged(members_, "的 CRC-32 校验值不对");
    if (little_endian(trailer_ + 4) != length_) return damaged(members_, "解开后的长度与它记下的不符");
    // Counted only once both checks pass, so until then `members_` is the index of the member
    // being read.
    ++members_;
    have_ = 0;
    stage_ = Stage::Fixed;
    return {};
}

}  // namespace tavik::archive
