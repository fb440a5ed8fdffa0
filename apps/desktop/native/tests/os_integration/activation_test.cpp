// The activation queue as a window takes it: every link once, in arrival order, duplicates included.
#include <gtest/gtest.h>

#include "../support/command_harness.hpp"
#include "lib.hpp"
#include "os_integration.hpp"

namespace vondo::lib {
namespace {

using json = nlohmann::json;

// Passes two second-launch argument lists to the queue and takes the result through a command. Of
// the four links the two equal ones come back, one per launch; the upper-case scheme and xvondo do
// not.
TEST(ActivationQueueTest, EqualLinksAreHandedOutTwiceInOrderThenNothing) {
  testing::CommandHarness harness;
  os_integration::register_commands(harness.table, harness.state.os_integration);
  handle_second_launch(harness.app, harness.state, {"vondo", "vondo://v1/search?q=a", "VONDO://v1/view/latest"});
  handle_second_launch(harness.app, harness.state, {"vondo", "xvondo://v1/view/latest", "vondo://v1/search?q=a"});
  EXPECT_EQ(harness.call("take_pending_activations", json::object())->json(),
            json::array({"vondo://v1/search?q=a", "vondo://v1/search?q=a"}));
  // Taking empties the queue, so a second call answers an empty array.
  EXPECT_EQ(harness.call("take_pending_activations", json::object())->json(), json::array());
  EXPECT_EQ(harness.call("take_pending_explorer_requests", json::object())->json(), json::array());
}

}  // namespace
}  // namespace vondo::lib
