// report.cpp - error lines of kvzip.
#include "report.h"

#include <cstdio>
#include <string>

namespace kvzip {

std::string TakeText(VBString text) {
  if (text == nullptr) return std::string();
  std::string result(text, VBStringLength(text));
  VBStringFree(text);
  return result;
}

std::string Printable(const std::string &text) {
  std::string result = text;
  for (char &c : result) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) c = '?';
  }
  return result;
}

std::string ArchiveStatus(KVArchive *archive) {
  std::string text = TakeText(KVArchiveGetStatusStringVB(archive));
  std::string detail = TakeText(KVArchiveGetStatusDetailVB(archive));
  return Printable(text + ": " + detail);
}

std::string StorageStatus(KVStorage *storage) {
  std::string text = TakeText(KVStorageGetStatusStringVB(storage));
  std::string detail = TakeText(KVStorageGetStatusDetailVB(storage));
  return Printable(text + ": " + detail);
}

void ReportError(const std::string &what, const std::string &message) {
  std::fprintf(stderr, "kvzip: %s: %s\n", Printable(what).c_str(), message.c_str());
}

void ReportError(const std::string &message) {
  std::fprintf(stderr, "kvzip: %s\n", message.c_str());
}

std::string EntryName(KVEntry *entry) {
  KVStorage *storage = KVEntryGetStorage(entry);
  if (storage == nullptr) return std::string();
  const char *name = KVStorageGetName(storage);
  return name == nullptr ? std::string() : std::string(name);
}

}  // namespace kvzip
