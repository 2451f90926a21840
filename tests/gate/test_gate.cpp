#include "gate/test_gate.h"

namespace tavik::test {

Status ScriptedPresenter::open_approval_window(const std::string& request_id, bool) {
    const auto request = TRY(approvals->get_pending(request_id));
    asked.append(request);
    prompted.emit(request);
    return decision ? approvals->resolve(request_id, *decision) : Status();
}

TestGate::TestGate() {
    user.approvals = &gate.approvals;
}

Result<gate::ToolOutput> TestGate::call(const std::string& tool, Json args, std::stop_token stop) {
    gate::ExecContext context{
        .caller = "test-agent", .token_name = "test-token", .access = {visible_credentials}, .stop = std::move(stop)};
    return gate.capability_gate.call(context, tool, std::move(args));
}

std::string TestGate::answer(const std::string& tool, Json args) {
    const auto output = call(tool, std::move(args));
    return output ? output->text : output.error().message();
}

void TestGate::use_proxy(const std::string& url) {
    proxy.install(must(net::parse_proxy_url(url)), "");
}

}  // namespace tavik::test
