// pk_archive.cpp - KVPkArchive: ZIP records around the members, the directory and its end.
#include "archive/pk_archive.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "archive/archive_journal.h"
#include "archive/entry.h"
#include "archive/entry_list.h"
#include "archive/zip_format.h"
#include "engines/encrypting_engine.h"
#include "engines/engine.h"
#include "storage/allocation.h"
#include "storage/file_storage.h"
#include "storage/host_files.h"
#include "storage/monitor.h"
#include "storage/name.h"
#include "storage/storage.h"
#include "kits/tool_kit.h"

namespace {

constexpr int16_t kPkVersion = 32;
constexpr uint32_t kZipDataDescriptorSignature = 0x08074B50;
constexpr uint64_t kLargest63 = INT64_MAX;

// Writes `count` zero bytes (the room reserved for a local header).
void WriteZeros(KVStorage *storage, int32_t count) {
  static const uint8_t zeros[512] = {};
  while (count > 0) {
    int32_t chunk = std::min<int32_t>(count, sizeof zeros);
    if (storage->WriteBuffer(zeros, chunk) < chunk) return;
    count -= chunk;
  }
}

// Reads exactly `count` bytes at the current position; false when fewer arrive.
bool ReadExactly(KVStorage *storage, void *data, int32_t count) {
  return storage->ReadBuffer(data, count) == count;
}

// True when the four bytes at `position` are one of the signatures that may start a
// directory (a record, or the end of an empty one).
bool DirectoryStartsAt(KVStorage *storage, int64_t position, bool empty) {
  if (position < 0) return false;
  if (storage->GetSize() >= 0 && position > storage->GetSize() - 4) return false;
  if (storage->SeekStaged(position) < 0) return false;
  uint8_t bytes[4];
  if (!ReadExactly(storage, bytes, 4)) return false;
  const uint32_t signature = KVZipGet32(bytes);
  if (signature == kZipCentralRecordSignature) return true;
  return empty && (signature == kZipEndRecordSignature || signature == kZip64EndRecordSignature);
}

// Where a directory record puts its member and how large the member is. Zip64 placeholders
// take their values from the Zip64 extra field; without one a placeholder is the value
// itself (as Info-ZIP and Python's zipfile read it). The offset moves by the bytes prepended
// to the archive. `fault` (null when the record reads) says why the record does not tell
// where its member is: a Zip64 field too short for the placeholders, or a value that no
// 64-bit signed position holds.
struct RecordedPlace {
  int64_t compressedSize = 0;
  int64_t uncompressedSize = 0;
  int64_t offset = 0;
  const char *fault = nullptr;
};

RecordedPlace PlaceOfRecord(const KVZipCentralRecord &record, const uint8_t *extra, int64_t prependedBytes) {
  uint64_t compressedSize = record.compressedSize;
  uint64_t uncompressedSize = record.uncompressedSize;
  uint64_t offset = record.localHeaderOffset;
  RecordedPlace place;
  if (record.compressedSize == kZip64Placeholder32 || record.uncompressedSize == kZip64Placeholder32 ||
      record.localHeaderOffset == kZip64Placeholder32) {
    KVZip64Values values;
    int32_t fieldSize = 0;
    if (KVZipReadZip64Extra(extra, record.extraLength, record, &values)) {
      if (record.uncompressedSize == kZip64Placeholder32) uncompressedSize = values.uncompressedSize;
      if (record.compressedSize == kZip64Placeholder32) compressedSize = values.compressedSize;
      if (record.localHeaderOffset == kZip64Placeholder32) offset = values.localHeaderOffset;
    } else if (KVZipFindExtra(extra, record.extraLength, kZip64ExtraId, &fieldSize) != nullptr) {
      place.fault = "a Zip64 field too short for its placeholders";
      return place;
    }
  }
  // prependedBytes is the length of a stub inside the file, so never negative.
  if (compressedSize > kLargest63 || uncompressedSize > kLargest63 ||
      offset > kLargest63 - static_cast<uint64_t>(prependedBytes)) {
    place.fault = "a Zip64 value of 2^63 or more";
    return place;
  }
  place.compressedSize = static_cast<int64_t>(compressedSize);
  place.uncompressedSize = static_cast<int64_t>(uncompressedSize);
  place.offset = static_cast<int64_t>(offset) + prependedBytes;
  return place;
}

// Why the Zip64 field of a local header whose size fields hold placeholders (and that has no
// data descriptor) is at odds with the directory record, or null when it is not. The
// directory record's sizes are the ones read; a local header that gives others describes a
// member that a reader going by the local headers would take for another, so the member is
// refused. A local header without a Zip64 field says nothing of its sizes.
const char *LocalZip64Disagrees(const KVEntry *entry, const KVZipLocalHeader &header, const std::string &extra) {
  const auto *bytes = reinterpret_cast<const uint8_t *>(extra.data());
  const int32_t length = static_cast<int32_t>(extra.size());
  KVZip64Values values;
  if (!KVZipReadZip64Extra(bytes, length, header, &values)) {
    int32_t fieldSize = 0;
    return KVZipFindExtra(bytes, length, kZip64ExtraId, &fieldSize) != nullptr ? "its local header's Zip64 field is too short"
                                                                            : nullptr;
  }
  const KVStorage *member = entry->GetStorage();
  if (values.compressedSize != static_cast<uint64_t>(entry->GetCompressedSize()) ||
      (member != nullptr && values.uncompressedSize != static_cast<uint64_t>(member->GetSize())))
    return "its local header's Zip64 sizes differ from its directory record's";
  return nullptr;
}

// The last write of a member made here in seconds since 1970 UTC: as its file's Open found
// it, else its time stamp (local wall-clock time) moved by the zone bias of its own date.
int64_t CreatedUtcTime(const KVStorage *member) {
  if (int64_t seconds = 0; member->GetUtcModified(&seconds)) return seconds;
  const int64_t wallClock = static_cast<int64_t>(static_cast<uint32_t>(member->TimeDate().GetUnixTime()));
  return wallClock + static_cast<int64_t>(kvHostFiles.zoneBiasAt(wallClock)) * 60;
}

// The Unix mode a member made here carries: its file's st_mode, else a regular file (or a
// folder) with the permission the read-only flag allows. A member with the directory
// attribute is a folder whatever file its data came from, so the type bits never contradict
// the attribute byte.
uint32_t CreatedUnixMode(const KVStorage *member) {
  const bool folder = member->Attributes().Get(KVAttributes::kDirectory);
  const uint32_t mode = member->GetUnixMode();
  if (mode != 0 && folder) return kZipModeFolder | (mode & 07777);
  if (mode != 0) return mode;
  if (folder) return kZipModeFolder | 0755;
  return kZipModeRegular | (member->Attributes().Get(KVAttributes::kReadOnly) ? 0444 : 0644);
}

// The local header's extra field of a member, after the `zip64Length` bytes of its Zip64
// field or the room for one: a member made here gets the extended timestamp; a copy keeps
// the fields its local header had, without their Zip64 field (its header gets the one its
// sizes need now). Kept fields that would pass 32767 bytes in all are left out.
// The fields a member made here gets: the extended timestamp, and the AES field of a member
// its compressor encrypts with AES.
std::string CreatedExtra(const KVEntry *entry) {
  std::string extra;
  if (entry->GetStorage() != nullptr) extra = KVZipExtendedTimeField(CreatedUtcTime(entry->GetStorage()));
  if (auto *encrypting = dynamic_cast<const KVEncryptingCompressor *>(entry->GetCompressor()))
    extra += encrypting->AesExtraField();
  return extra;
}

std::string LocalExtra(const KVEntry *entry, int32_t zip64Length) {
  const KVEntry::FormatRecord &record = entry->GetFormatRecord();
  if (record.madeBy < 0) return CreatedExtra(entry);
  if (!record.localExtraKnown) return std::string();
  std::string extra = KVZipWithoutZip64(record.localExtra);
  if (extra.size() + static_cast<size_t>(zip64Length) > static_cast<size_t>(kZipMaxFieldLength)) extra.clear();
  return extra;
}

// The directory record's extra field after its Zip64 field, by the same rule.
std::string CentralExtra(const KVEntry *entry, int32_t zip64Length) {
  const KVEntry::FormatRecord &record = entry->GetFormatRecord();
  if (record.madeBy < 0) return CreatedExtra(entry);
  std::string extra = KVZipWithoutZip64(record.centralExtra);
  if (extra.size() + static_cast<size_t>(zip64Length) > static_cast<size_t>(kZipMaxFieldLength)) extra.clear();
  return extra;
}

// The uncompressed size a member's records carry (0 while unknown).
int64_t RecordedSize(const KVEntry *entry) {
  const KVStorage *member = entry->GetStorage();
  return member != nullptr ? std::max<int64_t>(member->GetSize(), 0) : 0;
}

// Whether a source of size 0 is one that does not tell its size (a pipe such as standard
// input, a device, a socket), rather than an empty file: a disk file's storage object whose
// file is not a regular file or a folder.
bool HidesItsSize(const KVStorage *source) {
  const KVFile *file = dynamic_cast<const KVFile *>(source);
  if (file == nullptr) return false;
  KVHostFileFacts facts;
  const bool examined = file->IsOpen() ? file->Examine(&facts) : KVFile::ExamineName(file->FileSystemName(), &facts);
  return examined && facts.kind == KVHostFileFacts::kOther;
}

// The most a deflate stream of `size` bytes can take: zlib's bound (deflateBound: about
// 0.03% over the input) and the sync flush that ends each chunk of a parallel deflate,
// rounded up generously to 1/1024 of the input and 64 KiB.
int64_t DeflateBound(int64_t size) { return size + size / 1024 + 65536; }

// Whether the local header of `entry` keeps room for the Zip64 field: a copy (its
// compressed size known before it is written) when its sizes need it; a member still to be
// compressed when its source's size is unknown (-1, or 0 from a source that does not tell
// it) or its data may reach 4 GiB.
bool WantsZip64Room(const KVEntry *entry) {
  const KVStorage *member = entry->GetStorage();
  const int64_t size = member != nullptr ? member->GetSize() : -1;
  if (entry->GetCompressedSize() >= 0) return KVZipNeedsZip64(size) || KVZipNeedsZip64(entry->GetCompressedSize());
  if (size < 0 || (size == 0 && HidesItsSize(member))) return true;
  return KVZipNeedsZip64(DeflateBound(size));
}

// The data descriptor that follows a member's data: its signature, CRC-32 and two sizes of
// 8 bytes each when the local header has the Zip64 field, of 4 bytes otherwise.
int32_t DescriptorLength(bool zip64) { return zip64 ? 24 : 16; }

// The UTF-8 bit a member made here adds to its local header: from its name and comment as
// they are when the member is written (a copy keeps the bit it had).
uint16_t CreatedUtf8Flag(const KVEntry *entry, const char *name) {
  if (entry->GetFormatRecord().madeBy >= 0) return 0;
  return KVZipWantsUtf8Flag(name, entry->GetComment()) ? kZipFlagUtf8 : 0;
}

// The UTF-8 bit of a directory record of a member made here: the one its local header got,
// so that the two headers agree (a comment changed since lives only in the directory and
// does not change the bit). An entry made for a member that this library did not write,
// whose header is not known, gets the bit from the name alone, the part of the rule the
// local header holds.
uint16_t CreatedCentralUtf8Flag(const KVEntry *entry, const char *name) {
  const KVEntry::FormatRecord &record = entry->GetFormatRecord();
  if (record.madeBy >= 0) return 0;
  if (record.createdUtf8 >= 0) return record.createdUtf8 != 0 ? kZipFlagUtf8 : 0;
  return KVZipWantsUtf8Flag(name, nullptr) ? kZipFlagUtf8 : 0;
}

}  // namespace

