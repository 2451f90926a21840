// A broker's bytes, in the pieces in which a socket may deliver them.
#include "fuzz.h"
#include "mqtt/codec.h"

namespace tavik::fuzzing {

void fuzz(std::string_view input) {
    mqtt::PacketReader reader;
    bool broken = false;
    in_pieces(input, [&](std::string_view piece) {
        if (broken) return;
        if (reader.wanted() == 0) __builtin_trap();
        (void)reader.may_be_connack();
        reader.feed(piece);
        for (;;) {
            const auto packet = reader.next();
            if (!packet) {
                broken = true;
                // A reader that failed keeps failing.
                if (reader.next()) __builtin_trap();
                return;
            }
            if (!*packet) return;
        }
    });
}

}  // namespace tavik::fuzzing
