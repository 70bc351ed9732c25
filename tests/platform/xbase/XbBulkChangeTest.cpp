// Large batches: rows added in key order, lists deleted while they are walked, whole numbers stored, and
// headers brought up to date once per commit.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>

#include "platform/Format.h"
#include "platform/xbase/XbEngine.h"
#include "platform/xbase/XbFormat.h"
#include "platform/xbase/XbMemFileSystem.h"
#include "platform/xbase/XbTag.h"

namespace vandrel {
namespace {

const std::vector<TXbFieldDef> kFields = {
    {"KEY", 'N', 6, 0, 0}, {"NAME", 'C', 8, 0, 0}, {"PRICE", 'N', 9, 2, 0}, {"NOTE", 'M', 10, 0, 0}};

struct Fixture {
  std::shared_ptr<TXbMemFileSystem> fs = std::make_shared<TXbMemFileSystem>();
  std::unique_ptr<IXbEngine> engine = CreateXbEngine(fs);
  std::unique_ptr<IXbTable> t;

  Fixture() {
    engine->SetJournalPath("/d/DB.jnl");
    t = engine->Create("/d/B.dbf", kFields);
    EXPECT_TRUE(
        t && t->CreateTags({{"K", "KEY", ".NOT. DELETED()", true}, {"N", "NAME", ".NOT. DELETED()", false}}));
  }
  bool Add(int key, const std::string& name, const std::string& note = "") {
    return t->AppendStart() && t->AssignDouble(0, key) && t->Assign(1, name) &&
           (note.empty() || t->AssignMemo(3, note, false)) && t->Append();
  }
  std::vector<std::string> Walk(const std::string& tag) {
    std::vector<std::string> seen;
    t->SelectTag(tag);
    for (bool ok = t->Top(); ok; ok = t->Skip()) seen.emplace_back(t->Raw(tag == "K" ? 0 : 1));
    return seen;
  }
};

uint32_t Le32(const std::vector<unsigned char>& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | b[at + static_cast<size_t>(i)];
  return v;
}
uint32_t Be(const std::vector<unsigned char>& b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | b[at + static_cast<size_t>(i)];
  return v;
}

// Keys mostly ascending, with repeats, steps back and removals in between: the tag holds exactly what a
// plain ordered set given the same insertions and removals holds, and for a tag that keeps duplicates, what
// a rebuild from the final records holds.
TEST(XbTag, EntriesAddedInAnyOrderMatchAPlainOrderedSet) {
  std::vector<TXbFieldDef> fields = {{"A", 'N', 5, 0, 1}};
  auto record = [](int a) {
    std::string s = std::to_string(a);
    return " " + std::string(5 - s.size(), ' ') + s;
  };
  for (bool unique : {true, false}) {
    std::string why;
    TXbTag tag, rebuilt;
    ASSERT_TRUE(tag.Define({"T", "A", ".NOT. DELETED()", unique}, fields, why)) << why;
    ASSERT_TRUE(rebuilt.Define(tag.Definition(), fields, why));
    std::set<TXbTag::Entry> model;
    auto modelAdd = [&](const std::string& rec, uint32_t r) {
      if (rec[0] == '*') return;
      std::string key = rec.substr(1);
      bool taken = std::any_of(model.begin(), model.end(), [&](const auto& e) { return e.first == key; });
      if (!unique || !taken) model.emplace(key, r);
    };
    std::vector<std::string> records;
    auto rewrite = [&](uint32_t r, const std::string& now) {
      tag.Update(records[r - 1], now, r);
      if (records[r - 1][0] != '*') model.erase({records[r - 1].substr(1), r});
      modelAdd(now, r);
      records[r - 1] = now;
    };
    for (int i = 0; i < 300; ++i) {
      // A step back now and then, then a key far ahead of it that is taken; and plain repeats.
      int a = i % 17 == 5 ? i / 3 : i % 17 == 6 ? i - 2 : i % 11 == 3 ? i - 1 : i;
      records.push_back(record(a));
      uint32_t recno = static_cast<uint32_t>(records.size());
      tag.Insert(records.back(), recno);
      modelAdd(records.back(), recno);
      if (i % 23 == 7) {
        // An earlier record deleted, another one rewritten to a key further on.
        std::string deleted = records[recno / 2 - 1];
        deleted[0] = '*';
        rewrite(recno / 2, deleted);
        rewrite(recno / 3, record(1000 + i));
      }
    }
    EXPECT_EQ(tag.Items(), TXbTag::Entries(model.begin(), model.end())) << (unique ? "unique" : "plain");
    if (!unique) {
      std::vector<TXbTag::Entry> entries;
      for (uint32_t r = 1; r <= records.size(); ++r) {
        std::string key;
        if (rebuilt.KeyOf(records[r - 1], key)) entries.emplace_back(key, r);
      }
      rebuilt.Assign(entries);
      EXPECT_EQ(tag.Items(), rebuilt.Items());
    }

    // A hint that is not the record's entry is harmless: the record's own entry is found and replaced.
    TXbTag::Entries::const_iterator other = tag.Items().begin();
    uint32_t recno = std::prev(tag.Items().end(), 2)->second;
    std::string old = records[recno - 1];
    tag.Update(old, record(5000), recno, &other);
    EXPECT_EQ(tag.Items().rbegin()->first, " 5000");
    EXPECT_EQ(tag.Items().rbegin()->second, recno);
    EXPECT_EQ(tag.Find(old.substr(1), recno), tag.Items().end());
    EXPECT_EQ(tag.Items().size(), model.size());
  }
}

// Deleting every record of a list while seeking through it, the usual way to replace a list, reaches the
// end of the list and nothing past it - including records another handle adds on the way.
TEST(XbEngine, DeletingAListWhileWalkingItVisitsEachRecordOnce) {
  Fixture fx;
  fx.engine->BeginBatch();
  for (int i = 1; i <= 9; ++i) ASSERT_TRUE(fx.Add(i, (i <= 6 ? "a" : "b") + std::to_string(i)));
  ASSERT_TRUE(fx.engine->CommitBatch());
  auto other = fx.engine->Open("/d/B.dbf");
  ASSERT_TRUE(other);
  fx.engine->BeginBatch();
  ASSERT_TRUE(fx.t->SelectTag("N"));
  std::vector<std::string> deleted;
  for (bool ok = fx.t->Seek("a"); ok; ok = fx.t->SeekNext("a")) {
    deleted.emplace_back(fx.t->Raw(1));
    ASSERT_TRUE(fx.t->Delete());
    if (deleted.size() == 2) {
      // Right after the record just deleted, so the walk must see it; and one behind the walk.
      ASSERT_TRUE(other->AppendStart() && other->AssignDouble(0, 20) && other->Assign(1, "a2x") &&
                  other->Append());
      ASSERT_TRUE(other->AppendStart() && other->AssignDouble(0, 21) && other->Assign(1, "a0") &&
                  other->Append());
    }
  }
  ASSERT_TRUE(fx.engine->CommitBatch());
  EXPECT_EQ(deleted, (std::vector<std::string>{"a1      ", "a2      ", "a2x     ", "a3      ", "a4      ",
                                               "a5      ", "a6      "}));
  EXPECT_EQ(fx.Walk("N"), (std::vector<std::string>{"a0      ", "b7      ", "b8      ", "b9      "}));

  // The same through record-order steps of the selected tag.
  fx.engine->BeginBatch();
  ASSERT_TRUE(fx.t->SelectTag("K"));
  int n = 0;
  for (bool ok = fx.t->Top(); ok; ok = fx.t->Skip()) {
    ++n;
    ASSERT_TRUE(fx.t->Delete());
  }
  ASSERT_TRUE(fx.engine->CommitBatch());
  EXPECT_EQ(n, 4);
  EXPECT_TRUE(fx.Walk("K").empty());
}

// Whole numbers take a short path to the record; the bytes must be the ones the general formatting
// writes, and values that do not fit are still refused.
TEST(XbEngine, NumbersAreStoredAsTheirFormattedTextWhateverPathTheyTake) {
  Fixture fx;
  ASSERT_TRUE(fx.Add(1, "x"));
  const double values[] = {0,    -0.0, 7,    -7,   999999, -99999, 123456, 2.5,
                           -2.5, 3.49, 1e14, 1e15, -1e6,   1e6,    0.5,    -0.4};
  for (double v : values) {
    for (int j : {0, 2}) {
      const auto& f = fx.t->Field(j);
      std::string text = FormatFixed(v, f.Decimals);
      if (text == "-0") text = "0";
      const auto width = static_cast<size_t>(f.Length);
      bool fits = text.size() <= width;
      EXPECT_EQ(fx.t->AssignDouble(j, v), fits) << v << " in " << f.Name;
      if (fits) {
        EXPECT_EQ(fx.t->Raw(j), std::string(width - text.size(), ' ') + text) << v;
      }
      fx.t->Flush();
      fx.engine->ClearError();
    }
  }
  for (double v : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
    EXPECT_FALSE(fx.t->AssignDouble(0, v));
}

// The record count and the memo free pointer are written once, at the commit: a rolled-back batch leaves
// both as they were, a committed one leaves them right, and a table reopened afterwards appends after the
// memos already stored.
TEST(XbEngine, HeadersMatchTheRecordsAfterABatchOfAppends) {
  Fixture fx;
  ASSERT_TRUE(fx.Add(1, "one", "first memo"));
  const auto dbfBefore = fx.fs->Contents("/d/B.dbf");
  const auto fptBefore = fx.fs->Contents("/d/B.fpt");
  fx.engine->BeginBatch();
  ASSERT_TRUE(fx.Add(2, "two", std::string(300, 'm')));
  fx.engine->RollbackBatch();
  EXPECT_EQ(fx.fs->Contents("/d/B.dbf"), dbfBefore);
  EXPECT_EQ(fx.fs->Contents("/d/B.fpt"), fptBefore);

  fx.engine->BeginBatch();
  for (int i = 2; i <= 40; ++i)
    ASSERT_TRUE(fx.Add(i, "r" + std::to_string(i), std::string(i * 7, static_cast<char>('a' + i % 26))));
  EXPECT_EQ(fx.fs->Contents("/d/B.dbf"), dbfBefore);
  ASSERT_TRUE(fx.engine->CommitBatch());
  const auto dbf = fx.fs->Contents("/d/B.dbf");
  const auto fpt = fx.fs->Contents("/d/B.fpt");
  EXPECT_EQ(Le32(dbf, 4), 40u);
  const uint32_t blockSize = Be(fpt, 6, 2);
  const uint32_t nextFree = Be(fpt, 0, 4);
  ASSERT_GT(blockSize, 0u);
  EXPECT_EQ(nextFree * blockSize, fpt.size());

  fx.t.reset();
  fx.engine = CreateXbEngine(fx.fs);
  fx.engine->SetJournalPath("/d/DB.jnl");
  fx.t = fx.engine->Open("/d/B.dbf");
  ASSERT_TRUE(fx.t && fx.t->CreateTags({{"K", "KEY", ".NOT. DELETED()", true}}));
  EXPECT_EQ(fx.t->RecordCount(), 40u);
  ASSERT_TRUE(fx.Add(41, "r41", "after the reopen"));
  fx.t->SelectTag("K");
  for (int i : {1, 17, 40, 41}) {
    std::string key = std::to_string(i);
    ASSERT_TRUE(fx.t->Seek(std::string(6 - key.size(), ' ') + key)) << i;
    EXPECT_EQ(fx.t->Memo(3), i == 1    ? "first memo"
                             : i == 41 ? "after the reopen"
                                       : std::string(i * 7, static_cast<char>('a' + i % 26)))
        << i;
  }
}

}  // namespace
}  // namespace vandrel
