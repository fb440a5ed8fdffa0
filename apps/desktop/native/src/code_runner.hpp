// The code runner: runs a confirmed code clip with the interpreter of its language (python3 -c, sh -lc,
// node -e) and gives back its exit status and the start of what it printed.
//
// Each run has a time limit (10 s) and keeps the first 32 KiB of each output stream. The program reads
// /dev/null as its standard input and leads a process group of its own; the whole group is killed at the
// time limit and once the program has ended, so a background process that holds the output pipes open
// cannot hold up the answer. Only the `main` window may run code.
//
// Threads: `run_code` blocks for up to the time limit; call it from the blocking pool. Runs share nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "shell/result.hpp"

namespace vondo::commands {
class CommandTable;
}

namespace vondo::code_runner {

struct RunResult {
  std::optional<int> exit_code;  // nullopt when a signal ended the program (the time limit among them)
  std::string stdout_text;
  std::string stderr_text;
  bool timed_out = false;
  /** {exitCode, stdout, stderr, timedOut} in that order. */
  nlohmann::ordered_json to_json() const;
};

struct Limits {
  std::chrono::milliseconds time{10000};
  std::size_t output_cap = 32768;
};

/**
 * Runs `code` as `language` (shell, python or javascript, any ASCII case). Fails with the unsupported-
 * language text (starting nothing) or "Unable to start the <language> runtime: <cause>". A program that
 * fails or is killed is not a failure: its result says so.
 */
Result<RunResult> run_code(const std::string& code, const std::string& language, const Limits& limits = {});

/** `run_code_confirmed` {code, language}: main window only, on the blocking pool. */
void register_commands(commands::CommandTable& table);

}  // namespace vondo::code_runner