std::unique_ptr<KVPkArchive> KVPkArchive::NewOnFile(const char *fileName) {
  std::unique_ptr<KVPkArchive> archive = KVMakeOwned<KVPkArchive>(fileName);
  if (archive != nullptr && archive->storage == nullptr) return nullptr;
  return archive;
}

std::unique_ptr<KVPkArchive> KVPkArchive::NewOnStorage(KVStorage *client) {
  return KVMakeOwned<KVPkArchive>(client);
}

std::unique_ptr<KVArchive> KVPkArchive::NewReader(KVStorage *client) const { return NewOnStorage(client); }

KVMemberFacts KVPkArchive::DecoderMemberFacts(const KVEntry *entry, int64_t declared) const {
  KVMemberFacts facts;
  const bool endMarker = entry->GetFormatMethod() == kZipMethodLzma && entry->GetFormatFlags() >= 0 &&
                         (entry->GetFormatFlags() & kZipFlagLzmaEndMarker) != 0;
  facts.size = endMarker ? -1 : declared;
  facts.method = static_cast<uint16_t>(std::max(entry->GetFormatMethod(), 0));
  facts.flags = localFlags;
  facts.crc = ~entry->GetCrc32();
  facts.dosTime = localTime;
  facts.extra = localExtra;
  return facts;
}

bool KVPkArchive::IsSymbolicLink(const KVEntry *entry) const {
  return (KVZipUnixMode(entry) & kZipModeTypeMask) == kZipModeLink;
}

KVPkArchive::KVPkArchive(const char *fileName)
    : KVArchive(std::unique_ptr<KVStorage>(KVMakeOwned<KVFile>(fileName != nullptr ? fileName : "")),
                kPkVersion) {}

