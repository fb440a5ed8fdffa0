# cmake -DFROM=<llama build root> -DTO=<cache folder> -P llama_keep.cmake
# Keeps a finished llama.cpp build in the machine's build cache: its headers and four static libraries,
# in the layout llama.cmake links from. The copy is made beside the target and renamed into place, so a
# build that stops half way, or two builds that finish together, never leave a partial copy to link.
if(EXISTS "${TO}/build/src/libllama.a")
  return()
endif()
string(RANDOM LENGTH 8 nonce)
set(part "${TO}.part-${nonce}")
file(REMOVE_RECURSE "${part}")
file(COPY "${FROM}/src/include" DESTINATION "${part}/src")
file(COPY "${FROM}/src/ggml/include" DESTINATION "${part}/src/ggml")
file(COPY "${FROM}/build/src/libllama.a" DESTINATION "${part}/build/src")
foreach(lib libggml.a libggml-base.a libggml-cpu.a)
  file(COPY "${FROM}/build/ggml/src/${lib}" DESTINATION "${part}/build/ggml/src")
endforeach()
file(RENAME "${part}" "${TO}" RESULT renamed)
if(NOT renamed STREQUAL "0")
  # Another build kept the same key first: its copy serves.
  file(REMOVE_RECURSE "${part}")
endif()
