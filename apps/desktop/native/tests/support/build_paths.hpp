#pragma once
// Where this build's programs, the shared test data and the in-shell pages are. CMake writes the paths
// into one generated source file, so a checkout's absolute paths reach that one translation unit and not
// every test's compile flags (which would keep the compiler cache from serving another clone).
namespace vondo::testing::build_paths {
extern const char* const testdata_dir;
extern const char* const executable;
extern const char* const x_client;
extern const char* const page_tests_dir;
extern const char* const test_support_dir;
extern const char* const fake_worker;
extern const char* const update_host;
extern const char* const checkout_dir;  // the top of the source tree (scripts/, the manifest)
}  // namespace vondo::testing::build_paths

#define VONDO_TESTDATA_DIR ::vondo::testing::build_paths::testdata_dir
#define VONDO_EXECUTABLE ::vondo::testing::build_paths::executable
#define VONDO_X_CLIENT ::vondo::testing::build_paths::x_client
#define VONDO_PAGE_TESTS_DIR ::vondo::testing::build_paths::page_tests_dir
#define VONDO_TEST_SUPPORT_DIR ::vondo::testing::build_paths::test_support_dir
#define VONDO_FAKE_WORKER ::vondo::testing::build_paths::fake_worker
#define VONDO_UPDATE_HOST ::vondo::testing::build_paths::update_host
#define VONDO_CHECKOUT_DIR ::vondo::testing::build_paths::checkout_dir
