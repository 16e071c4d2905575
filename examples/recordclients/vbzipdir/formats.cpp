/*
 * Turns the numbers of a directory record into the text of the boxes, padding dates and times with
 * zeros and taking their separators from the locale's short formats.
 */
#include "formats.h"

namespace vbzipdir {

namespace {

QString TwoDigits(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

// Quotes are skipped because they enclose literal text in a format. "dd.MM.yyyy" gives "."; "d MMM
// yyyy" gives the fallback.
QChar FirstNonLetter(const QString &format, QChar fallback) {
  for (QChar c : format)
    if (!c.isLetter() && !c.isSpace() && c != QLatin1Char('\'')) return c;
  return fallback;
}

}  // namespace

QString SignedNumber(int64_t value) {
  return value >= 0 ? QStringLiteral(" ") + QString::number(value) : QString::number(value);
}

// A register of 0xFFFFFFFF shows as "0".
QString CrcText(uint32_t crc) { return QString::number(~crc, 16).toUpper(); }

QString DateText(int month, int day, int year, QChar separator) {
  return TwoDigits(month) + separator + TwoDigits(day) + separator +
         QStringLiteral("%1").arg(year, 4, 10, QLatin1Char('0'));
}

QString TimeText(int hour, int minute, int second, QChar separator) {
  return TwoDigits(hour) + separator + TwoDigits(minute) + separator + TwoDigits(second);
}

QChar DateSeparator(const QLocale &locale) {
  return FirstNonLetter(locale.dateFormat(QLocale::ShortFormat), QLatin1Char('/'));
}

QChar TimeSeparator(const QLocale &locale) {
  return FirstNonLetter(locale.timeFormat(QLocale::ShortFormat), QLatin1Char(':'));
}

}  // namespace vbzipdir
