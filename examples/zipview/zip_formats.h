// zip_formats.h - how zipview shows the fields of an entry record.
#ifndef ZIPVIEW_ZIP_FORMATS_H
#define ZIPVIEW_ZIP_FORMATS_H

#include <QString>
#include <cstdint>
#include <string>

namespace zipview {

// Month and day right-aligned in two characters padded with blanks, the year in four, joined
// by "/": (3, 7, 1997) gives " 3/ 7/1997".
std::string FormatDate(int32_t month, int32_t day, int32_t year);
// Hour, minute and second with a leading "0" when they have one digit: "09:05:00".
std::string FormatTime(int32_t hour, int32_t minute, int32_t second);
// The CRC a ZIP file carries, from the record's not-inverted register: the complement, as
// exactly eight upper-case hexadecimal digits ("0000ABCD").
std::string FormatCrc(uint32_t crcRegister);

// Text shown for bytes kept in a record (names, comments): UTF-8 when the bytes are valid
// UTF-8, otherwise one character per byte, so that every byte string shows as some text.
// TextToBytes turns an edited text back into bytes; a text that still reads as `current`
// shows keeps those very bytes, so showing a record never rewrites what it holds.
QString BytesToText(const std::string &bytes);
std::string TextToBytes(const QString &text, const std::string &current);
}  // namespace zipview

#endif
