// How the back end treats an exception that nobody caught ("a panic"):
//  - on a pool thread or a helper thread it ends only that task: `contain_panic` reports it on standard
//    error and returns false, so a command whose body threw is answered with an error, not left hanging;
//  - on a thread whose result start-up needs (`run_or_exit`) it ends the process with exit code 101.
// A lock held while the exception passed is marked poisoned by Guarded<T> (shell/guarded.hpp).
#pragma once

#include <functional>
#include <string_view>

namespace vondo::shell {

inline constexpr int kPanicExitCode = 101;

/** Runs `fn`; an escaping exception is reported and swallowed. True when `fn` returned normally. */
bool contain_panic(std::string_view what, const std::function<void()>& fn);

/** The text of the exception being handled (call inside a catch block). */
std::string current_exception_text();

/** Runs `fn`; an escaping exception prints "<what> panicked: …" and exits the process with 101. */
void run_or_exit(std::string_view what, const std::function<void()>& fn);

}  // namespace vondo::shell
