// handle_checks.h - status-printing checks for the handles of the C interface, through the
// exported status functions only (as a client sees them):
//   EXPECT_TRUE(kvtest::HandleHasCode(archive, KV_INVALID_ARCHIVE));
// There is one overload per family with status functions: storage, compressor,
// decompressor, entry list and archive (a derived handle converts to its family's).
#ifndef KV_TESTS_SUPPORT_HANDLE_CHECKS_H
#define KV_TESTS_SUPPORT_HANDLE_CHECKS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "kvplatform.h"
#include "kvzip32.h"

namespace kvtest {

namespace handle_detail {

// Copies a returned VB string and frees it ("<null>" for none).
inline std::string Take(VBString text) {
  if (text == nullptr) return "<null>";
  std::string bytes(text, PlatVBStringLength(text));
  PlatVBStringFree(text);
  return bytes;
}

inline ::testing::AssertionResult Verdict(int32_t code, int32_t expected, VBString text, VBString detail) {
  std::string what = Take(text);
  std::string why = Take(detail);
  if (code == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "status " << code << " (" << what << ": " << why << "), expected "
                                       << expected;
}

}  // namespace handle_detail

inline ::testing::AssertionResult HandleHasCode(KVStorage *storage, int32_t expected) {
  if (storage == nullptr) return ::testing::AssertionFailure() << "null storage handle";
  return handle_detail::Verdict(KVStorageGetStatusCode(storage), expected, KVStorageGetStatusStringVB(storage),
                                KVStorageGetStatusDetailVB(storage));
}
inline ::testing::AssertionResult HandleHasCode(KVCompressor *compressor, int32_t expected) {
  if (compressor == nullptr) return ::testing::AssertionFailure() << "null compressor handle";
  return handle_detail::Verdict(KVCompressorGetStatusCode(compressor), expected,
                                KVCompressorGetStatusStringVB(compressor), KVCompressorGetStatusDetailVB(compressor));
}
inline ::testing::AssertionResult HandleHasCode(KVDecompressor *decompressor, int32_t expected) {
  if (decompressor == nullptr) return ::testing::AssertionFailure() << "null decompressor handle";
  return handle_detail::Verdict(KVDecompressorGetStatusCode(decompressor), expected,
                                KVDecompressorGetStatusStringVB(decompressor),
                                KVDecompressorGetStatusDetailVB(decompressor));
}
inline ::testing::AssertionResult HandleHasCode(KVEntryList *list, int32_t expected) {
  if (list == nullptr) return ::testing::AssertionFailure() << "null entry list handle";
  return handle_detail::Verdict(KVEntryListGetStatusCode(list), expected, KVEntryListGetStatusStringVB(list),
                                KVEntryListGetStatusDetailVB(list));
}
inline ::testing::AssertionResult HandleHasCode(KVArchive *archive, int32_t expected) {
  if (archive == nullptr) return ::testing::AssertionFailure() << "null archive handle";
  return handle_detail::Verdict(KVArchiveGetStatusCode(archive), expected, KVArchiveGetStatusStringVB(archive),
                                KVArchiveGetStatusDetailVB(archive));
}

}  // namespace kvtest

#endif  // KV_TESTS_SUPPORT_HANDLE_CHECKS_H