KVPkArchive::KVPkArchive(KVStorage *client) : KVArchive(client, kPkVersion) {}

KVPkArchive::~KVPkArchive() = default;

const char *KVPkArchive::LocalName(const KVEntry *entry) const {
  const KVStorage *member = entry->GetStorage();
  if (member == nullptr) return "";
  const char *name = member->GetName();
  if (StripOnInsert()) name = KVName::PathStripped(name);
  return KVZipRecordName(name);
}

int32_t KVPkArchive::TakeOverStorageError() {
  if (storage->GetStatusCode() < 0) return TakeOver(storage->GetStatus());
  return status.GetStatusCode();
}

// ---- Writing ----

int32_t KVPkArchive::BeginMember(KVEntry *entry) {
  // Room for the header, filled in by EndMember once the sizes and CRC are known. Zeros are
  // written rather than sought over, which works on every kind of storage.
  memberZip64Room = WantsZip64Room(entry);
  const int32_t roomLength = memberZip64Room ? kZip64LocalFieldLength : 0;
  const int32_t nameLength = static_cast<int32_t>(std::strlen(LocalName(entry)));
  const int32_t extraLength = roomLength + static_cast<int32_t>(LocalExtra(entry, roomLength).size());
  WriteZeros(storage, kZipLocalHeaderSize + std::min(nameLength, kZipMaxFieldLength) + extraLength);
  // The engine's closing Commit leaves the member in a disk file's staging area: members
  // gather into large writes, and EndMember patches the header there. Sync and Close at the
  // end of the operation send what is left and report a failure.
  if (KVFile *file = dynamic_cast<KVFile *>(storage)) file->HoldStagedAtCommit(true);
  return storage->GetStatusCode();
}

int32_t KVPkArchive::EndMember(KVEntry *entry) {
  KVFile *file = dynamic_cast<KVFile *>(storage);
  const char *name = LocalName(entry);
  const int32_t nameLength = std::min(static_cast<int32_t>(std::strlen(name)), kZipMaxFieldLength);
  const int64_t position = entry->GetCompressedPosition();
  const int64_t end = storage->Tell();
  const int32_t roomLength = memberZip64Room ? kZip64LocalFieldLength : 0;
  const std::string extra = LocalExtra(entry, roomLength);
  const int32_t extraLength = roomLength + static_cast<int32_t>(extra.size());
  const int64_t dataLength = end - nameLength - extraLength - position - kZipLocalHeaderSize;
  entry->SetCompressedSize(dataLength);
  const int64_t size = RecordedSize(entry);
  const bool zip64 = KVZipNeedsZip64(size) || KVZipNeedsZip64(dataLength);
  if (zip64 && !memberZip64Room) {
    // Its source grew past 4 GiB while it was read: the header written before has no room
    // for the sizes, and an archive that says less than the truth is never made.
    if (file != nullptr) file->HoldStagedAtCommit(false);
    return status.SetError(KV_WRITE_ERROR, "No room for Zip64 sizes in the local header of a member that grew past 4 GiB: %s",
                           name);
  }

  const KVZipMethodInfo info = KVZipDescribeEntry(entry);
  const KVStorage *member = entry->GetStorage();
  KVZipLocalHeader header;
  const uint16_t utf8 = CreatedUtf8Flag(entry, name);
  header.flags = static_cast<uint16_t>(info.localFlags | utf8);
  if (entry->GetFormatRecord().madeBy < 0) entry->GetFormatRecord().createdUtf8 = utf8 != 0 ? 1 : 0;
  header.method = info.method;
  if (member != nullptr) {
    header.time = member->TimeDate().PackedTime();
    header.date = member->TimeDate().PackedDate();
  }
  header.crc = info.noCrc ? 0 : ~entry->GetCrc32();
  // A local Zip64 field holds both sizes, and the header both placeholders.
  header.uncompressedSize = zip64 ? kZip64Placeholder32 : KVZipField32(size);
  header.compressedSize = zip64 ? kZip64Placeholder32 : KVZipField32(dataLength);
  header.versionNeeded = info.versionNeeded;
  if (zip64) header.versionNeeded = std::max(header.versionNeeded, kZipVersionZip64);
  header.nameLength = static_cast<uint16_t>(nameLength);
  header.extraLength = static_cast<uint16_t>(extraLength);
  uint8_t bytes[kZipLocalHeaderSize];
  header.Serialize(bytes);

  // A small member's header has usually not reached the file yet (it waits in the write
  // buffer or in a disk file's staging area): patch it there. Otherwise seek back, write it
  // and return to the member's end.
  const int32_t headerLength = kZipLocalHeaderSize + nameLength + extraLength;
  std::string written(reinterpret_cast<const char *>(bytes), kZipLocalHeaderSize);
  written.append(name, static_cast<size_t>(nameLength));
  if (zip64)
    written += KVZipLocalZip64Field(size, dataLength);
  else if (memberZip64Room)
    written += KVZipZip64Room();
  written += extra;
  if (!storage->PatchWritten(position, written.data(), headerLength)) {
    storage->SeekStaged(position);
    storage->WriteBuffer(written.data(), headerLength);
    storage->SeekStaged(end);
  }

  // A member copied from an archive where a data descriptor followed its data keeps one, so
  // that the flags describe it truly (an encrypted member's password check depends on it).
  if (header.flags & kZipFlagDataDescriptor) {
    uint8_t descriptor[24];
    KVZipPut32(descriptor, kZipDataDescriptorSignature);
    KVZipPut32(descriptor + 4, header.crc);
    if (zip64) {
      KVZipPut64(descriptor + 8, static_cast<uint64_t>(dataLength));
      KVZipPut64(descriptor + 16, static_cast<uint64_t>(size));
    } else {
      KVZipPut32(descriptor + 8, header.compressedSize);
      KVZipPut32(descriptor + 12, header.uncompressedSize);
    }
    storage->WriteBuffer(descriptor, DescriptorLength(zip64));
  }
  if (entry->GetFormatMethod() >= 0)
    entry->SetFormatInfo(header.method, header.flags | (entry->GetFormatFlags() & ~0xFFFF));
  if (file != nullptr) file->HoldStagedAtCommit(false);
  return storage->GetStatusCode();
}

int32_t KVPkArchive::BeginDirectory() {
  directoryStart = storage->Tell();
  return 0;
}

