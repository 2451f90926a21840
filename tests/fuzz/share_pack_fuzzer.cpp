// A share pack's header and slot table, which come from whoever sent the file.
#include "encrypted_files/byte_stream.h"
#include "fuzz.h"
#include "share/pack_format.h"

namespace tavik::fuzzing {

void fuzz(std::string_view input) {
    encrypted_files::BytesSource source(input);
    (void)share::read_pack_header(source);
}

}  // namespace tavik::fuzzing
