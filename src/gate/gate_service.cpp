/*
 * Wires the gate's parts together and fills them at start. The parts are built in the order in
 * which the class declares them, and later ones are given earlier ones, so moving a member can
 * hand out a part that does not exist yet.
 */
#include "gate/gate_service.h"

#include "base/log.h"

namespace tavik::gate {
namespace {

constexpr Logger logger{"tavik_lib::services::vault"};

}  // namespace

GateService::GateService(vault::VaultService& vault, const net::HttpClient& http, Presenter& presenter,
                         const Events& events, Scheduler& scheduler, const Clock& clock)
    : kill_switch(vault.settings),
      store(vault.db),
      templates{vault.access, vault.leak_watch, http},
      capabilities(store, executors, templates, vault.rows, clock),
      exemptions(clock, events),
      approvals(exemptions, presenter, events, scheduler, clock),
      audit(vault.db),
      capability_gate(
          {kill_switch, store, executors, approvals, presenter, vault.leak_watch, vault.audit, vault.access, clock}),
      db_(vault.db) {
    kinds_listening_ = vault.credentials.kinds_changed.connect([this] {
        // A failure is only logged, because the change of credentials that led here does not
        // depend on it. The listener uses this object's parts; its Connection is declared last and
        // so is destroyed before them.
        if (const auto switched = capabilities.switch_by_credential_kinds(); !switched) {
            logger.warn("凭据变更后重算能力开关失败（不影响主操作）: {}", switched.error());
        }
    });
}

Status GateService::start(std::vector<Builtin> tools) {
    // One commit instead of one for each of a first start's rows.
    TRY(db_.transaction([&] { return capabilities.load(std::move(tools)); }));
    logger.info("金库 vault 服务初始化完成（加密 + 内置能力 + 用户能力 + 审批闸门 + AI Kill Switch={}）",
                kill_switch.ai_disabled() ? "ON-禁用中" : "OFF-允许中");
    return {};
}

}  // namespace tavik::gate
