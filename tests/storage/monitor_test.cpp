// Tests of the KVMonitor base: the percentage rule and the position computation.
#include "storage/monitor.h"

#include <gtest/gtest.h>

#include "storage/memory_storage.h"

namespace {

TEST(MonitorTest, PercentageRule) {
  struct Case {
    int32_t count, size, percent;
  };
  constexpr Case kCases[] = {
      {1500000, 2000000, 75},  {999999, 999999, 100}, {5, 0, -1},        {0, 10, 0},
      {1, 3, 33},              {-5, 10, -50},         {50, -1, -1},      {50, -200, -1},
      {30000000, 999999, 3000},  // the product is formed in 64 bits
      {2147483647, 2147483647, 100}, {999999, 1000000, 99},
  };
  for (const Case &c : kCases)
    EXPECT_EQ(c.percent, KVMonitor::Percentage(c.count, c.size)) << c.count << "/" << c.size;
}

TEST(MonitorTest, ConstructionSetsTheDocumentedFields) {
  KVMonitor monitor(KV_TRACK_JOB);
  EXPECT_EQ(0, monitor.object_start);
  EXPECT_EQ(-1, monitor.object_size);
  EXPECT_EQ(KV_TRACK_JOB, monitor.mode);
  KVMonitor defaults;
  EXPECT_EQ(KV_TRACK_OBJECTS, defaults.mode);
}

TEST(MonitorTest, ReportPositionInBothModes) {
  KVMemory storage("s");
  storage.SetSize(400);

  KVMonitor objects(KV_TRACK_OBJECTS);
  objects.object_start = 100;
  objects.ReportPosition(300, &storage);
  EXPECT_EQ(200, objects.byte_count);
  EXPECT_EQ(400, objects.object_size);  // taken from the storage object
  EXPECT_EQ(50, objects.ratio);
  storage.SetSize(1000);
  objects.ReportPosition(500, &storage);
  EXPECT_EQ(400, objects.object_size);  // kept once known
  EXPECT_EQ(100, objects.ratio);

  KVMonitor job(KV_TRACK_JOB);
  job.job_size = 2000000;
  job.job_done = 1000000;
  job.ReportPosition(500000, &storage);
  EXPECT_EQ(1500000, job.byte_count);
  EXPECT_EQ(75, job.ratio);
  job.job_size = -1;  // unknown job size: no percentage
  job.ReportPosition(1, &storage);
  EXPECT_EQ(-1, job.ratio);

  KVMonitor unknown(KV_TRACK_OBJECTS);
  storage.SetSize(-1);
  unknown.ReportPosition(10, &storage);
  EXPECT_EQ(-1, unknown.ratio);
  unknown.ReportEvent(KV_EVENT_JOB_BEGIN, nullptr, nullptr);  // does nothing
  EXPECT_EQ(-1, unknown.ratio);
}

}  // namespace
