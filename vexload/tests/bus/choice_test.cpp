// --only: which attached boards a value names, and that a chosen board is
// followed across a re-enumeration while every other board is left out.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/choice.hpp"
#include "testing/fixtures.hpp"
#include "testing/sysfs_tree.hpp"
#include "testing/temp_dir.hpp"

namespace vexload::bus {
namespace {

using ::testing::ElementsAreArray;
using testing::running_t114;
using testing::t114_bootloader;

class BusChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = bundle::Catalogue::builtin();
    ASSERT_TRUE(loaded) << loaded.error().message();
    catalogue_ = std::move(*loaded);
    tree_.plug(testing::UsbDevice::root_hub(3));
    tree_.plug(running_t114("3-2", "AABBCCDD11223344", "ttyACM0", "ttyACM1"));
    tree_.plug(running_t114("3-3", "5566778899AABBCC", "ttyACM2", "ttyACM3"));
    tree_.plug(t114_bootloader("3-4", "0011223344556677"));
  }

  [[nodiscard]] std::vector<Candidate> attached() const {
    auto found = find_candidates(catalogue_, tree_.sysfs());
    EXPECT_TRUE(found) << found.error().message();
    return found.value_or(std::vector<Candidate>{});
  }

  testing::TempDir dir_;
  testing::SysfsTree tree_{dir_.path()};
  bundle::Catalogue catalogue_;
};

std::vector<std::string> names_of(const std::vector<Candidate>& candidates) {
  std::vector<std::string> names;
  for (const auto& candidate : candidates) names.push_back(candidate.device.name);
  return names;
}

TEST_F(BusChoice, ValuesNameBoardsBySerialOrPort) {
  struct Case {
    std::vector<std::string> values;
    std::vector<std::string> chosen;
  };
  const Case cases[] = {
      {{}, {"3-2", "3-3", "3-4"}},
      {{"AABBCCDD11223344"}, {"3-2"}},
      {{"aabbccdd11223344"}, {"3-2"}},  // serials compare ignoring case
      {{"11223344AABBCCDD"}, {"3-2"}},  // the halves swapped, as some bootloaders report it
      {{"3-3"}, {"3-3"}},
      {{"3-4", "3-2"}, {"3-2", "3-4"}},        // in the order every mode handles them
      {{"3-2", "AABBCCDD11223344"}, {"3-2"}},  // one board named twice counts once
  };
  for (const auto& c : cases) {
    auto choice = Choice::make(attached(), c.values);
    ASSERT_TRUE(choice) << choice.error().message();
    EXPECT_THAT(names_of(choice->filter(attached())), ElementsAreArray(c.chosen))
        << ::testing::PrintToString(c.values);
    EXPECT_EQ(choice->everything(), c.values.empty());
  }
}

TEST_F(BusChoice, AValueNamingNoAttachedBoardListsWhatIsAttached) {
  const std::vector<std::string> values{"3-2", "3-2.4"};
  auto choice = Choice::make(attached(), values);
  ASSERT_FALSE(choice);
  EXPECT_EQ(choice.error().message(),
            "no attached board has serial or port 3-2.4; attached: 3-2 (t114, serial AABBCCDD11223344), "
            "3-3 (t114, serial 5566778899AABBCC), 3-4 (t114, serial 0011223344556677)");

  auto nothing = Choice::make({}, values);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().message(), "no attached board has serial or port 3-2; attached: none");
}

TEST_F(BusChoice, AChosenBoardIsFollowedIntoItsBootloaderByItsSerial) {
  const std::vector<std::string> values{"3-2"};
  auto choice = Choice::make(attached(), values);
  ASSERT_TRUE(choice) << choice.error().message();
  // The board comes back at another port, its serial's halves swapped, as a
  // bootloader may report them; the other running board is still left out.
  tree_.unplug("3-2");
  tree_.plug(t114_bootloader("3-5", "11223344AABBCCDD", "sdb"));
  EXPECT_THAT(names_of(choice->filter(attached())), ElementsAreArray({"3-5"}));
}

}  // namespace
}  // namespace vexload::bus
