#include "llm.hpp"

#include <cstdio>

namespace vondo::llm {

int worker_main(const std::string& model_path) {
  // The model runtime is not part of this build yet; tell the parent on the worker's own protocol.
  std::printf("{\"kind\":\"error\",\"message\":\"The language model is not available in this build.\"}\n");
  std::fflush(stdout);
  return 1;
}

}  // namespace vondo::llm
