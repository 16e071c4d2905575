// Generator of broken and malicious ZIP archives.
//
// Everything here is plain C++ and zlib: no library header is included, so the same cases
// feed the hostile tests (tests/archive/hostile_test.cpp and others) and the seed corpus of the fuzz
// target (fuzz/). A case is a byte string plus what a careful reader must do with it:
// whether the directory reads, whether extraction must fail, which members must come out
// byte for byte and which names must never reach the disk.
//
// The archives are written with the builder of zip_builder.h, whose names this namespace
// takes over.
#ifndef KV_TESTS_SUPPORT_HOSTILE_ARCHIVES_H
#define KV_TESTS_SUPPORT_HOSTILE_ARCHIVES_H

#include "zip_builder.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kvhostile {

using kvzipbuild::Bytes;
using kvzipbuild::Built;
using kvzipbuild::BuildZip;
using kvzipbuild::Crc32;
using kvzipbuild::Deflated;
using kvzipbuild::DosDate;
using kvzipbuild::DosTime;
using kvzipbuild::Layout;
using kvzipbuild::Member;
using kvzipbuild::Poke16;
using kvzipbuild::Poke32;
using kvzipbuild::Put16;
using kvzipbuild::Put32;
using kvzipbuild::Put64;
using kvzipbuild::RawDeflate;
using kvzipbuild::RawDeflateZeros;
using kvzipbuild::Stored;

// What a reader must do with a case.
enum class ReadExpect {
  kOk,       // ReadDirectory succeeds
  kInvalid,  // ReadDirectory fails with KV_INVALID_ARCHIVE
  kFails,    // ReadDirectory fails with some error code
  kAny,      // either way, so long as it returns a status and stays within bounds
};
enum class ExtractExpect {
  kOk,      // Extract succeeds and returns the number of members
  kFails,   // Extract returns an error code
  kCrc,     // Extract returns KV_CRC_ERROR
  kEngine,  // Extract returns KV_CANT_CREATE_ENGINE (a member with no decompressor)
  kAny,     // either way
};

struct HostileCase {
  std::string id;  // short name; also usable as a file name
  Bytes bytes;     // the archive, or empty with `make` set for the costly ones
  ReadExpect read = ReadExpect::kAny;
  ExtractExpect extract = ExtractExpect::kAny;
  int entries = -1;  // entries ReadDirectory must list when it succeeds; -1: any
  // Members that must be extracted byte for byte (path relative to the target folder).
  std::vector<std::pair<std::string, Bytes>> mustExtract;
  // Paths relative to the target folder that must not exist afterwards (refused members).
  std::vector<std::string> mustNotExist;
  // Largest size any extracted file may have (declared sizes bound what is written).
  long long maxFileSize = 1 << 20;
  // Of these paths (relative to the target folder) at most one may exist afterwards.
  std::vector<std::string> atMostOneOf = {};
  // Read the directory only (extracting would only make many empty files).
  bool readOnly = false;
  // Makes the bytes on demand (big cases), when set.
  std::function<Bytes()> make = nullptr;
  // Every member not in mustExtract must be refused: its storage object gets an error
  // status with a detail, and no file is written for it.
  bool refuseOthers = false;

  Bytes Archive() const { return make ? make() : bytes; }
};

// The member content that must come out right beside every hostile one.
extern const Bytes kGoodData;

// The well-formed archive whose truncations make up the truncation cases: two members, a
// member comment and an archive comment, so that every record kind has bytes to cut.
Built TruncationBase();

// The named cases. `outsideAbs` is an absolute folder outside the extraction target
// (without a trailing slash); absolute member names point into it, so a test can look there.
// `deepName` is an absolute file name that a deep ../ chain aims at.
std::vector<HostileCase> MakeHostileCases(const std::string &outsideAbs, const std::string &deepName);

// Every prefix of the truncation base: each record kind is cut at every byte.
std::vector<Bytes> MakeTruncations();

// The directory of the truncation base cut at every byte and followed by the end record
// (offsets left alone): directory records that run into the end record.
std::vector<Bytes> MakeDirectoryCuts();

}  // namespace kvhostile

#endif  // KV_TESTS_SUPPORT_HOSTILE_ARCHIVES_H
