// monitor_test.cpp - a simple monitor made through the handle interface and attached to a
// storage object writes the object percentage into its window after every buffer load; an
// archive operation adds the names and the job percentage.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api_test_support.h"
#include "kvplatform.h"
#include "kvzip32.h"

namespace {

using kvtest::SomeText;
using kvtest::ScopedTempFolder;
using kvtest::WriteFile;

void Log(PlatWindow *window, void *context) {
  static_cast<std::vector<std::string> *>(context)->push_back(PlatWindowGetText(window));
}

class ApiMonitor : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; ++i) {
      windows[i] = PlatWindowCreate("unchanged");
      PlatWindowSetChangeHandler(windows[i], Log, &texts[i]);
    }
  }
  void TearDown() override {
    for (PlatWindow *w : windows) PlatWindowDestroy(w);
  }
  ScopedTempFolder folder;
  PlatWindow *windows[3];
  std::vector<std::string> texts[3];  // name, object, job
};

TEST_F(ApiMonitor, AnAttachedStorageObjectReportsEveryLoad) {
  WriteFile("ten.bin", SomeText(10000));
  KVMonitor *monitor = newKVSimpleMonitor(windows[0], windows[1], windows[2]);
  ASSERT_NE(nullptr, monitor);
  KVStorage *file = newKVFile("ten.bin");
  EXPECT_EQ(file, KVStorageSetMonitor(file, monitor));
  ASSERT_EQ(0, KVStorageOpen(file));
  int32_t bytes = 0;
  while (KVStorageReadChar(file) >= 0) ++bytes;
  EXPECT_EQ(10000, bytes);
  // Each load reports the position it starts from (Tell after the load): 0, 4096, 8192 of
  // 10 000 bytes; the flush of Close reports the end.
  EXPECT_EQ((std::vector<std::string>{"0", "40", "81"}), texts[1]);
  KVStorageClose(file);
  EXPECT_EQ((std::vector<std::string>{"0", "40", "81", "100"}), texts[1]);
  EXPECT_TRUE(texts[0].empty()) << "positions never write the name window";
  EXPECT_TRUE(texts[2].empty()) << "no job size, so no job percentage";
  EXPECT_EQ(file, KVStorageSetMonitor(file, nullptr));
  ASSERT_EQ(0, KVStorageOpen(file));
  while (KVStorageReadChar(file) >= 0) {
  }
  KVStorageClose(file);
  EXPECT_EQ(4u, texts[1].size()) << "a detached monitor hears nothing";
  deleteKVStorage(file);
  deleteKVMonitor(monitor);
}

TEST_F(ApiMonitor, AnArchiveOperationWritesNamesAndTheJobPercentage) {
  WriteFile("one.dat", SomeText(6000, 1));
  WriteFile("two.dat", SomeText(2000, 2));
  KVMonitor *monitor = newKVSimpleMonitor(windows[0], windows[1], windows[2]);
  KVEntryList *list = newKVListPkCompressFileTools(monitor, KV_DEFAULT, KV_DEFAULT, KV_DEFAULT);
  ASSERT_EQ(2, KVEntryListAddWildCardFiles(list, "one.dat two.dat", 0));
  KVArchive *archive = newKVPkArchive("m.zip");
  ASSERT_EQ(2, KVArchiveCreate(archive, list));
  EXPECT_EQ((std::vector<std::string>{"one.dat", "two.dat"}), texts[0]);
  ASSERT_FALSE(texts[2].empty());
  EXPECT_EQ("100", texts[2].back());
  EXPECT_EQ("100", texts[1].back());
  // The job is 8000 bytes; one.dat's second load starts at 4096 (51 %), and two.dat starts
  // after one.dat's 6000 bytes (75 %).
  EXPECT_NE(texts[2].end(), std::find(texts[2].begin(), texts[2].end(), "51"));
  EXPECT_NE(texts[2].end(), std::find(texts[2].begin(), texts[2].end(), "75"));
  for (size_t i = 1; i < texts[2].size(); ++i)
    EXPECT_LE(std::stoi(texts[2][i - 1]), std::stoi(texts[2][i])) << "the job percentage fell";
  deleteKVArchive(archive);
  deleteKVEntryList(list);  // the list goes before its monitor
  deleteKVMonitor(monitor);
}

}  // namespace
