#include "maintenance/capability_trial.h"

#include "gate/call_secrets.h"

namespace tavik::maintenance {
namespace {

struct TestRunResult {
    std::string text;
};
TAVIK_RECORD(TestRunResult, text)

Result<TestRunResult> try_capability(const gate::HttpTemplates& templates, const gate::CreateCapabilityInput& spec,
                                     const Json& input, std::stop_token stop) {
    if (spec.kind != gate::CapabilityKind::HttpTemplate) return invalid_input("仅 HttpTemplate 能力支持一次性测试");
    if (!spec.config) return invalid_input("HttpTemplate 必须提供 config");
    auto config =
        TRY_OR(from_json<gate::HttpTemplateConfig>(*spec.config), invalid_input("config 解析失败: {}", error.text));

    const auto tool = templates.executor(spec.name, spec.description, spec.input_schema, std::move(config));
    gate::ExecContext call{.caller = "vault-ui-test", .stop = std::move(stop), .capability = spec.name};
    auto output = TRY(gate::run_builtin(tool, call, input, templates.leak_watch));
    return TestRunResult{std::move(output.text)};
}

}  // namespace

void register_capability_trial(CommandTable& table, const gate::HttpTemplates& templates) {
    table.async("vault_test_capability", {"spec", "testInput"},
                [templates](gate::CreateCapabilityInput spec, Json input, std::stop_token stop) {
                    return try_capability(templates, spec, input, stop);
                });
}

}  // namespace tavik::maintenance
