#include "tessaline/uid_set.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/result_matchers.h"

namespace tessaline {
namespace {

using ::testing::ElementsAre;
using Range = UidSet::Range;

TEST(UidSetTest, AddingMergesTouchingAndOverlappingRanges) {
  UidSet set;
  EXPECT_TRUE(set.empty());
  EXPECT_EQ(set.Serialize(), "");
  set.Add(7);
  set.Add(5);
  set.Add(9);
  EXPECT_EQ(set.Serialize(), "5,7,9");
  set.Add(6);  // joins 5 and 7
  EXPECT_EQ(set.Serialize(), "5:7,9");
  set.AddRange(11, 20);
  set.AddRange(1, 3);
  EXPECT_EQ(set.Serialize(), "1:3,5:7,9,11:20");
  set.AddRange(4, 12);  // bridges four ranges
  EXPECT_EQ(set.Serialize(), "1:20");
  set.AddRange(2, 8);  // inside
  set.Add(0);          // not a UID
  set.AddRange(30, 29);
  EXPECT_THAT(set.ranges(), ElementsAre(Range{1, 20}));
  EXPECT_EQ(set.Count(), 20u);

  // The top of the UID space, where last + 1 would wrap.
  set.AddRange(4294967290u, 4294967295u);
  set.Add(4294967289u);
  EXPECT_EQ(set.Serialize(), "1:20,4294967289:4294967295");
  EXPECT_EQ(set.Count(), 27u);
}

TEST(UidSetTest, ContainsAndVisitsExactlyItsUids) {
  UidSet set;
  set.AddRange(3, 5);
  set.Add(9);
  for (Uid uid : {0u, 1u, 2u, 6u, 8u, 10u, 4294967295u}) {
    EXPECT_FALSE(set.Contains(uid)) << uid;
  }
  std::vector<Uid> visited;
  set.ForEach([&](Uid uid) { visited.push_back(uid); });
  EXPECT_THAT(visited, ElementsAre(3, 4, 5, 9));
  for (Uid uid : visited) EXPECT_TRUE(set.Contains(uid)) << uid;

  // The loop must end at the largest UID, not wrap to 0.
  UidSet top;
  top.AddRange(4294967294u, 4294967295u);
  int count = 0;
  top.ForEach([&](Uid) { ++count; });
  EXPECT_EQ(count, 2);
}

TEST(UidSetTest, ParseTakesOnlyWhatSerializeWrites) {
  for (const char* text :
       {"", "1", "1:5,7,9:12", "4294967295", "1:4294967295", "2,4,6:8,10"}) {
    const core::Result<UidSet> set = UidSet::Parse(text);
    ASSERT_OK(set.error()) << text;
    EXPECT_EQ(set->Serialize(), text);
  }
  for (const char* text :
       {"0",    "01",    "1:05",    "4294967296", "99999999999999999999",
        "5:3",  "5:5",   "1:3,3",   "1:3,4",      "4,2",
        "1,",   ",1",    "1,,2",    "1:",         ":3",
        "1::3", "1:3:5", " 1",      "1 ",         "1;2",
        "+1",   "-1",    "1:2,2:3", "a"}) {
    EXPECT_FALSE(UidSet::Parse(text).ok()) << text;
  }
}

// A mailbox of 100,000 messages with a gap every tenth UID: built, written
// and read back well within a second (a generous bound; a quadratic merge
// or parse would take many), and small on disk.
TEST(UidSetTest, OneHundredThousandUidsWithGapsStaySmallAndFast) {
  const auto start = std::chrono::steady_clock::now();
  UidSet set;
  for (Uid uid = 1; uid <= 111111; ++uid) {
    if (uid % 10 != 0) set.Add(uid);
  }
  const std::string text = set.Serialize();
  const core::Result<UidSet> read = UidSet::Parse(text);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_OK(read.error());
  EXPECT_EQ(*read, set);
  EXPECT_EQ(set.Count(), 100000u);
  EXPECT_LT(text.size(), 200000u);
  EXPECT_LT(elapsed, std::chrono::seconds(1));
}

}  // namespace
}  // namespace tessaline
