#pragma once

#include <functional>

#include "commands/command_table.h"
#include "commands/events.h"
#include "llm/chat_exchange.h"
#include "llm/chat_history.h"
#include "llm/endpoint_check.h"
#include "llm/presets.h"
#include "llm/profiles.h"

namespace tavik::llm {

/// The language-model client's commands for the pages. They act for the user, so they don't pass the gate.
/// `require_reveal` fails unless the user has just proved who they are: an export shows the key.
void register_llm_commands(CommandTable& table, const PresetTable& presets, ProfileStore& profiles,
                           std::function<Status()> require_reveal);

/// The chat: a streamed answer reaches the pages as `vault://llm-stream` events while it is written.
void register_chat_commands(CommandTable& table, const ChatExchange& chat, const Events& events);

/// Listing an endpoint's models and sending it a test prompt.
void register_endpoint_commands(CommandTable& table, const EndpointCheck& check);

/// The chat page's stored sessions.
void register_history_commands(CommandTable& table, ChatHistory& history);

}  // namespace tavik::llm
