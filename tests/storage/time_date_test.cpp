// Tests of KVTimeDate and KVAttributes: calendar conversions, DOS forms and flags.
#include "storage/time_date.h"

#include <gtest/gtest.h>

#include "storage/attributes.h"

namespace {

// Holds the calendar and flag conversions to fixed expected numbers, mostly in tables whose loops
// use EXPECT, so one bad row does not hide the rest. Stamp fills the fields directly, without any
// conversion or range check, which keeps the inputs independent of the code under test and allows
// stamps such as 0-0-0. Conversions are then run in both directions, and setters are checked for
// the fields they must leave alone. The tests share no state and can run in any order.
KVTimeDate Stamp(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  KVTimeDate t;
  t.year = static_cast<int16_t>(y);
  t.month = static_cast<int16_t>(mo);
  t.day = static_cast<int16_t>(d);
  t.hour = static_cast<int16_t>(h);
  t.minute = static_cast<int16_t>(mi);
  t.second = static_cast<int16_t>(s);
  return t;
}

TEST(TimeDateTest, JulianDays) {
  struct Case {
    int y, m, d;
    int32_t julian;
  };
  // The two rows of 2000 are one day apart across 29 February. 1 March 1900 is only 59 days after
  // 1 January (2415021), since 1900 has no leap day.
  constexpr Case kCases[] = {
      {1970, 1, 1, 2440588}, {2000, 3, 1, 2451605}, {2000, 2, 29, 2451604},
      {1980, 1, 1, 2444240}, {1900, 3, 1, 2415080}, {2038, 1, 19, 2465443},
  };
  for (const Case &c : kCases) {
    EXPECT_EQ(c.julian, Stamp(c.y, c.m, c.d).ToJulian()) << c.y << "-" << c.m << "-" << c.d;
    // Starts with a time other than midnight, so a FromJulian that cleared the hour would show.
    KVTimeDate back = Stamp(1, 1, 1, 7, 8, 9);
    back.FromJulian(c.julian);
    EXPECT_EQ(c.y, back.year);
    EXPECT_EQ(c.m, back.month);
    EXPECT_EQ(c.d, back.day);
    EXPECT_EQ(7, back.hour);  // the time of day is untouched
  }
}

TEST(TimeDateTest, UnixSeconds) {
  struct Case {
    KVTimeDate stamp;
    int32_t seconds;
  };
  // Seconds count in UTC. Stamps before 1970 give 0, the same as the epoch itself, so 0 alone does
  // not tell them apart.
  const Case kCases[] = {
      {Stamp(1995, 6, 15, 10, 30, 45), 803212245},
      {Stamp(1970, 1, 1), 0},
      {Stamp(1969, 12, 31, 23, 59, 59), 0},
      {Stamp(0, 0, 0), 0},
      {Stamp(2038, 1, 19, 3, 14, 7), INT32_MAX},
      {Stamp(2038, 1, 19, 3, 14, 8), INT32_MIN},  // 32-bit wrap
  };
  for (const Case &c : kCases) EXPECT_EQ(c.seconds, c.stamp.GetUnixTime()) << c.stamp.year;

  KVTimeDate t;
  t.SetTimeDateFromUnix(803212245);
  EXPECT_EQ(1995, t.year);
  EXPECT_EQ(6, t.month);
  EXPECT_EQ(15, t.day);
  EXPECT_EQ(10, t.hour);
  EXPECT_EQ(30, t.minute);
  EXPECT_EQ(45, t.second);
  // A wrapped value comes back as the stamp it came from.
  KVTimeDate late = Stamp(2040, 2, 3, 4, 5, 6);
  KVTimeDate copy;
  // 2040-02-03 04:05:06 is 2211854706 seconds, which wraps to -2083112590 in 32 bits. Reading that
  // value as signed would land before 1970 instead of in 2040.
  copy.SetTimeDateFromUnix(late.GetUnixTime());
  EXPECT_EQ(2040, copy.year);
  EXPECT_EQ(6, copy.second);
}

TEST(TimeDateTest, ValidTimeDate) {
  KVTimeDate t;
  EXPECT_EQ(0, t.ValidTimeDate());
  t.SetTimeDateFromUnix(0);
  EXPECT_EQ(1, t.ValidTimeDate());
  EXPECT_EQ(1970, t.year);
}

TEST(TimeDateTest, PackedForms) {
  struct Case {
    KVTimeDate stamp;
    uint16_t date, time;
  };
  // The date is (year - 1980) << 9 | month << 5 | day, the time hour << 11 | minute << 5 | second
  // / 2. For 1997-03-15 that is 0x2200 + 0x60 + 0xF = 0x226F.
  const Case kCases[] = {
      {Stamp(1995, 6, 15, 10, 30, 45), 0x1ECF, 0x53D6},
      {Stamp(1997, 3, 15, 13, 45, 31), 0x226F, 0x6DAF},
      {Stamp(1980, 1, 1, 0, 0, 0), 0x0021, 0x0000},
      {Stamp(1979, 12, 31, 23, 59, 59), 0xFF9F, 0xBF7D},  // the year keeps its low seven bits
  };
  for (const Case &c : kCases) {
    EXPECT_EQ(c.date, c.stamp.PackedDate()) << c.stamp.year;
    EXPECT_EQ(c.time, c.stamp.PackedTime()) << c.stamp.year;
  }
  KVTimeDate back;
  back.SetFromPacked(0x226F, 0x6DAF);
  EXPECT_EQ(1997, back.year);
  EXPECT_EQ(3, back.month);
  EXPECT_EQ(15, back.day);
  EXPECT_EQ(13, back.hour);
  EXPECT_EQ(45, back.minute);
  // Seconds are stored halved: 31 packs as 15 and comes back as 30.
  EXPECT_EQ(30, back.second);
  // The year bits hold 127, and 1980 + 127 is 2107, so 1979 does not survive the round trip.
  back.SetFromPacked(0xFF9F, 0);
  EXPECT_EQ(2107, back.year);
}

TEST(TimeDateTest, GetAndSetThroughTheCalendarRecord) {
  KVTimeDate t = Stamp(1995, 6, 15, 10, 30, 45);
  int16_t h, mi, s, mo, d, y;
  t.GetTime(&h, &mi, &s);
  t.GetDate(&mo, &d, &y);
  EXPECT_EQ(10, h);
  EXPECT_EQ(30, mi);
  EXPECT_EQ(45, s);
  EXPECT_EQ(6, mo);
  EXPECT_EQ(15, d);
  EXPECT_EQ(1995, y);
  t.SetTime(23, 1, 2);
  EXPECT_EQ(1995, t.year);
  EXPECT_EQ(15, t.day);
  EXPECT_EQ(23, t.hour);
  t.SetDate(12, 31, 2001);
  EXPECT_EQ(2001, t.year);
  EXPECT_EQ(12, t.month);
  EXPECT_EQ(31, t.day);
  EXPECT_EQ(23, t.hour);
  EXPECT_EQ(2, t.second);

  // The empty stamp reads as 1970-01-01 00:00:00, and SetTime gives it that date.
  KVTimeDate empty;
  empty.GetDate(&mo, &d, &y);
  EXPECT_EQ(1970, y);
  EXPECT_EQ(1, mo);
  EXPECT_EQ(1, d);
  empty.SetTime(8, 9, 10);
  EXPECT_EQ(1970, empty.year);
  EXPECT_EQ(8, empty.hour);

  // After the wrap the fields are copied directly.
  KVTimeDate late = Stamp(2040, 2, 3, 4, 5, 6);
  late.GetDate(&mo, &d, &y);
  EXPECT_EQ(2040, y);
  EXPECT_EQ(2, mo);
  EXPECT_EQ(3, d);
  struct tm record;
  // 3 February 2040 is a Friday, which would be tm_wday 5. The 0 shows that this path does not
  // work out the weekday, so it must not be read as Sunday.
  late.GetTimeDate(&record);
  EXPECT_EQ(0, record.tm_isdst);
  EXPECT_EQ(0, record.tm_wday);
}

TEST(AttributesTest, PackedFlagsAndTests) {
  struct Case {
    int32_t packed;
    int32_t kept;
    int32_t readOnly, system, hidden, archive, directory;
  };
  // Only the low 15 bits are kept: 0x18001 & 0x7FFF is 0x0001. The tests answer -1 for a set flag,
  // not 1, so comparing them with 1 would fail.
  constexpr Case kCases[] = {
      {0x4001, 0x4001, -1, 0, 0, 0, -1},
      {0x18001, 0x0001, -1, 0, 0, 0, 0},
      {0x000E, 0x000E, 0, -1, -1, -1, 0},
      {0x7FFF, 0x7FFF, -1, -1, -1, -1, -1},
      {-1, 0x7FFF, -1, -1, -1, -1, -1},
      {0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case &c : kCases) {
    KVAttributes a;
    a.SetFromPackedAtts(c.packed);
    EXPECT_EQ(c.kept, a.PackedAttributes()) << c.packed;
    EXPECT_EQ(c.readOnly, a.ReadOnly()) << c.packed;
    EXPECT_EQ(c.system, a.System()) << c.packed;
    EXPECT_EQ(c.hidden, a.Hidden()) << c.packed;
    EXPECT_EQ(c.archive, a.Archive()) << c.packed;
    EXPECT_EQ(c.directory, a.Directory()) << c.packed;
  }
  KVAttributes a;
  a.Set(KVAttributes::kHidden, true);
  EXPECT_EQ(0x4, a.PackedAttributes());
  a.Set(KVAttributes::kHidden, false);
  EXPECT_EQ(0, a.PackedAttributes());
}

}  // namespace
