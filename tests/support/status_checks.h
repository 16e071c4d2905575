// status_checks.h - status-printing checks for the library's own objects: storage objects,
// engines, entry lists and archives (anything with GetStatus()), and a bare KVStatus.
//   EXPECT_TRUE(kvtest::HasCode(archive, KV_CRC_ERROR));
//   ASSERT_TRUE(kvtest::IsClear(storage));
// On failure the message names the code found, its text and the detail, and the code
// expected. For the C handles see handle_checks.h.
#ifndef KV_TESTS_SUPPORT_STATUS_CHECKS_H
#define KV_TESTS_SUPPORT_STATUS_CHECKS_H

#include <gtest/gtest.h>

#include <concepts>
#include <cstdint>
#include <string>

#include "storage/status.h"

namespace kvtest {

// "status <code> (<text>: <detail>)".
inline std::string StatusText(const KVStatus &status) {
  return "status " + std::to_string(status.GetStatusCode()) + " (" + status.GetStatusString() + ": " +
         status.GetStatusDetail() + ")";
}

inline ::testing::AssertionResult HasCode(const KVStatus &status, int32_t expected) {
  if (status.GetStatusCode() == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << StatusText(status) << ", expected " << expected;
}

// Any object of a family that keeps a KVStatus: KVStorage, KVEngine, KVEntryList, KVArchive
// and their derived classes.
template <typename Object>
  requires requires(const Object &object) {
    { object.GetStatus() } -> std::convertible_to<const KVStatus &>;
  }
std::string StatusText(const Object &object) {
  return StatusText(object.GetStatus());
}

template <typename Object>
  requires requires(const Object &object) {
    { object.GetStatus() } -> std::convertible_to<const KVStatus &>;
  }
::testing::AssertionResult HasCode(const Object &object, int32_t expected) {
  return HasCode(object.GetStatus(), expected);
}

// Code 0: no error recorded.
template <typename Object>
::testing::AssertionResult IsClear(const Object &object) {
  return HasCode(object, 0);
}

}  // namespace kvtest

#endif  // KV_TESTS_SUPPORT_STATUS_CHECKS_H
