// The paste stack's part of the managed state: whether a stack paste is running. Atomic; any thread.
#pragma once

#include <atomic>

namespace vondo::paste_stack {

struct PasteStackState {
  std::atomic<bool> busy{false};
};

}  // namespace vondo::paste_stack
