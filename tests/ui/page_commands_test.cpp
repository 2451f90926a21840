// The pages name commands only through a list written from the program's own command table, so the type check of the
// pages fails when a page calls a command that does not exist, or leaves out or misspells one of its keys.

#include "base/files.h"
#include "base/text.h"
#include "commands/command_table.h"
#include "support/driver.h"

namespace tavik::test {
namespace {

const fs::path listing = source_path("ui/src/api/commands.ts");
constexpr size_t line_limit = 120;

constexpr std::string_view preamble =
    R"(// Written from the program's command table by PageCommands.AreListedFromTheProgramsTable; renew it with
// TAVIK_UPDATE_SNAPSHOTS=1 scripts/test ui, never by hand. Pages call commands through `invoke` (bridge.ts), which
// takes only these names and keys.

/** Present, and not null. */
type Value = NonNullable<unknown>;

/** What each command needs under each argument key. A key that is not listed would be ignored. */
export interface Commands {
)";

bool is_identifier(std::string_view name) {
    const auto is_start = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$'; };
    return !name.empty() && is_start(name.front()) && std::ranges::all_of(name, [&](char c) {
        return is_start(c) || std::isdigit(static_cast<unsigned char>(c));
    });
}

std::string property(std::string_view name) {
    return is_identifier(name) ? std::string(name) : fmt::format("'{}'", name);
}

std::string member(const CommandKey& key) {
    switch (key.need) {
        case KeyNeed::Value:
            return fmt::format("{}: Value", property(key.name));
        case KeyNeed::AnyValue:
            return fmt::format("{}: unknown", property(key.name));
        case KeyNeed::Optional:
            return fmt::format("{}?: unknown", property(key.name));
    }
    return {};
}

/// Laid out as the formatter of the pages would, so that it leaves the file alone.
std::string entry(const CommandSignature& command) {
    const auto name = property(command.name);
    if (command.keys.empty()) return fmt::format("  {}: Record<string, never>;\n", name);
    std::vector<std::string> members;
    for (const auto& key : command.keys) members.push_back(member(key));
    auto line = fmt::format("  {}: {{ {} }};\n", name, fmt::join(members, "; "));
    if (line.size() - 1 <= line_limit) return line;
    return fmt::format("  {}: {{\n    {};\n  }};\n", name, fmt::join(members, ";\n    "));
}

std::string typescript_of(const std::vector<CommandSignature>& commands) {
    std::string text(preamble);
    for (const auto& command : commands) text += entry(command);
    return text + "}\n";
}

std::vector<CommandSignature> programs_commands() {
    const TempHome home;
    const Driver driver(home);
    return must(from_json<std::vector<CommandSignature>>(driver.request({{"commands", true}}).value()));
}

TEST(PageCommands, AreListedFromTheProgramsTable) {
    auto commands = programs_commands();
    ASSERT_GT(commands.size(), 100U);
    std::ranges::sort(commands, {}, &CommandSignature::name);
    const auto current = typescript_of(commands);
    if (environment_variable("TAVIK_UPDATE_SNAPSHOTS")) must(write_file_atomically(listing, current));
    EXPECT_EQ(read_file(listing).value_or("(none)"), current)
        << "renew it with TAVIK_UPDATE_SNAPSHOTS=1 scripts/test ui, then mend the pages that no longer type-check";
}

}  // namespace
}  // namespace tavik::test
