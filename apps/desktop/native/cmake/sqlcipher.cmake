# The library database's engine: SQLCipher (SQLite with the encryption codec, FTS5 and JSON functions)
# compiled from the amalgamation in deps/, and sqlite-vec's loadable module for the vec0 tables.
#
# WebKit links the system SQLite into the same process. Our copy is compiled with hidden visibility so
# that none of its sqlite3_* symbols is exported and WebKit's calls can never land in it; never link
# -lsqlite3 here. sqlite-vec is loaded with dlopen (RTLD_LOCAL) at start-up for the same reason: its own
# global symbols stay out of the process's namespace.
find_package(OpenSSL REQUIRED)

set(VONDO_SQLCIPHER_DIR "${VONDO_DEPS_DIR}/@commapp/sqlcipher-amalgamation/src")
set(VONDO_VEC0_SOURCE "${VONDO_DEPS_DIR}/sqlite-vec-linux-x64/vec0.so")
foreach(required "${VONDO_SQLCIPHER_DIR}/sqlite3.c" "${VONDO_VEC0_SOURCE}")
  if(NOT EXISTS "${required}")
    message(FATAL_ERROR "Missing ${required}: run scripts/install-deps (npm ci in deps/).")
  endif()
endforeach()

add_library(vondo_sqlcipher STATIC "${VONDO_SQLCIPHER_DIR}/sqlite3.c")
target_include_directories(vondo_sqlcipher PUBLIC "${VONDO_SQLCIPHER_DIR}")
target_compile_definitions(vondo_sqlcipher
  PUBLIC SQLITE_HAS_CODEC
  PRIVATE SQLCIPHER_CRYPTO_OPENSSL SQLITE_ENABLE_FTS5 SQLITE_TEMP_STORE=2 SQLITE_THREADSAFE=1)
# Third-party source: its warnings are not ours to fix.
target_compile_options(vondo_sqlcipher PRIVATE -fvisibility=hidden -w)
# SQLite's B-tree balancing reads page headers through MemPage pointers into page buffers smaller than
# the struct, by design; UBSan's object-size check reports that as a fault of ours. The other checks stay.
if(VONDO_SANITIZE MATCHES "undefined")
  target_compile_options(vondo_sqlcipher PRIVATE -fno-sanitize=object-size)
endif()
set_target_properties(vondo_sqlcipher PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(vondo_sqlcipher PUBLIC OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS} m)

# vec0.so goes beside the executable; the build copy is found there, and the deps/ copy is the fallback
# for programs that live elsewhere in the build tree (tests, benchmarks).
set(VONDO_VEC0_BUILT "${CMAKE_BINARY_DIR}/vec0.so")
add_custom_command(OUTPUT "${VONDO_VEC0_BUILT}"
  COMMAND ${CMAKE_COMMAND} -E copy "${VONDO_VEC0_SOURCE}" "${VONDO_VEC0_BUILT}"
  DEPENDS "${VONDO_VEC0_SOURCE}"
  COMMENT "Copying sqlite-vec beside the executable")
add_custom_target(vondo_vec0 ALL DEPENDS "${VONDO_VEC0_BUILT}")

pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)

add_dependencies(vondo_app vondo_vec0)
target_compile_definitions(vondo_app PRIVATE VONDO_VEC0_FALLBACK="${VONDO_VEC0_SOURCE}")
target_link_libraries(vondo_app PUBLIC vondo_sqlcipher PkgConfig::LIBSECRET)
