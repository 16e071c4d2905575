// formats.h - how vbzipdir shows the fields of a directory record.
#ifndef VBZIPDIR_FORMATS_H
#define VBZIPDIR_FORMATS_H

#include <QChar>
#include <QLocale>
#include <QString>
#include <cstdint>

namespace vbzipdir {

// Decimal, after a blank when the number is 0 or more and after "-" when it is negative:
// 1024 shows as " 1024".
QString SignedNumber(int64_t value);
// The CRC-32 as the ZIP file stores it (the complement of the record's register), upper-case
// hexadecimal without leading zeros.
QString CrcText(uint32_t crc);
// Month and day as two digits each followed by the date separator, then the year as four
// digits: 03/07/1997 with "/".
QString DateText(int month, int day, int year, QChar separator);
// Hour and minute as two digits each followed by the time separator, then the second as two
// digits: 09:05:00 with ":".
QString TimeText(int hour, int minute, int second, QChar separator);
// The separators of `locale`: the first character of its short date (time) format that is
// neither a letter nor a blank; "/" (":") when it has none (a format with month names).
QChar DateSeparator(const QLocale &locale = QLocale::system());
QChar TimeSeparator(const QLocale &locale = QLocale::system());

}  // namespace vbzipdir

#endif  // VBZIPDIR_FORMATS_H
