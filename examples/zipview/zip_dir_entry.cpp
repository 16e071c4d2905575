#include "zip_dir_entry.h"

#include <cstring>

namespace zipview {

namespace {

// What the object's first word points at: the class's own mark, as a class pointer would.
// The library never reads it.
const char kClassMark[] = "KVZipDirEntry";

std::unique_ptr<char[]> CopyText(const std::string &text) {
  std::unique_ptr<char[]> copy(new char[text.size() + 1]);
  std::memcpy(copy.get(), text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

}  // namespace

static_assert(offsetof(KVZipDirEntryDelphi, Entry) == sizeof(void *),
              "the record follows the skipped word at once");

KVZipDirEntry::KVZipDirEntry() : object{} {
  object.ClassPointer = const_cast<char *>(kClassMark);
}

void KVZipDirEntry::SetName(const std::string &text) {
  name = CopyText(text);
  object.Entry.Name = name.get();
}

void KVZipDirEntry::SetComment(const std::string &text) {
  comment = CopyText(text);
  object.Entry.Comment = comment.get();
}

std::string KVZipDirEntry::GetName() const { return name ? std::string(name.get()) : std::string(); }

std::string KVZipDirEntry::GetComment() const {
  return comment ? std::string(comment.get()) : std::string();
}

}  // namespace zipview
