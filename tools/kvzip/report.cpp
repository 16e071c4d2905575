// report.cpp - error lines of kvzip.
#include "report.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kvzip {

// Turns library status texts and names into lines for standard error. TakeText copies a VBString
// by its stored length and frees it, so the caller must not use it again. The status functions
// join text and detail, pass them through Printable and only then add the errno reason.
// ReportError finally swaps in the name set by ShowNameAs, which is kept for the whole process.
std::string TakeText(VBString text) {
  if (text == nullptr) return std::string();
  std::string result(text, PlatVBStringLength(text));
  PlatVBStringFree(text);
  return result;
}

namespace {

// The length of the valid UTF-8 sequence at text[i] (2 to 4 bytes), or 0 when none starts
// there. Overlong forms, surrogates and values past U+10FFFF are not valid.
size_t Utf8Length(const std::string &text, size_t i, uint32_t *codePoint) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length = 0;
  uint32_t value = 0;
  // Lead bytes 0xC0 and 0xC1 could only begin overlong forms, and those above 0xF4 only values
  // past U+10FFFF, so they are refused at once.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Each following byte adds six bits: C3 A9 starts with 3 and becomes 3 * 64 + 41 = 233,
    // U+00E9.
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF)) ||
      (value >= 0xD800 && value <= 0xDFFF))
    return 0;
  *codePoint = value;
  return length;
}

}  // namespace

std::string Printable(const std::string &text) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      result += byte < 32 || byte == 127 ? '?' : text[i];
      ++i;
      continue;
    }
    uint32_t codePoint = 0;
    const size_t length = Utf8Length(text, i, &codePoint);
    // Only one byte is given up, so a valid sequence starting right after a bad byte is still
    // kept.
    if (length == 0) {
      result += '?';
      ++i;
    } else {
      // Code points from U+0080 to U+009F are controls although their two bytes are valid UTF-8.
      if (codePoint <= 0x9F)
        result += '?';
      else
        result.append(text, i, length);
      i += length;
    }
  }
  return result;
}

std::string WithErrnoText(const std::string &text) {
  static const std::string kMark = "errno = ";
  std::string result;
  size_t from = 0;
  for (;;) {
    // For "errno = 2: x" the mark starts at 0 and the digits end at 9; the text up to there is
    // copied, the reason added, and the search goes on at ": x". At most six digits are read,
    // which keeps the number within an int.
    const size_t at = text.find(kMark, from);
    if (at == std::string::npos) break;
    size_t end = at + kMark.size();
    while (end < text.size() && text[end] >= '0' && text[end] <= '9' && end - at < kMark.size() + 6) ++end;
    result.append(text, from, end - from);
    if (end > at + kMark.size()) {
      const int number = std::atoi(text.c_str() + at + kMark.size());
      result += " (" + std::string(std::strerror(number)) + ")";
    }
    from = end;
  }
  result.append(text, from, std::string::npos);
  return result;
}

std::string ArchiveStatus(KVArchive *archive) {
  std::string text = TakeText(KVArchiveGetStatusStringVB(archive));
  std::string detail = TakeText(KVArchiveGetStatusDetailVB(archive));
  return WithErrnoText(Printable(text + ": " + detail));
}

std::string StorageStatus(KVStorage *storage) {
  std::string text = TakeText(KVStorageGetStatusStringVB(storage));
  std::string detail = TakeText(KVStorageGetStatusDetailVB(storage));
  return WithErrnoText(Printable(text + ": " + detail));
}

namespace {

std::string shownFrom, shownAs;

std::string Shown(std::string text) {
  // An empty name is found at every position, so it means that no replacement is set.
  if (shownFrom.empty()) return text;
  // The search resumes after the inserted text, so a replacement that contains the name itself
  // does not loop forever.
  for (size_t at = text.find(shownFrom); at != std::string::npos; at = text.find(shownFrom, at + shownAs.size()))
    text.replace(at, shownFrom.size(), shownAs);
  return text;
}

}  // namespace

void ShowNameAs(const std::string &name, const std::string &shown) {
  shownFrom = name;
  shownAs = shown;
}

void ReportError(const std::string &what, const std::string &message) {
  std::fprintf(stderr, "kvzip: %s: %s\n", Shown(Printable(what)).c_str(), Shown(message).c_str());
}

void ReportError(const std::string &message) {
  std::fprintf(stderr, "kvzip: %s\n", Shown(message).c_str());
}

std::string EntryName(KVEntry *entry) {
  KVStorage *storage = KVEntryGetStorage(entry);
  if (storage == nullptr) return std::string();
  const char *name = KVStorageGetName(storage);
  return name == nullptr ? std::string() : std::string(name);
}

}  // namespace kvzip