int32_t KVPkArchive::WriteDirectoryRecord(KVEntry *entry) {
  const KVStorage *member = entry->GetStorage();
  if (member == nullptr)
    return status.SetError(KV_CANT_CREATE_STORAGE_OBJECT, "No storage object for directory record in ZIP file %s",
                           storage->GetName());
  const char *name = KVZipRecordName(member->GetName());
  const char *text = entry->GetComment();
  int32_t nameLength = static_cast<int32_t>(std::strlen(name));
  int32_t commentLength = text != nullptr ? static_cast<int32_t>(std::strlen(text)) : 0;
  if (nameLength > kZipMaxFieldLength || commentLength > kZipMaxFieldLength) {
    // Longer fields would make a directory that no reader takes; they are cut, and the
    // operation says so.
    if (status.GetStatusCode() >= 0)
      status.SetError(KV_ILLEGAL_PARAMETER, "Name or comment of %.40s cut to 32767 bytes in ZIP file %s", name,
                      storage->GetName());
    nameLength = std::min(nameLength, kZipMaxFieldLength);
    commentLength = std::min(commentLength, kZipMaxFieldLength);
  }

  const KVZipMethodInfo info = KVZipDescribeEntry(entry);
  const KVEntry::FormatRecord &kept = entry->GetFormatRecord();
  KVZipCentralRecord record;
  record.versionNeeded = info.versionNeeded;
  // The Zip64 field, first, holds what does not fit the record's 32-bit fields.
  std::string extra = KVZipCentralZip64Field(RecordedSize(entry), std::max<int64_t>(entry->GetCompressedSize(), 0),
                                             std::max<int64_t>(entry->GetCompressedPosition(), 0), &record);
  extra += CentralExtra(entry, static_cast<int32_t>(extra.size()));
  const uint8_t attributeByte = KVZipAttributeByte(member->Attributes());
  if (kept.madeBy >= 0) {
    // Read from an archive: said again as it was read. The attribute byte keeps the bits
    // the flags do not hold (0x08, 0x40, 0x80) unless the flags changed since.
    record.versionMadeBy = static_cast<uint16_t>(kept.madeBy);
    KVAttributes keptFlags;
    KVZipSetAttributes(&keptFlags, static_cast<uint8_t>(kept.externalAttributes & 0xFF));
    const uint8_t byte =
        KVZipAttributeByte(keptFlags) == attributeByte ? static_cast<uint8_t>(kept.externalAttributes & 0xFF) : attributeByte;
    record.externalAttributes = (kept.externalAttributes & ~0xFFu) | byte;
    record.internalAttributes = kept.internalAttributes;
  } else {
    record.versionMadeBy = kZipMadeByUnix;
    record.externalAttributes = (CreatedUnixMode(member) << 16) | attributeByte;
  }
  record.flags = static_cast<uint16_t>(info.centralFlags | CreatedCentralUtf8Flag(entry, name));
  record.method = info.method;
  record.time = member->TimeDate().PackedTime();
  record.date = member->TimeDate().PackedDate();
  record.crc = info.noCrc ? 0 : ~entry->GetCrc32();
  record.nameLength = static_cast<uint16_t>(nameLength);
  record.commentLength = static_cast<uint16_t>(commentLength);
  record.extraLength = static_cast<uint16_t>(extra.size());
  uint8_t bytes[kZipCentralRecordSize];
  record.Serialize(bytes);
  storage->WriteBuffer(bytes, kZipCentralRecordSize);
  storage->WriteBuffer(name, nameLength);
  if (!extra.empty()) storage->WriteBuffer(extra.data(), static_cast<int32_t>(extra.size()));
  if (commentLength > 0) storage->WriteBuffer(text, commentLength);
  return storage->GetStatusCode();
}

namespace {

// Whether an archive's end needs the Zip64 end record and locator: more members than the
// end record's 16-bit counts hold (65535 itself being the placeholder), or a directory
// that starts or is as large as 4 GiB.
bool EndNeedsZip64(int64_t members, int64_t directoryOffset, int64_t directorySize) {
  return members >= kZip64Placeholder16 || KVZipNeedsZip64(directoryOffset) || KVZipNeedsZip64(directorySize);
}

}  // namespace

int32_t KVPkArchive::EndDirectory() {
  int32_t commentLength = static_cast<int32_t>(std::strlen(comment.GetName()));
  if (commentLength > kZipMaxFieldLength) {
    if (status.GetStatusCode() >= 0)
      status.SetError(KV_ILLEGAL_PARAMETER, "Archive comment cut to 32767 bytes in ZIP file %s", storage->GetName());
    commentLength = kZipMaxFieldLength;
  }
  const int64_t directoryEnd = storage->Tell();
  const int64_t directorySize = directoryEnd - directoryStart;
  KVZipEndRecord record;
  record.entriesThisDisk = count >= kZip64Placeholder16 ? kZip64Placeholder16 : static_cast<uint16_t>(count);
  record.entriesTotal = record.entriesThisDisk;
  record.directorySize = KVZipField32(directorySize);
  record.directoryOffset = KVZipField32(directoryStart);
  if (EndNeedsZip64(count, directoryStart, directorySize)) {
    // The Zip64 end record and its locator hold the true values, and the end record's
    // placeholders send readers to them.
    KVZip64EndRecord zip64;
    zip64.entriesThisDisk = static_cast<uint64_t>(count);
    zip64.entriesTotal = static_cast<uint64_t>(count);
    zip64.directorySize = static_cast<uint64_t>(directorySize);
    zip64.directoryOffset = static_cast<uint64_t>(directoryStart);
    KVZip64Locator locator;
    locator.endRecordOffset = static_cast<uint64_t>(directoryEnd);
    uint8_t bytes[kZip64EndRecordSize + kZip64LocatorSize];
    zip64.Serialize(bytes);
    locator.Serialize(bytes + kZip64EndRecordSize);
    storage->WriteBuffer(bytes, sizeof bytes);
  }
  record.commentLength = static_cast<uint16_t>(commentLength);
  uint8_t bytes[kZipEndRecordSize];
  record.Serialize(bytes);
  storage->WriteBuffer(bytes, kZipEndRecordSize);
  if (commentLength > 0) storage->WriteBuffer(comment.GetName(), commentLength);
  return storage->GetStatusCode();
}

