#include "maintenance/live_tests/probe.h"

namespace tavik::maintenance {

Result<ProbeAnswer> ProbeContext::get(ProbeRequest request) const {
    const auto started = clock.uptime();
    ProbeAnswer answer;
    bool declined_body = false;
    const auto on_head = [&](const net::HttpResponse& head) -> Result<net::BodyWriter> {
        answer = {head, static_cast<uint64_t>((clock.uptime() - started).count())};
        declined_body =
            request.read_body == ReadBody::Never || (request.read_body == ReadBody::OnSuccess && !head.ok());
        if (declined_body) return cancelled();
        return net::BodyWriter();
    };
    auto response = http.send({.url = std::move(request.url),
                               .headers = std::move(request.headers),
                               .timeout = request.timeout,
                               .stop = stop,
                               .sink = on_head});
    if (!declined_body) answer.body = TRY(std::move(response)).body;
    return answer;
}

}  // namespace tavik::maintenance
