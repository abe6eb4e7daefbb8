#include "table/key_index.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <string>

namespace ionlog::table {
namespace {

std::string Key(int i) {
  std::string key = std::to_string(i);
  return std::string(6 - key.size(), ' ') + key;
}

std::vector<std::pair<std::string, std::uint32_t>> Listed(const KeyIndex& index) {
  std::vector<std::pair<std::string, std::uint32_t>> listed;
  index.ForEach([&](std::string_view key, std::uint32_t record) {
    listed.emplace_back(std::string(key), record);
  });
  return listed;
}

// Sealing sorts bytewise and keeps the first row of each key, as opening a table made by
// another program must.
TEST(KeyBlockTest, SealSortsAndTheFirstOfEqualKeysStays) {
  KeyBlock block(3);
  const std::vector<std::pair<std::string, std::uint32_t>> added{
      {"bbb", 1}, {"aaa", 2}, {"bbb", 3}, {std::string("\xff\x00z", 3), 4}, {"aaa", 5},
      {"ab ", 6}};
  for (const auto& [key, record] : added) block.Add(key, record);
  block.Seal();
  ASSERT_EQ(block.Size(), 4u);
  const std::vector<std::pair<std::string, std::uint32_t>> expected{
      {"aaa", 2}, {"ab ", 6}, {"bbb", 1}, {std::string("\xff\x00z", 3), 4}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(block.Key(i), expected[i].first) << i;
    EXPECT_EQ(block.Record(i), expected[i].second) << i;
  }
  EXPECT_EQ(block.Find("bbb"), 2u);
  EXPECT_FALSE(block.Find("abc"));
}

// Blocks whose order is decided past the columns compared first, against a map (which keeps
// the first of equal keys): few keys of one reading; many keys, sorted on two cores, that
// share their first sixteen differing columns and differ only at the end, with repeats.
TEST(KeyBlockTest, SealOrdersKeysByTheWholeKeyAndKeepsTheFirstOfEqualOnes) {
  struct Case {
    const char* name;
    std::size_t width;
    std::uint32_t count;
    std::function<std::string(std::mt19937&)> key;
  };
  const std::vector<Case> cases = {
      {"one reading, bytes above ASCII", 12, 3000,
       [](std::mt19937& random) {
         std::string key = "  7.01 pH" + std::to_string(random() % 500);
         key.resize(12, ' ');
         if (random() % 7 == 0) key[3] = static_cast<char>(0xd0);
         return key;
       }},
      {"ties in the first columns, repeats", 40, 100000,
       [](std::mt19937& random) {
         std::string key;
         for (int i = 0; i < 16; ++i) key += static_cast<char>('0' + random() % 2);
         key += " 21.96 \xc2\xb0" "C ";
         key += std::to_string(random() % 5000);
         key.resize(40, ' ');
         return key;
       }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    KeyBlock block(test.width);
    std::map<std::string, std::uint32_t> expected;
    std::mt19937 random(11);
    for (std::uint32_t record = 1; record <= test.count; ++record) {
      const std::string key = test.key(random);
      block.Add(key, record);
      expected.emplace(key, record);
    }
    ASSERT_LT(expected.size(), test.count);
    block.Seal();
    ASSERT_EQ(block.Size(), expected.size());
    std::size_t i = 0;
    for (const auto& [key, record] : expected) {
      ASSERT_EQ(block.Key(i), key) << i;
      ASSERT_EQ(block.Record(i), record) << i;
      ASSERT_EQ(block.Find(key), i);
      ++i;
    }
  }
}

// Rows posted one by one, some taken out again, across several folds into the big block: the
// index always lists what a map would hold, in key order.
TEST(KeyIndexTest, InsertsAndErasesAcrossFoldsMatchAMap) {
  KeyIndex index(6);
  std::map<std::string, std::uint32_t> expected;
  std::mt19937 random(7);
  int folds = 0;
  for (std::uint32_t record = 1; record <= 5000; ++record) {
    const std::string key = Key(static_cast<int>(random() % 100000));
    if (expected.count(key) != 0) continue;
    folds += index.Insert(key, record) ? 1 : 0;
    expected.emplace(key, record);
    if (record % 1500 == 0) {
      const auto victim = expected.begin();
      EXPECT_TRUE(index.Erase(victim->first, victim->second));
      expected.erase(victim);
    }
  }
  EXPECT_GE(folds, 2);
  EXPECT_FALSE(index.Erase(expected.begin()->first, expected.begin()->second + 1));
  const std::vector<std::pair<std::string, std::uint32_t>> wanted(expected.begin(),
                                                                  expected.end());
  EXPECT_EQ(Listed(index), wanted);
  for (const auto& [key, record] : expected) ASSERT_EQ(index.Find(key), record) << key;
  EXPECT_FALSE(index.Find(Key(100000)));
}

// A writer holding the big block keeps it as it was while the table changes its own.
TEST(KeyIndexTest, TheSharedBlockNeverChangesUnderItsReader) {
  KeyIndex index(6);
  auto block = std::make_shared<KeyBlock>(6);
  for (int i = 1; i <= 3; ++i) block->Add(Key(i), static_cast<std::uint32_t>(i));
  block->Seal();
  index.Assign(block);
  const auto held = index.Base();
  index.Erase(Key(2), 2);
  index.Insert(Key(9), 4);
  index.Fold();
  ASSERT_EQ(held->Size(), 3u);
  EXPECT_EQ(held->Key(1), Key(2));
  EXPECT_EQ(index.Size(), 3u);
}

}  // namespace
}  // namespace ionlog::table
