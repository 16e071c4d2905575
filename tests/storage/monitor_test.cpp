// Tests of the KVMonitor base: the percentage rule and the position computation.
#include "storage/monitor.h"

#include <gtest/gtest.h>

#include "storage/memory_storage.h"

namespace {

TEST(MonitorTest, PercentageRule) {
  struct Case {
    int64_t count, size;
    int32_t percent;
  };
  constexpr Case kCases[] = {
      {1500000, 2000000, 75},  {999999, 999999, 100}, {5, 0, -1},        {0, 10, 0},
      {1, 3, 33},              {-5, 10, -50},         {50, -1, -1},      {50, -200, -1},
      {30000000, 999999, 3000},  // the product is formed in 64 bits
      {2147483647, 2147483647, 100}, {999999, 1000000, 99},
      // Sizes and counts past the 32-bit ranges.
      {int64_t{3} << 30, int64_t{6} << 30, 50},  {int64_t{5} << 30, int64_t{4} << 30, 125},
      {(int64_t{4} << 30) - (int64_t{50} << 20), int64_t{4} << 30, 98}, {int64_t{1} << 40, 1000, 2147483647},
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

  // A job of 10 GiB, 5 GiB done, the current object 1 GiB in from its start past 4 GiB.
  constexpr int64_t kGiB = int64_t{1} << 30;
  KVMonitor large(KV_TRACK_JOB);
  large.job_size = 10 * kGiB;
  large.job_done = 5 * kGiB;
  large.object_start = 4 * kGiB + 17;
  large.ReportPosition(5 * kGiB + 17, &storage);
  EXPECT_EQ(6 * kGiB, large.byte_count);
  EXPECT_EQ(60, large.ratio);
}

}  // namespace
