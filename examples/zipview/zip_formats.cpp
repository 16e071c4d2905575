/*
 * Turns the values of an entry record into text to show, and edited text back into bytes. Nothing
 * is kept between calls; the last two functions work as a pair, TextToBytes calling BytesToText to
 * tell whether a text was changed.
 */
#include "zip_formats.h"

#include <QStringDecoder>
#include <cstdio>

namespace zipview {

std::string FormatDate(int32_t month, int32_t day, int32_t year) {
  char text[40];
  std::snprintf(text, sizeof text, "%2d/%2d/%4d", static_cast<int>(month), static_cast<int>(day),
                static_cast<int>(year));
  return text;
}

std::string FormatTime(int32_t hour, int32_t minute, int32_t second) {
  char text[40];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(hour),
                static_cast<int>(minute), static_cast<int>(second));
  return text;
}

std::string FormatCrc(uint32_t crcRegister) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(~crcRegister));
  return text;
}

QString BytesToText(const std::string &bytes) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  if (!utf8.hasError())
    return text;
  return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string TextToBytes(const QString &text, const std::string &current) {
  // Without this test the byte 0x82, shown as U+0082 by the Latin-1 fallback, would come back as
  // the two UTF-8 bytes C2 82.
  if (text == BytesToText(current))
    return current;
  const QByteArray utf8 = text.toUtf8();
  return std::string(utf8.constData(), static_cast<size_t>(utf8.size()));
}

}  // namespace zipview
