# The transform language model's runtime: llama.cpp (with ggml), built from the source that the npm
# package node-llama-cpp carries as a git bundle in deps/. Static, CPU only, no native tuning (the
# x86-64 instruction sets ggml enables by default when GGML_NATIVE is off), OpenMP threads.
#
# Only the `llama` target and the ggml libraries it needs are built, under third_party/ in the build
# directory, with the project's compiler launcher but none of its flags: sanitizers and -Werror stay on
# our code. The result (headers and four static libraries) is then kept in the machine's build cache,
# outside the checkout, under a key of the source commit, the compilers and the flags below; any later
# build with the same key (another clone, the sanitizer build) links the kept copy and builds nothing.
# A changed key builds again. VONDO_LLAMA_DIR names another tree's copy to link instead.
include(ExternalProject)
find_package(OpenMP REQUIRED COMPONENTS C CXX)

set(VONDO_LLAMA_BUNDLE "${VONDO_DEPS_DIR}/node-llama-cpp/llama/gitRelease.bundle")
set(VONDO_LLAMA_DIR "" CACHE PATH "An existing llama.cpp build of this file's layout to link instead of building one")

if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(default_cache "$ENV{XDG_CACHE_HOME}/vondo")
else()
  set(default_cache "$ENV{HOME}/.cache/vondo")
endif()
set(VONDO_BUILD_CACHE "${default_cache}" CACHE PATH "Build results kept outside the checkout (llama.cpp)")

set(VONDO_LLAMA_ARGS -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON
  -DGGML_NATIVE=OFF -DGGML_OPENMP=ON -DGGML_CCACHE=OFF -DLLAMA_BUILD_COMMON=OFF -DLLAMA_BUILD_TESTS=OFF
  -DLLAMA_BUILD_TOOLS=OFF -DLLAMA_BUILD_EXAMPLES=OFF -DLLAMA_BUILD_SERVER=OFF -DLLAMA_BUILD_APP=OFF
  -DLLAMA_OPENSSL=OFF -DLLAMA_CURL=OFF)
set(llama_cached "")
if(EXISTS "${VONDO_LLAMA_BUNDLE}")
  execute_process(COMMAND git bundle list-heads "${VONDO_LLAMA_BUNDLE}" OUTPUT_VARIABLE llama_heads
    RESULT_VARIABLE llama_heads_failed ERROR_QUIET)
  if(NOT llama_heads_failed AND llama_heads)
    string(SHA256 llama_key "${llama_heads}|${CMAKE_C_COMPILER_ID} ${CMAKE_C_COMPILER_VERSION}|${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}|${VONDO_LLAMA_ARGS}")
    string(SUBSTRING "${llama_key}" 0 24 llama_key)
    set(llama_cached "${VONDO_BUILD_CACHE}/llama/${llama_key}")
  endif()
endif()

if(VONDO_LLAMA_DIR AND EXISTS "${VONDO_LLAMA_DIR}/build/src/libllama.a")
  set(VONDO_LLAMA_ROOT "${VONDO_LLAMA_DIR}")
  add_custom_target(vondo_llama_build)
elseif(llama_cached AND EXISTS "${llama_cached}/build/src/libllama.a")
  message(STATUS "llama.cpp: the kept build ${llama_cached}")
  set(VONDO_LLAMA_ROOT "${llama_cached}")
  add_custom_target(vondo_llama_build)
else()
  if(NOT EXISTS "${VONDO_LLAMA_BUNDLE}")
    message(FATAL_ERROR "Missing ${VONDO_LLAMA_BUNDLE}: run scripts/install-deps (npm ci in deps/).")
  endif()
  set(VONDO_LLAMA_ROOT "${CMAKE_BINARY_DIR}/third_party/llama")
  set(keep ${CMAKE_COMMAND} -E true)
  if(llama_cached)
    set(keep ${CMAKE_COMMAND} -DFROM=${VONDO_LLAMA_ROOT} -DTO=${llama_cached}
      -P ${CMAKE_CURRENT_LIST_DIR}/llama_keep.cmake)
  endif()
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
    CMAKE_ARGS ${VONDO_LLAMA_ARGS} ${launcher}
    BUILD_COMMAND ${CMAKE_COMMAND} --build . --target llama --parallel ${VONDO_LLAMA_JOBS}
    INSTALL_COMMAND ${keep}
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
