// What the process does about its own secrets before anything else runs, and whether it is a test build.
//
// The program holds the database key and decrypted clips in memory: a crash must not write them to a
// core file, and other processes of the same user must not attach to it or read its memory. The test
// executable is a test build; the shipped program never is, and nothing at run time (no variable, no
// argument) can make it one.
#pragma once

#include <string>

namespace vondo::process_guard {

/**
 * Whether this executable is a test build. The program answers false; the test executable links a
 * definition of its own (tests/support/test_build.cpp) that answers true. Hooks for tests, such as
 * replacing the reveal check's program, work only where this is true. Any thread.
 */
bool is_test_build() noexcept;

/**
 * Core dumps off: RLIMIT_CORE 0 (soft and hard, so child processes inherit it and cannot raise it) and
 * the process marked not dumpable (no core, no ptrace attach or /proc memory reads by the same user).
 * Call first thing in `main`, before any thread. Answers what failed, empty when both held; a failure
 * is reported and start-up goes on.
 */
std::string disable_core_dumps();

/**
 * Everything the process creates from now on is private to the user: the file-creation mask becomes
 * 077, so files are at most 0600 and folders 0700 whoever creates them (SQLite's database and its side
 * files, WebKit's storage and caches, streams), on top of the explicit modes the program sets. Call
 * first thing in `main`, before any thread; child processes inherit the mask.
 */
void restrict_file_creation() noexcept;

}  // namespace vondo::process_guard
