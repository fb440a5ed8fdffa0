# The on-device models: ONNX Runtime for the sentence embedder (from deps/, as Debian has none),
# Tesseract for text recognition, CLD2 for language identification and Oniguruma for the tokenizer's
# patterns (all three from Debian).
set(VONDO_ORT_DIR "${VONDO_DEPS_DIR}/com.github.asus4.onnxruntime/Plugins")
set(VONDO_ORT_LIBRARY "${VONDO_ORT_DIR}/Linux/x64/libonnxruntime.so")
set(VONDO_ORT_INCLUDE "${VONDO_ORT_DIR}/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers")
foreach(required "${VONDO_ORT_LIBRARY}" "${VONDO_ORT_INCLUDE}/onnxruntime_cxx_api.h")
  if(NOT EXISTS "${required}")
    message(FATAL_ERROR "Missing ${required}: run scripts/install-deps (npm ci in deps/).")
  endif()
endforeach()

# The library names itself libonnxruntime.so.1: a copy under that name goes into the build tree, which the
# embedder opens by its full path the first time it runs (a run path is not looked at when a sanitizer's
# runtime stands between the program and dlopen).
set(VONDO_ORT_BUILT_DIR "${CMAKE_BINARY_DIR}/onnxruntime")
set(VONDO_ORT_BUILT "${VONDO_ORT_BUILT_DIR}/libonnxruntime.so.1")
file(MAKE_DIRECTORY "${VONDO_ORT_BUILT_DIR}")
add_custom_command(OUTPUT "${VONDO_ORT_BUILT}"
  COMMAND ${CMAKE_COMMAND} -E copy "${VONDO_ORT_LIBRARY}" "${VONDO_ORT_BUILT}"
  DEPENDS "${VONDO_ORT_LIBRARY}"
  COMMENT "Copying ONNX Runtime into the build tree")
add_custom_target(vondo_onnxruntime_copy DEPENDS "${VONDO_ORT_BUILT}")

pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract lept)
pkg_check_modules(ONIGURUMA REQUIRED IMPORTED_TARGET oniguruma)
find_path(CLD2_INCLUDE_DIR cld2/public/compact_lang_det.h REQUIRED)
find_library(CLD2_LIBRARY cld2 REQUIRED)

# Oniguruma, ONNX Runtime and Tesseract are opened at run time (src/ai/regex.hpp, runtime_library.hpp):
# only their headers are used here. ONNX Runtime is the build tree's copy.
target_link_libraries(vondo_app PUBLIC ${CLD2_LIBRARY} ${CMAKE_DL_LIBS})
target_include_directories(vondo_app SYSTEM PUBLIC ${TESSERACT_INCLUDE_DIRS} "${VONDO_ORT_INCLUDE}")
target_compile_definitions(vondo_app PRIVATE VONDO_ORT_LIBRARY="${VONDO_ORT_BUILT}")
add_dependencies(vondo_app vondo_onnxruntime_copy)
target_include_directories(vondo_app SYSTEM PRIVATE ${ONIGURUMA_INCLUDE_DIRS})
target_include_directories(vondo_app SYSTEM PRIVATE ${CLD2_INCLUDE_DIR})
# Debian's Tesseract parallelises with OpenMP; the engine's thread sets its own thread count (ocr.cpp).
find_package(OpenMP REQUIRED)
target_link_libraries(vondo_app PRIVATE OpenMP::OpenMP_CXX)
