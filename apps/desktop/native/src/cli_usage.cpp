/*
 * Answers the help and version options with text on standard output. run_if_requested() asks
 * answer() for the text and prints it; its false return tells the caller that nothing was printed
 * and normal start-up may go on.
 */
#include "cli_usage.hpp"

#include <cstdio>
#include <string_view>

namespace vondo::cli_usage {

const char* version() { return VONDO_VERSION; }

std::string usage_text() {
  return std::string("Vondo ") + version() +
         ", a clipboard manager\n"
         "\n"
         "Usage:\n"
         "  vondo                 start Vondo, or show its window when it runs already\n"
         "  vondo --strip         open or close the paste strip of the running Vondo\n"
         "  vondo vondo://LINK    open a Vondo link (for example vondo://search?q=invoice)\n"
         "  vondo --help          print this help\n"
         "  vondo --version       print the version\n"
         "\n"
         "To quit Vondo, choose \"Quit Vondo\" in its tray menu, in the command palette (Ctrl+K), or, where\n"
         "the desktop shows no tray icons, in the window's menu.\n";
}

std::optional<std::string> answer(int argc, char** argv) {
  // Only the first argument counts: "--strip --help" gives no text here. With argc below 2 there
  // is none to read.
  if (argc < 2 || argv[1] == nullptr) return std::nullopt;
  const std::string_view first = argv[1];
  if (first == "--help" || first == "-h") return usage_text();
  if (first == "--version" || first == "-V") return std::string("Vondo ") + version() + "\n";
  return std::nullopt;
}

bool run_if_requested(int argc, char** argv) {
  const auto text = answer(argc, argv);
  if (!text) return false;
  std::fwrite(text->data(), 1, text->size(), stdout);
  // Flushed here so the text is out even if the process then ends without the usual stdio
  // clean-up.
  std::fflush(stdout);
  return true;
}

}  // namespace vondo::cli_usage
