#include "llm/commands.h"

namespace tavik::llm {

using std::optional;
using std::string;

void register_llm_commands(CommandTable& table, const PresetTable& presets, ProfileStore& profiles) {
    table.sync("llm_list_presets", {}, [&presets] { return presets.listing(); });
    table.sync("llm_list_profiles", {}, [&profiles] { return profiles.list(); });
    table.sync("llm_create_profile", {"input", "setActive"}, [&profiles](ApiProfileInput input, optional<bool> active) {
        return profiles.create(input, active.value_or(false));
    });
    table.sync("llm_update_profile", {"id", "input"},
               [&profiles](string id, ApiProfileInput input) { return profiles.update(id, input); });
    table.sync("llm_delete_profile", {"id"}, [&profiles](string id) { return profiles.remove(id); });
    table.sync("llm_set_active_profile", {"id"}, [&profiles](optional<string> id) { return profiles.set_active(id); });
}

}  // namespace tavik::llm
