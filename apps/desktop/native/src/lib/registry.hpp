// The whole command table: each module's registration, in one place, with the state parts each uses.
#pragma once

#include "commands.hpp"
#include "state.hpp"

namespace vondo::lib {

/** Registers every command; the bodies keep references into `state`, which must outlive the table. */
void register_all_commands(commands::CommandTable& table, AppState& state);

}  // namespace vondo::lib
