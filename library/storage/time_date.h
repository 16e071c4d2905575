// time_date.h - KVTimeDate: a storage object's time stamp, six calendar fields with no
// time zone attached (disk files and ZIP archives treat them as local time). A year of 0
// means the object has no time stamp.
#ifndef KV_STORAGE_TIME_DATE_H
#define KV_STORAGE_TIME_DATE_H

#ifndef KVZIP_BUILDING_LIBRARY
#error "an internal header of kvzip32: programs include kvzip32.h (and kvzip32_ext.h)"
#endif

#include <cstdint>
#include <ctime>

class KVTimeDate {
 public:
  KVTimeDate() = default;

  // Time of day and date as read through GetTimeDate: a stamp before 1970-01-01 (the empty
  // one included) reads as 1970-01-01 00:00:00.
  void GetTime(int16_t *hourOut, int16_t *minuteOut, int16_t *secondOut) const;
  // Replaces the time of day, keeping the date as GetDate reads it.
  void SetTime(int32_t newHour, int32_t newMinute, int32_t newSecond);
  void GetDate(int16_t *monthOut, int16_t *dayOut, int16_t *yearOut) const;
  // Replaces the date (full year, month 1 to 12), keeping the time of day as GetTime reads it.
  void SetDate(int32_t newMonth, int32_t newDay, int32_t newYear);

  // Julian day number of year, month and day (1970-01-01 gives 2440588).
  int32_t ToJulian() const;
  // Sets year, month and day from a Julian day number; the time of day is untouched.
  void FromJulian(int32_t julian);
  // Seconds since 1970-01-01 00:00:00 with the fields taken as UTC, in 32-bit arithmetic
  // (wraps after 2038-01-19 03:14:07); 0 for any stamp before 1970.
  int32_t GetUnixTime() const;
  // Sets all six fields from seconds since 1970. The value is read as an unsigned 32-bit
  // count, so a stamp that GetUnixTime wrapped past 2038 comes back as it was.
  void SetTimeDateFromUnix(int32_t seconds);
  // 1 when year is not 0, else 0.
  int32_t ValidTimeDate() const { return year != 0 ? 1 : 0; }

  // From a broken-down C time record (years since 1900, months since January...).
  void SetTimeDate(const struct tm &record);
  // To such a record: GetUnixTime() broken down as UTC, or, when that is negative, the
  // fields copied directly (day of week and of year 0). The daylight-saving flag is 0.
  void GetTimeDate(struct tm *record) const;

  // MS-DOS packed forms: ((year - 1980) << 9) | (month << 5) | day, and
  // (hour << 11) | (minute << 5) | (second / 2), each kept to 16 bits.
  uint16_t PackedDate() const;
  uint16_t PackedTime() const;
  // The reverse: second = bits 0-4 * 2, minute 5-10, hour 11-15; day 0-4, month 5-8,
  // year 9-15 + 1980.
  void SetFromPacked(uint16_t packedDate, uint16_t packedTime);

  int16_t year = 0;
  int16_t month = 0;
  int16_t day = 0;
  int16_t hour = 0;
  int16_t minute = 0;
  int16_t second = 0;
};

#endif  // KV_STORAGE_TIME_DATE_H
