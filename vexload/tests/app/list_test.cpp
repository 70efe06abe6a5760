// --list's lines for what sysfs shows: a running board with its ports and
// their by-id links, a bootloader with its drive, and nothing attached.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/list.hpp"
#include "bus/listing.hpp"
#include "testing/fixtures.hpp"
#include "testing/sysfs_tree.hpp"
#include "testing/temp_dir.hpp"

namespace vexload::app {
namespace {

using ::testing::ElementsAre;

// Plugs a root hub, a running t114, a t114 in its bootloader and a running board with an unknown
// vid:pid, then checks the listing line by line. The expected lines have no entry for the root hub
// or for the 1234:5678 board. They put 3-10 before 3-2.
TEST(AppList, EachBoardWithItsStateBoardsAndNodes) {
  auto catalogue = bundle::Catalogue::builtin();
  ASSERT_TRUE(catalogue) << catalogue.error().message();
  testing::TempDir dir;
  testing::SysfsTree tree(dir.path());
  tree.plug(testing::UsbDevice::root_hub(3));
  // Kept in a variable because by_id_name needs the same device to build the expected by-id link
  // names for interfaces 0 and 2.
  const auto running = testing::running_t114("3-2", "AABBCCDD11223344", "ttyACM0", "ttyACM1");
  tree.plug(running);
  tree.plug(testing::t114_bootloader("3-10", "0011223344556677", "sdb"));
  tree.plug(testing::UsbDevice::running_board("3-3", bundle::UsbId{0x1234, 0x5678}, "FF", "Other", "ttyACM6",
                                              "ttyACM7"));

  auto listed = bus::list_attached(*catalogue, tree.sysfs());
  ASSERT_TRUE(listed) << listed.error().message();
  const std::string dev = tree.dev().string();
  const std::string by_id = dev + "/serial/by-id/";
  // ElementsAre fixes both order and count. Each port line carries its interface number and the
  // by-id link after the node path, and the bootloader's drive line has no by-id part.
  EXPECT_THAT(
      list_lines(*listed),
      ElementsAre("3-10 [239a:0071] serial 0011223344556677: in its bootloader — t114",
                  "  drive: " + dev + "/sdb",
                  "3-2 [1209:0001] serial AABBCCDD11223344: running its application (Orvel T114) — t114",
                  "  debug port (if00): " + dev + "/ttyACM0 (" + by_id +
                      testing::SysfsTree::by_id_name(running, 0) + ")",
                  "  transport port (if02): " + dev + "/ttyACM1 (" + by_id +
                      testing::SysfsTree::by_id_name(running, 2) + ")"));

  // Only the known boards are unplugged, so the root hub and the unknown board stay plugged. The
  // listing must still report that no known board is attached.
  tree.unplug("3-10");
  tree.unplug("3-2");
  listed = bus::list_attached(*catalogue, tree.sysfs());
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_THAT(list_lines(*listed), ElementsAre("No board vexload knows is attached."));
}

}  // namespace
}  // namespace vexload::app