int64_t KVPkArchive::CopiedArchiveSize(KVEntryList *list) const {
  int64_t offset = 0;
  int64_t directorySize = 0;
  int64_t members = 0;
  for (KVEntry *entry = list->GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (!entry->IsMarked()) continue;
    const KVStorage *member = entry->GetStorage();
    const int64_t name =
        std::min<int64_t>(member != nullptr ? std::strlen(KVZipRecordName(member->GetName())) : 0, kZipMaxFieldLength);
    const int64_t remark = std::min<int64_t>(entry->GetComment() != nullptr ? std::strlen(entry->GetComment()) : 0,
                                             kZipMaxFieldLength);
    const int64_t size = RecordedSize(entry);
    const int64_t data = std::max<int64_t>(entry->GetCompressedSize(), 0);
    const bool zip64 = KVZipNeedsZip64(size) || KVZipNeedsZip64(data);
    const int32_t localZip64 = zip64 ? kZip64LocalFieldLength : 0;
    const int64_t descriptor =
        (KVZipDescribeEntry(entry).localFlags & kZipFlagDataDescriptor) != 0 ? DescriptorLength(zip64) : 0;
    KVZipCentralRecord record;
    const int32_t centralZip64 = static_cast<int32_t>(KVZipCentralZip64Field(size, data, offset, &record).size());
    // A local extra field not read yet is counted at the size of the directory record's.
    const int64_t centralExtra = static_cast<int64_t>(CentralExtra(entry, centralZip64).size());
    const int64_t localExtra =
        entry->GetFormatRecord().localExtraKnown || entry->GetFormatRecord().madeBy < 0
            ? static_cast<int64_t>(LocalExtra(entry, localZip64).size())
            : static_cast<int64_t>(CentralExtra(entry, localZip64).size());
    offset += kZipLocalHeaderSize + name + localZip64 + localExtra + data + descriptor;
    directorySize += kZipCentralRecordSize + name + centralZip64 + centralExtra + remark;
    ++members;
  }
  int64_t total = offset + directorySize;
  if (EndNeedsZip64(members, offset, directorySize)) total += kZip64EndRecordSize + kZip64LocatorSize;
  return total + kZipEndRecordSize + std::min<int64_t>(std::strlen(comment.GetName()), kZipMaxFieldLength);
}

int32_t KVPkArchive::WriteObjectData() { return 0; }

int32_t KVPkArchive::ReadObjectData() { return 0; }

// ---- Reading members ----

int32_t KVPkArchive::SkipLocalHeader(KVEntry *entry, const char **reason, bool keepExtra) {
  const int64_t position = storage->Tell();
  uint8_t bytes[kZipLocalHeaderSize];
  if (!ReadExactly(storage, bytes, kZipLocalHeaderSize)) {
    *reason = "its local header is missing or cut short";
    return KV_INVALID_ARCHIVE;
  }
  if (KVZipGet32(bytes) != kZipLocalHeaderSignature) {
    *reason = "no local header stands at its offset";
    return KV_INVALID_ARCHIVE;
  }
  KVZipLocalHeader header;
  header.Parse(bytes);
  if (header.nameLength > kZipMaxFieldLength || header.extraLength > kZipMaxFieldLength) {
    *reason = "its local header has a name or extra field of 32768 bytes or more";
    return KV_INVALID_ARCHIVE;
  }
  const int64_t data = position + kZipLocalHeaderSize + header.nameLength + header.extraLength;
  const int64_t size = storage->GetSize();
  if (size >= 0 && std::max<int64_t>(entry->GetCompressedSize(), 0) > size - data) {
    *reason = "its data runs past the end of the archive";
    return KV_INVALID_ARCHIVE;
  }
  // The extra field is read for a copy, whose local header is written again with the field
  // it had, and for the sizes of a Zip64 field. Those stand for the sizes only without a
  // data descriptor (with one, the header's sizes are zeros or whatever the writer left).
  const bool zip64Sizes = (header.flags & kZipFlagDataDescriptor) == 0 &&
                          (header.compressedSize == kZip64Placeholder32 || header.uncompressedSize == kZip64Placeholder32);
  // An encrypted member's decoder needs the AES field and the check byte's source.
  const bool encrypted = (header.flags & kZipFlagEncrypted) != 0;
  localFlags = header.flags;
  localTime = header.time;
  localExtra.clear();
  if (keepExtra || zip64Sizes || encrypted) {
    std::string extra(header.extraLength, '\0');
    SeekToRead(storage, position + kZipLocalHeaderSize + header.nameLength);
    if (header.extraLength > 0 && !ReadExactly(storage, extra.data(), header.extraLength)) {
      *reason = "its local header is missing or cut short";
      return KV_INVALID_ARCHIVE;
    }
    if (zip64Sizes) {
      if (const char *why = LocalZip64Disagrees(entry, header, extra); why != nullptr) {
        *reason = why;
        return KV_INVALID_ARCHIVE;
      }
    }
    if (encrypted) localExtra = extra;
    if (keepExtra) {
      KVEntry::FormatRecord &record = entry->GetFormatRecord();
      record.localExtra = std::move(extra);
      record.localExtraKnown = true;
    }
  }
  SeekToRead(storage, data);
  return 0;
}

int32_t KVPkArchive::BeginExtraction(KVEntry *entry) {
  const char *reason = nullptr;
  KVStorage *member = entry->GetStorage();
  if (entry->GetFormatFlags() >= 0 && (entry->GetFormatFlags() & kZipFormatNameHadNul) != 0) {
    if (member != nullptr)
      member->ReportError(KV_INVALID_ARCHIVE, "Not extracted, its name held a NUL byte: %s", member->GetName());
    return KV_INVALID_ARCHIVE;
  }
  if (SkipLocalHeader(entry, &reason, false) != 0) {
    if (member != nullptr) member->ReportError(KV_INVALID_ARCHIVE, "Not extracted, %s: %s", reason, member->GetName());
    return KV_INVALID_ARCHIVE;
  }
  if (member == nullptr) return 0;
  // What reaches the file system: the name decoded for the host, the Unix permission bits
  // of a member made by Unix, and the UTC time of its extended timestamp.
  std::string hostName = KVZipHostName(entry, StripOnExtract());
  // Control characters are dropped from the name made on disk; one made of nothing else
  // has no name left.
  if (hostName.empty() && member->GetName()[0] != '\0') {
    member->ReportError(KV_INVALID_ARCHIVE, "Not extracted, its name is empty: %s", member->GetName());
    return KV_INVALID_ARCHIVE;
  }
  if (hostName == member->GetName()) hostName.clear();
  member->SetHostName(std::move(hostName));
  const uint32_t mode = KVZipUnixMode(entry);
  member->SetModeToSet(mode != 0, mode & 0777);
  const std::string &extra = entry->GetFormatRecord().centralExtra;
  int64_t seconds = 0;
  const bool known = KVZipExtendedTime(reinterpret_cast<const uint8_t *>(extra.data()),
                                       static_cast<int32_t>(extra.size()), &seconds);
  member->SetUtcToSet(known, seconds);
  return 0;
}

