// The whole command table: each subsystem's registration, in one place.
#pragma once

#include "lib/command_table.hpp"

namespace vondo::lib {

void register_all_commands(CommandTable& table);

}  // namespace vondo::lib
