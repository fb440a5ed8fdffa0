// `vondo --help` and `vondo --version`: answered on standard output before any other role or the
// desktop application starts, so that they work with or without a running Vondo and a display.
#pragma once

#include <optional>
#include <string>

namespace vondo::cli_usage {

/** The program's version, as the build names it ("0.6.0"). */
const char* version();

/** The usage text that `--help` prints, ending in a line feed. */
std::string usage_text();

/**
 * What to print when the first argument asks for usage ("--help", "-h") or the version ("--version",
 * "-V"); none for any other command line.
 */
std::optional<std::string> answer(int argc, char** argv);

/** Prints `answer` to standard output and returns true when there is one. Runs first in `main`. */
bool run_if_requested(int argc, char** argv);

}  // namespace vondo::cli_usage