int32_t KVPkArchive::EndExtraction(KVEntry *entry) {
  // A device, FIFO or socket is never made (nor a link outside a disk file): the member
  // became a regular file with its data, and its status says so (a note, code 0, so the
  // extraction still succeeds).
  KVStorage *member = entry->GetStorage();
  const uint32_t type = KVZipUnixMode(entry) & kZipModeTypeMask;
  if (member == nullptr || type == 0 || type == kZipModeRegular || type == kZipModeFolder) return 0;
  const char *what = type == kZipModeLink                                         ? "a symbolic link"
                     : type == kZipModeCharDevice || type == kZipModeBlockDevice ? "a device"
                     : type == kZipModeFifo                                       ? "a FIFO"
                     : type == kZipModeSocket                                     ? "a socket"
                                                                                  : "of no known file type";
  if (member->GetStatusCode() >= 0)
    member->ReportError(KV_SUCCESS, "Extracted as a regular file, its mode is %s: %s", what, member->GetName());
  return 0;
}

int32_t KVPkArchive::BeginCopySource(KVEntry *entry) {
  const char *reason = nullptr;
  if (SkipLocalHeader(entry, &reason, true) == 0) return 0;
  const KVStorage *member = entry->GetStorage();
  return status.SetError(KV_INVALID_ARCHIVE, "Not copied, %s: %s", reason,
                         member != nullptr ? member->GetName() : "");
}

// ---- Reading the directory ----

// The end record is searched in the last 66000 bytes of the file, read at once, from the
// end backwards. Every signature found is a candidate. Those whose 22-byte record and the comment it
// announces fit inside the file come first, highest first: a stray 50 4B 05 06 inside an
// archive comment (whose "comment length" is then whatever bytes follow) rarely fits. Then
// the whole records that do not fit (an archive whose comment was cut short), highest first.
int32_t KVPkArchive::EndRecordCandidates(std::vector<int64_t> *candidates) {
  candidates->clear();
  std::vector<int64_t> unfitting;
  const int64_t size = storage->GetSize();
  if (size >= kZipEndRecordSize && storage->GetStatusCode() >= 0) {
    const int32_t windowLength = static_cast<int32_t>(std::min<int64_t>(size, kZipEndSearchWindow));
    const int64_t windowStart = size - windowLength;
    std::vector<uint8_t> window(static_cast<size_t>(windowLength));
    // Every signature in the window counts (the first whose directory holds together wins),
    // so the whole window is read at once and searched from its end.
    // The search reads the file as it is now; the directory's reads after it are served
    // from what this read took ahead.
    if (storage->Seek(windowStart) >= 0 && ReadExactly(storage, window.data(), windowLength)) {
      for (int64_t p = size - kZipEndRecordSize; p >= windowStart; --p) {
        const uint8_t *at = window.data() + (p - windowStart);
        if (KVZipGet32(at) != kZipEndRecordSignature) continue;
        if (p + kZipEndRecordSize + KVZipGet16(at + 20) > size)
          unfitting.push_back(p);
        else
          candidates->push_back(p);
      }
    }
  }
  candidates->insert(candidates->end(), unfitting.begin(), unfitting.end());
  if (candidates->empty()) {
    if (storage->GetStatusCode() < 0) return TakeOver(storage->GetStatus());
    return status.SetError(KV_INVALID_ARCHIVE, "Can't locate end of central directory in ZIP file %s",
                           storage->GetName());
  }
  return static_cast<int32_t>(candidates->size());
}

int64_t KVPkArchive::FindEndRecord() {
  endRecordOffset = -1;
  std::vector<int64_t> candidates;
  if (EndRecordCandidates(&candidates) < 0) return status.GetStatusCode();
  endRecordOffset = candidates.front();
  return endRecordOffset;
}

int32_t KVPkArchive::ReadEndRecord(bool allowShift) {
  const char *archiveName = storage->GetName();
  storage->SeekStaged(endRecordOffset);
  uint8_t bytes[kZipEndRecordSize];
  if (!ReadExactly(storage, bytes, sizeof bytes)) {
    TakeOverStorageError();
    if (status.GetStatusCode() < 0) return status.GetStatusCode();
    return status.SetError(KV_INVALID_ARCHIVE, "End of central directory cut short in ZIP file %s", archiveName);
  }
  KVZipEndRecord end;
  end.Parse(bytes);
  thisDisk = end.thisDisk;
  directoryDisk = end.directoryDisk;
  entriesThisDisk = end.entriesThisDisk;
  entriesTotal = end.entriesTotal;
  directorySize = end.directorySize;
  expectedRecords = -1;
  if (end.commentLength > kZipMaxFieldLength)
    return status.SetError(KV_INVALID_ARCHIVE, "Archive comment of 32768 bytes or more in ZIP file %s", archiveName);
  // A comment cut short (a truncated copy) is taken as far as it goes.
  std::string text(end.commentLength, '\0');
  text.resize(static_cast<size_t>(std::max(storage->ReadBuffer(text.data(), end.commentLength), 0)));
  if (storage->GetStatusCode() < 0) return TakeOver(storage->GetStatus());
  comment = text.c_str();

  DirectoryPlace place{end.directoryOffset, end.directorySize, endRecordOffset};
  if (ReadZip64EndRecord(end, &place) < 0) return status.GetStatusCode();
  int64_t offset = place.offset;
  const int64_t length = place.length;

  // Bytes prepended to the archive (a self-extractor stub) without adjusting its offsets:
  // the directory then really ends where the end record (or the Zip64 end record) starts.
  prependedBytes = 0;
  const bool empty = length == 0;
  if (allowShift && !DirectoryStartsAt(storage, offset, empty)) {
    const int64_t actual = place.end - length;
    if (actual > offset && DirectoryStartsAt(storage, actual, empty)) {
      prependedBytes = actual - offset;
      offset = actual;
    }
  }
  if (storage->GetStatusCode() < 0) return TakeOver(storage->GetStatus());
  directoryOffset = offset;
  return status.GetStatusCode();
}

namespace {

// True when a field of the end record agrees with the Zip64 end record's value: it holds
// the placeholder, or the value's low bits (a count of more than 65535 members that an old
// writer let wrap, a value cut to 32 bits).
bool EndFieldAgrees(uint32_t field, uint32_t placeholder, uint64_t value) {
  return field == placeholder || field == (value & placeholder);
}

}  // namespace

