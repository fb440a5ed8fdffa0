// The transform language model's worker process.
#pragma once

#include <string>

namespace vondo::llm {

/** The worker role: serves generate requests for the model at `model_path` until its input closes. */
int worker_main(const std::string& model_path);

}  // namespace vondo::llm
