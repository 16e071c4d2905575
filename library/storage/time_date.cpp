// time_date.cpp - KVTimeDate: Julian days, Unix seconds, C time records and DOS forms.
#include "storage/time_date.h"

#include <cstring>

#include "storage/host_files.h"

namespace {
// Both conversions use this one day number, GetUnixTime subtracting it and SetTimeDateFromUnix
// adding it back, which keeps them exact inverses.
constexpr int32_t kJulianOf1970 = 2440588;
constexpr uint32_t kSecondsPerDay = 86400;
}  // namespace

int32_t KVTimeDate::ToJulian() const {
  // Fliegel and Van Flandern, Gregorian calendar; integer division truncates toward zero.
  int32_t y = year, m = month, d = day;
  // a is -1 for January and February and 0 for the other months, so those two count as months 11
  // and 12 of the year before and a leap day falls at a year's end. This needs the truncation
  // toward zero: (3 - 14) / 12 must give 0.
  int32_t a = (m - 14) / 12;
  return (1461 * (y + 4800 + a)) / 4 + (367 * (m - 2 - 12 * a)) / 12 -
         (3 * ((y + 4900 + a) / 100)) / 4 + d - 32075;
}

void KVTimeDate::FromJulian(int32_t julian) {
  int32_t l = julian + 68569;
  // n counts centuries, at 146097 days per four of them. Traced for 2440588: l = 2509157, n = 68,
  // l = 25508, i = 69, l = 337, k = 11, which gives day 1, month 1, year 1970.
  int32_t n = (4 * l) / 146097;
  l = l - (146097 * n + 3) / 4;
  int32_t i = (4000 * (l + 1)) / 1461001;
  l = l - (1461 * i) / 4 + 31;
  int32_t k = (80 * l) / 2447;
  day = static_cast<int16_t>(l - (2447 * k) / 80);
  // k counts months from March = 1, so only 11 and 12 (January and February) make l 1, which takes
  // 12 off the month and adds one to the year.
  l = k / 11;
  month = static_cast<int16_t>(k + 2 - 12 * l);
  year = static_cast<int16_t>(100 * (n - 49) + i + l);
}

int32_t KVTimeDate::GetUnixTime() const {
  int32_t julian = ToJulian();
  // The empty stamp ends here too, as its year 0 lies far before 1970. Past this test the day
  // difference is never negative.
  if (julian < kJulianOf1970) return 0;
  // 32-bit arithmetic as the stamp is kept; the unsigned form wraps without overflow.
  uint32_t seconds = static_cast<uint32_t>(julian - kJulianOf1970) * kSecondsPerDay +
                     static_cast<uint32_t>(hour * 3600 + minute * 60 + second);
  return static_cast<int32_t>(seconds);
}

void KVTimeDate::SetTimeDateFromUnix(int32_t seconds) {
  uint32_t s = static_cast<uint32_t>(seconds);
  // The unsigned reading matters for the division: -1 becomes 4294967295, that is 49710 days and
  // 23295 seconds, or 2106-02-07 06:28:15.
  FromJulian(static_cast<int32_t>(s / kSecondsPerDay) + kJulianOf1970);
  uint32_t rest = s % kSecondsPerDay;
  hour = static_cast<int16_t>(rest / 3600);
  minute = static_cast<int16_t>((rest % 3600) / 60);
  second = static_cast<int16_t>(rest % 60);
}

void KVTimeDate::SetTimeDate(const struct tm &record) {
  // The fields are copied without normalizing, and the record's weekday, day of year and
  // daylight-saving flag are ignored.
  year = static_cast<int16_t>(record.tm_year + 1900);
  month = static_cast<int16_t>(record.tm_mon + 1);
  day = static_cast<int16_t>(record.tm_mday);
  hour = static_cast<int16_t>(record.tm_hour);
  minute = static_cast<int16_t>(record.tm_min);
  second = static_cast<int16_t>(record.tm_sec);
}

void KVTimeDate::GetTimeDate(struct tm *record) const {
  int32_t seconds = GetUnixTime();
  struct tm broken;
  std::memset(&broken, 0, sizeof broken);
  // Going through the seconds also carries fields that are out of range: 10:75 reads as 11:15. The
  // direct copy in the other branch leaves them as they stand.
  if (seconds >= 0 && kvHostFiles.utcTime(seconds, &broken)) {
    *record = broken;
  } else {
    std::memset(record, 0, sizeof *record);
    record->tm_year = year - 1900;
    record->tm_mon = month - 1;
    record->tm_mday = day;
    record->tm_hour = hour;
    record->tm_min = minute;
    record->tm_sec = second;
  }
  record->tm_isdst = 0;
}

void KVTimeDate::GetTime(int16_t *hourOut, int16_t *minuteOut, int16_t *secondOut) const {
  struct tm record;
  GetTimeDate(&record);
  *hourOut = static_cast<int16_t>(record.tm_hour);
  *minuteOut = static_cast<int16_t>(record.tm_min);
  *secondOut = static_cast<int16_t>(record.tm_sec);
}

void KVTimeDate::SetTime(int32_t newHour, int32_t newMinute, int32_t newSecond) {
  struct tm record;
  // Reading the stamp first fills in a date: on an empty stamp this stores 1970-01-01 with the new
  // time, and ValidTimeDate then gives 1.
  GetTimeDate(&record);
  record.tm_hour = static_cast<int16_t>(newHour);
  record.tm_min = static_cast<int16_t>(newMinute);
  record.tm_sec = static_cast<int16_t>(newSecond);
  SetTimeDate(record);
}

void KVTimeDate::GetDate(int16_t *monthOut, int16_t *dayOut, int16_t *yearOut) const {
  struct tm record;
  GetTimeDate(&record);
  *monthOut = static_cast<int16_t>(record.tm_mon + 1);
  *dayOut = static_cast<int16_t>(record.tm_mday);
  *yearOut = static_cast<int16_t>(record.tm_year + 1900);
}

void KVTimeDate::SetDate(int32_t newMonth, int32_t newDay, int32_t newYear) {
  struct tm record;
  // For a stamp before 1970 the time of day kept here is 00:00:00, not the one in its fields.
  GetTimeDate(&record);
  record.tm_mon = static_cast<int16_t>(newMonth) - 1;
  record.tm_mday = static_cast<int16_t>(newDay);
  record.tm_year = static_cast<int16_t>(newYear) - 1900;
  SetTimeDate(record);
}

uint16_t KVTimeDate::PackedDate() const {
  // 2024-03-15 packs to 44 << 9 | 3 << 5 | 15 = 0x586F. Seven bits hold the years 1980 to 2107.
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

uint16_t KVTimeDate::PackedTime() const {
  // Halving drops an odd second: 13:45:31 packs to 0x6DAF and unpacks as 13:45:30.
  return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

void KVTimeDate::SetFromPacked(uint16_t packedDate, uint16_t packedTime) {
  second = static_cast<int16_t>((packedTime & 0x1F) * 2);
  minute = static_cast<int16_t>((packedTime >> 5) & 0x3F);
  hour = static_cast<int16_t>((packedTime >> 11) & 0x1F);
  day = static_cast<int16_t>(packedDate & 0x1F);
  month = static_cast<int16_t>((packedDate >> 5) & 0x0F);
  // Nothing is range-checked. A packed date of 0 gives month 0 and day 0 but year 1980, so
  // ValidTimeDate still reports a stamp.
  year = static_cast<int16_t>(((packedDate >> 9) & 0x7F) + 1980);
}