// A Zip64 locator just before the end record points at the Zip64 end record, whose values
// are the directory's. An archive without a locator keeps the end record's values.
int32_t KVPkArchive::ReadZip64EndRecord(const KVZipEndRecord &end, DirectoryPlace *place) {
  if (endRecordOffset < kZip64LocatorSize) return status.GetStatusCode();
  const char *archiveName = storage->GetName();
  const int64_t locatorOffset = endRecordOffset - kZip64LocatorSize;
  uint8_t locator[kZip64LocatorSize];
  storage->SeekStaged(locatorOffset);
  if (!ReadExactly(storage, locator, kZip64LocatorSize) || KVZipGet32(locator) != kZip64LocatorSignature)
    return status.GetStatusCode();
  // The disk that holds the Zip64 end record, and the number of disks (0 from some writers).
  if (KVZipGet32(locator + 4) != 0 || KVZipGet32(locator + 16) > 1)
    return status.SetError(KV_INVALID_ARCHIVE, "Zip64 locator of ZIP file %s counts more than one disk", archiveName);
  const uint64_t recorded = KVZipGet64(locator + 8);
  // With bytes prepended the recorded offset is off by their number; the record normally
  // stands right before its locator.
  const int64_t candidates[2] = {recorded <= kLargest63 ? static_cast<int64_t>(recorded) : -1,
                                 locatorOffset - kZip64EndRecordSize};
  for (int64_t candidate : candidates) {
    if (candidate < 0 || candidate > locatorOffset - kZip64EndRecordSize) continue;
    uint8_t record[kZip64EndRecordSize];
    storage->SeekStaged(candidate);
    if (!ReadExactly(storage, record, kZip64EndRecordSize) || KVZipGet32(record) != kZip64EndRecordSignature)
      continue;
    KVZip64EndRecord zip64;
    zip64.Parse(record);
    if (zip64.entriesThisDisk > kLargest63 || zip64.entriesTotal > kLargest63 || zip64.directorySize > kLargest63 ||
        zip64.directoryOffset > kLargest63)
      return status.SetError(KV_INVALID_ARCHIVE, "Zip64 end record of ZIP file %s holds a value of 2^63 or more",
                             archiveName);
    const char *disagreement = !EndFieldAgrees(end.entriesTotal, kZip64Placeholder16, zip64.entriesTotal) ||
                                       !EndFieldAgrees(end.entriesThisDisk, kZip64Placeholder16, zip64.entriesThisDisk)
                                   ? "number of records"
                               : !EndFieldAgrees(end.directorySize, kZip64Placeholder32, zip64.directorySize)
                                   ? "directory size"
                               : !EndFieldAgrees(end.directoryOffset, kZip64Placeholder32, zip64.directoryOffset)
                                   ? "directory offset"
                                   : nullptr;
    if (disagreement != nullptr)
      return status.SetError(KV_INVALID_ARCHIVE, "End record and Zip64 end record of ZIP file %s disagree on the %s",
                             archiveName, disagreement);
    entriesThisDisk = static_cast<uint16_t>(std::min<uint64_t>(zip64.entriesThisDisk, kZip64Placeholder16));
    entriesTotal = static_cast<uint16_t>(std::min<uint64_t>(zip64.entriesTotal, kZip64Placeholder16));
    expectedRecords = static_cast<int64_t>(zip64.entriesTotal);
    directorySize = static_cast<int64_t>(zip64.directorySize);
    place->length = directorySize;
    place->offset = static_cast<int64_t>(zip64.directoryOffset);
    place->end = candidate;
    return status.GetStatusCode();
  }
  return status.SetError(KV_INVALID_ARCHIVE, "Zip64 locator of ZIP file %s leads to no Zip64 end record", archiveName);
}

int32_t KVPkArchive::ReadDirectory(KVEntryList *list) {
  Report(list, KV_EVENT_DIRECTORY_READ_BEGIN, nullptr);
  ForgetFormats();
  KVOpenGuard guard(storage);
  if (storage->GetStatusCode() < 0) return TakeOver(storage->GetStatus());
  // While an Append that did not finish has its journal, the archive is read as it was
  // before that Append: its old end is still whole inside the file.
  if (KVFile *file = dynamic_cast<KVFile *>(storage); file != nullptr) {
    const int64_t oldLength = KVArchiveJournal::ReaderLength(file);
    if (oldLength >= 0 && oldLength < storage->GetSize()) storage->SetSize(oldLength);
  }
  std::vector<int64_t> candidates;
  if (EndRecordCandidates(&candidates) < 0) return status.GetStatusCode();
  // The first candidate whose directory holds together is the end record. When none does,
  // the failure reported is that of the first, the one a reader would take.
  const KVStatus before = status;
  KVStatus firstFailure;
  // A directory exactly where its end record says is preferred to one found only by the
  // shift for prepended bytes: a fake empty end record inside the comment would otherwise
  // always "find" its directory, itself, by that shift.
  // Each candidate's records are kept as they are walked (the first candidate is nearly
  // always the true one); a walk that does not hold together takes its entries back.
  KVEntry *const lastBefore = list->GetLastEntry();
  auto dropWalked = [list, lastBefore] {
    while (list->GetLastEntry() != lastBefore) delete list->GetLastEntry();
  };
  for (bool allowShift : {false, true}) {
    for (int64_t candidate : candidates) {
      endRecordOffset = candidate;
      if (ReadEndRecord(allowShift) >= 0 && WalkDirectory(list, true) >= 0) return status.GetStatusCode();
      dropWalked();
      if (allowShift && !firstFailure.IsError()) firstFailure = status;
      TakeOver(before);
      storage->ClearStatus();
    }
  }
  // The first candidate read again, keeping what it holds up to its fault.
  endRecordOffset = candidates.front();
  TakeOver(before);
  storage->ClearStatus();
  if (ReadEndRecord(true) >= 0) WalkDirectory(list, true);
  return status.GetStatusCode() < 0 ? status.GetStatusCode() : TakeOver(firstFailure);
}

// Walks the records from directoryOffset: they must start there, follow one another up to
// an end record and be as many as the end record counts. This is what tells a true end
// record from one that only looks like it (a bit flipped in the offset, a fake record
// inside the comment). With `keep` each record becomes an entry of `list`; without, the
// walk only checks.
int32_t KVPkArchive::WalkDirectory(KVEntryList *list, bool keep) {
  const char *archiveName = storage->GetName();
  const int64_t size = storage->GetSize();
  if (directoryOffset < 0 || (size >= 0 && directoryOffset > size - 4) ||
      storage->SeekStaged(directoryOffset) < 0) {
    storage->ClearStatus();
    return status.SetError(KV_INVALID_ARCHIVE, "No central directory at offset %ld of ZIP file %s",
                           static_cast<long>(directoryOffset), archiveName);
  }
  int64_t records = 0;
  std::vector<uint8_t> variable;
  for (;;) {
    uint8_t bytes[kZipCentralRecordSize];
    // A directory written after its end record ends with the file.
    const bool atFileEnd = records > 0 && size >= 0 && storage->Tell() == size;
    if (!atFileEnd && !ReadExactly(storage, bytes, 4)) {
      if (TakeOverStorageError() < 0) return status.GetStatusCode();
      return status.SetError(KV_INVALID_ARCHIVE, "Central directory of ZIP file %s runs past the end of the file",
                             archiveName);
    }
    const uint32_t signature = atFileEnd ? kZipEndRecordSignature : KVZipGet32(bytes);
    if (signature == kZipEndRecordSignature || signature == kZip64EndRecordSignature ||
        signature == kZip64LocatorSignature)
      return EndWalk(list, records, keep);
    if (signature != kZipCentralRecordSignature) {
      if (records == 0)
        return status.SetError(KV_INVALID_ARCHIVE, "No central directory at offset %ld of ZIP file %s",
                               static_cast<long>(directoryOffset), archiveName);
      return status.SetError(KV_INVALID_ARCHIVE, "Bad record in central directory of ZIP file %s", archiveName);
    }
    ++records;
    KVZipCentralRecord record;
    if (ReadDirectoryRecord(bytes, &record, &variable) < 0) return status.GetStatusCode();
    if (keep && AddRecordEntry(list, record, variable.data()) < 0) return status.GetStatusCode();
  }
}

