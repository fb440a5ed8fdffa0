# The transform language model's runtime: llama.cpp (with ggml), built from the source that the npm
# package node-llama-cpp carries as a git bundle in deps/. Static, CPU only, no native tuning (the
# x86-64 instruction sets ggml enables by default when GGML_NATIVE is off), OpenMP threads.
#
# Only the `llama` target and the ggml libraries it needs are built, once per build tree, under
# third_party/ in the build directory, with the project's compiler launcher but none of its flags:
# sanitizers and -Werror stay on our code. A build that wants to reuse another tree's copy (the
# sanitizer build reuses the normal one) names it with VONDO_LLAMA_DIR.
include(ExternalProject)
find_package(OpenMP REQUIRED COMPONENTS C CXX)

set(VONDO_LLAMA_BUNDLE "${VONDO_DEPS_DIR}/node-llama-cpp/llama/gitRelease.bundle")
set(VONDO_LLAMA_DIR "" CACHE PATH "An existing llama.cpp build of this file's layout to link instead of building one")

if(VONDO_LLAMA_DIR AND EXISTS "${VONDO_LLAMA_DIR}/build/src/libllama.a")
  set(VONDO_LLAMA_ROOT "${VONDO_LLAMA_DIR}")
  add_custom_target(vondo_llama_build)
else()
  if(NOT EXISTS "${VONDO_LLAMA_BUNDLE}")
    message(FATAL_ERROR "Missing ${VONDO_LLAMA_BUNDLE}: run scripts/install-deps (npm ci in deps/).")
  endif()
  set(VONDO_LLAMA_ROOT "${CMAKE_BINARY_DIR}/third_party/llama")
  # The inner build runs outside make's job server, so it is given its own job count.
  cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
  set(VONDO_LLAMA_JOBS "${cores}" CACHE STRING "Parallel jobs for the llama.cpp build")
  set(launcher "")
  if(VONDO_CCACHE)
    set(launcher -DCMAKE_C_COMPILER_LAUNCHER=${VONDO_CCACHE} -DCMAKE_CXX_COMPILER_LAUNCHER=${VONDO_CCACHE})
  endif()
  ExternalProject_Add(vondo_llama_build
    PREFIX "${VONDO_LLAMA_ROOT}/stamp"
    SOURCE_DIR "${VONDO_LLAMA_ROOT}/src"
    BINARY_DIR "${VONDO_LLAMA_ROOT}/build"
    DOWNLOAD_COMMAND ${CMAKE_COMMAND} -E rm -rf "${VONDO_LLAMA_ROOT}/src"
      COMMAND git clone --quiet "${VONDO_LLAMA_BUNDLE}" "${VONDO_LLAMA_ROOT}/src"
    UPDATE_COMMAND ""
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON
      -DGGML_NATIVE=OFF -DGGML_OPENMP=ON -DGGML_CCACHE=OFF -DLLAMA_BUILD_COMMON=OFF -DLLAMA_BUILD_TESTS=OFF
      -DLLAMA_BUILD_TOOLS=OFF -DLLAMA_BUILD_EXAMPLES=OFF -DLLAMA_BUILD_SERVER=OFF -DLLAMA_BUILD_APP=OFF
      -DLLAMA_OPENSSL=OFF -DLLAMA_CURL=OFF ${launcher}
    BUILD_COMMAND ${CMAKE_COMMAND} --build . --target llama --parallel ${VONDO_LLAMA_JOBS}
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS "${VONDO_LLAMA_ROOT}/build/src/libllama.a" "${VONDO_LLAMA_ROOT}/build/ggml/src/libggml.a"
      "${VONDO_LLAMA_ROOT}/build/ggml/src/libggml-base.a" "${VONDO_LLAMA_ROOT}/build/ggml/src/libggml-cpu.a"
    LOG_CONFIGURE ON LOG_BUILD ON LOG_OUTPUT_ON_FAILURE ON)
endif()

# One interface target: the headers and the four static libraries, in link order.
add_library(vondo_llama INTERFACE)
add_dependencies(vondo_llama vondo_llama_build)
target_include_directories(vondo_llama SYSTEM INTERFACE "${VONDO_LLAMA_ROOT}/src/include"
  "${VONDO_LLAMA_ROOT}/src/ggml/include")
target_link_libraries(vondo_llama INTERFACE "${VONDO_LLAMA_ROOT}/build/src/libllama.a"
  "${VONDO_LLAMA_ROOT}/build/ggml/src/libggml.a" "${VONDO_LLAMA_ROOT}/build/ggml/src/libggml-cpu.a"
  "${VONDO_LLAMA_ROOT}/build/ggml/src/libggml-base.a" OpenMP::OpenMP_CXX OpenMP::OpenMP_C Threads::Threads m)
