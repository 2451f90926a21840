/*
 * Decodes the user's verdict from JSON: either a bare word or an object whose single key carries a
 * time window.
 */
#include "gate/approval/approval_request.h"

namespace tavik {

ReadStatus Codec<gate::ApprovalDecision>::read(const Json& value, gate::ApprovalDecision& target) {
    using enum gate::ApprovalDecision::Kind;
    const auto word = as_string(value);
    const auto window = from_json<gate::TimeWindow>(member(value, "approve_timed"));
    if (word == "approve") {
        target = {Approve};
    } else if (word == "approve_session") {
        target = {ApproveSession};
    } else if (word == "deny") {
        target = {Deny};
    } else if (window && value.size() == 1) {
        // An object with a second key beside `approve_timed` is refused, even if its window reads
        // well.
        target = {ApproveTimed, *window};
    } else {
        return tl::unexpected(ReadError{"data did not match any variant of untagged enum ApprovalDecision"});
    }
    return {};
}

}  // namespace tavik