// The walk has come to an end record after `records` records: they must be as many as it
// counts.
int32_t KVPkArchive::EndWalk(KVEntryList *list, int64_t records, bool keep) {
  // Without a Zip64 count, an old writer's count of more than 65535 members wraps.
  const bool counted = expectedRecords >= 0 ? records == expectedRecords : (records & 0xFFFF) == entriesTotal;
  if (!counted)
    return status.SetError(KV_INVALID_ARCHIVE,
                           "Central directory of ZIP file %s holds %ld records where its end record counts %ld",
                           storage->GetName(), static_cast<long>(records),
                           static_cast<long>(expectedRecords >= 0 ? expectedRecords : entriesTotal));
  if (keep) {
    RememberReadFile();
    Report(list, KV_EVENT_DIRECTORY_READ_END, nullptr);
  }
  return status.GetStatusCode();
}

int32_t KVPkArchive::ReadDirectoryRecord(uint8_t *bytes, KVZipCentralRecord *record, std::vector<uint8_t> *variable) {
  const char *archiveName = storage->GetName();
  if (!ReadExactly(storage, bytes + 4, kZipCentralRecordSize - 4)) {
    TakeOverStorageError();
    if (status.GetStatusCode() < 0) return status.GetStatusCode();
    return status.SetError(KV_INVALID_ARCHIVE, "Directory record cut short in ZIP file %s", archiveName);
  }
  record->Parse(bytes);
  if (record->nameLength > kZipMaxFieldLength || record->extraLength > kZipMaxFieldLength ||
      record->commentLength > kZipMaxFieldLength)
    return status.SetError(KV_INVALID_ARCHIVE,
                           "Directory record with a name, extra field or comment of 32768 bytes or more in ZIP file %s",
                           archiveName);
  const int32_t variableLength = record->nameLength + record->extraLength + record->commentLength;
  variable->resize(static_cast<size_t>(variableLength) + 1);
  if (!ReadExactly(storage, variable->data(), variableLength)) {
    TakeOverStorageError();
    if (status.GetStatusCode() < 0) return status.GetStatusCode();
    return status.SetError(KV_INVALID_ARCHIVE, "Directory record cut short in ZIP file %s", archiveName);
  }
  return 0;
}

int32_t KVPkArchive::AddRecordEntry(KVEntryList *list, const KVZipCentralRecord &record, const uint8_t *variable) {
  const char *archiveName = storage->GetName();
  const uint8_t *name = variable;
  const uint8_t *extra = name + record.nameLength;
  const uint8_t *remark = extra + record.extraLength;
  const RecordedPlace place = PlaceOfRecord(record, extra, prependedBytes);
  if (place.fault != nullptr) {
    const std::string shown(reinterpret_cast<const char *>(name), strnlen(reinterpret_cast<const char *>(name), record.nameLength));
    return status.SetError(KV_INVALID_ARCHIVE, "Directory record of %s has %s in ZIP file %s", shown.c_str(), place.fault,
                           archiveName);
  }

  const KVToolKit &kit = list->GetToolKit();
  const int32_t code = KVZipEngineCode(record.flags, record.method);
  std::unique_ptr<KVDecompressor> decompressor = kit.MakeDecompressor(code);
  std::unique_ptr<KVCompressor> compressor = kit.MakeCompressor(code);
  std::unique_ptr<KVStorage> made = kit.MakeStorage("", KV_STORAGE_FILE);
  if (made == nullptr)
    return status.SetError(KV_CANT_CREATE_STORAGE_OBJECT, "Failure creating storage object in ZIP file %s",
                           archiveName);
  KVStorage *member = made.get();
  KVEntry *entry = list->AddEntry(std::move(made), std::move(compressor), std::move(decompressor));
  if (entry == nullptr)
    return status.SetError(KV_MEMORY_ALLOCATION_FAILURE, "Failure creating entry in ZIP file %s", archiveName);

  member->TimeDate().SetFromPacked(record.date, record.time);
  entry->SetCrc32(~record.crc);
  entry->SetCompressedSize(place.compressedSize);
  member->SetSize(place.uncompressedSize);
  KVZipSetAttributes(&member->Attributes(), static_cast<uint8_t>(record.externalAttributes & 0xFF));
  entry->SetCompressedPosition(place.offset);

  // A NUL inside the name ends the storage name there; the entry remembers it, so that
  // Extract refuses a member whose true name it does not hold.
  std::string text(reinterpret_cast<const char *>(name), record.nameLength);
  const bool hadNul = record.nameLength > 0 && std::memchr(name, 0, record.nameLength) != nullptr;
  member->SetName(text.c_str());
  text.assign(reinterpret_cast<const char *>(remark), record.commentLength);
  entry->SetComment(text.c_str());
  entry->SetFormatInfo(record.method, record.flags | (hadNul ? kZipFormatNameHadNul : 0));
  KVEntry::FormatRecord &kept = entry->GetFormatRecord();
  kept.madeBy = record.versionMadeBy;
  kept.externalAttributes = record.externalAttributes;
  kept.internalAttributes = record.internalAttributes;
  kept.centralExtra.assign(reinterpret_cast<const char *>(extra), record.extraLength);
  std::string unicodeName;
  if (record.extraLength > 0 && !hadNul &&
      KVZipUnicodePath(extra, record.extraLength, reinterpret_cast<const char *>(name), record.nameLength,
                       &unicodeName)) {
    kept.unicode = KVMakeOwned<KVEntry::UnicodePath>(unicodeName, member->GetName());
    if (kept.unicode == nullptr)
      return status.SetError(KV_MEMORY_ALLOCATION_FAILURE, "Failure copying a name in ZIP file %s", archiveName);
  }
  if (!member->Name().IsValid())
    return status.SetError(KV_MEMORY_ALLOCATION_FAILURE, "Failure copying a name in ZIP file %s", archiveName);
  KeepFormat(entry);
  if (storage->GetStatusCode() < 0) return TakeOver(storage->GetStatus());
  return 0;
}
