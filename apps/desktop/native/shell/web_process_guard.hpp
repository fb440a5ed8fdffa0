// Keeps WebKit's web and network processes, which hold copied text, from being read by other processes
// of the same user. The program is not dumpable (process_guard), but a process starts dumpable again
// when it executes a program, and WebKit's helpers offer no hook of their own for the network process.
// So a small guard library, built into the program, is written to a private file and named in
// LD_PRELOAD, which the processes WebKit starts inherit: in them it turns the dumpable flag off before
// their main runs; in any other child it only takes itself out of LD_PRELOAD again.
#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "shell/result.hpp"

namespace vondo::shell {

/** The guard library's bytes, built into the program. */
std::span<const unsigned char> web_process_guard_library();

/**
 * Writes the guard library under `dir` (created 0700; the file 0600, named after its bytes and
 * replaced in one rename, so a helper that starts meanwhile loads a whole one; other versions' files
 * are removed) and puts it first in LD_PRELOAD, keeping what was there. Changes the environment: call from `main`
 * before any thread exists. Gives the library's path, or a sentence saying what failed (the program then goes on with
 * helpers that can be read).
 */
Result<std::filesystem::path> arm_web_process_guard(const std::filesystem::path& dir);

}  // namespace vondo::shell
