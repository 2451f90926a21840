// What a browser, or any local program, sends to the loopback proxy before its connection becomes a tunnel.
#include "browser_proxy/request_head.h"
#include "fuzz.h"

namespace tavik::fuzzing {

void fuzz(std::string_view input) {
    browser_proxy::HeadReader reader;
    auto state = browser_proxy::HeadReader::State::More;
    in_pieces(input, [&](std::string_view piece) {
        if (state == browser_proxy::HeadReader::State::More) state = reader.add(piece);
    });
    const auto head_text = state == browser_proxy::HeadReader::State::Done ? reader.head() : input;
    if (auto head = browser_proxy::parse_request_head(head_text)) {
        (void)browser_proxy::build_forward_head(*head, browser_proxy::RequestForm::Origin, std::nullopt);
        (void)browser_proxy::build_forward_head(*head, browser_proxy::RequestForm::Absolute, "Basic dTpw");
        (void)browser_proxy::parse_connect_authority(head->target);
    }
    (void)browser_proxy::parse_connect_authority(input.substr(0, input.find('\n')));
}

}  // namespace tavik::fuzzing
