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

EntryObject::EntryObject() : object{} {
  object.ClassPointer = const_cast<char *>(kClassMark);
}

void EntryObject::SetName(const std::string &text) {
  name = CopyText(text);
  object.Entry.Name = name.get();
}

void EntryObject::SetComment(const std::string &text) {
  comment = CopyText(text);
  object.Entry.Comment = comment.get();
}

std::string EntryObject::GetName() const { return name ? std::string(name.get()) : std::string(); }

std::string EntryObject::GetComment() const {
  return comment ? std::string(comment.get()) : std::string();
}

}  // namespace zipview
