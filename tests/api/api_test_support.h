// api_test_support.h - small helpers for the tests of the exported interface: the api-test
// folder and Visual Basic strings taken over as std::string. Folders, files, sample data,
// commands and the status checks of handles come from tests/support.
#ifndef KV_TESTS_API_API_TEST_SUPPORT_H
#define KV_TESTS_API_API_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <string>

#include "kvplatform.h"
#include "kvzip32.h"
#include "files.h"
#include "handle_checks.h"
#include "temp_folder.h"
#include "test_data.h"

namespace kvtest {

// A fresh folder under the system's temporary folder that is the current folder while the
// object lives; removed with everything in it at the end.
class ScopedTempFolder : public TempFolder {
 public:
  ScopedTempFolder() : TempFolder("kvapi", true) {}
};

// Takes over a string returned by a ...VB function: checks that it is not null, copies its
// bytes (by its length, so embedded bytes of any value count) and frees it.
inline std::string TakeVB(VBString string) {
  EXPECT_NE(nullptr, string) << "a VB string function returned null";
  if (string == nullptr) return "<null>";
  std::string bytes(string, PlatVBStringLength(string));
  EXPECT_EQ('\0', string[bytes.size()]) << "a VB string lacks its terminator";
  PlatVBStringFree(string);
  return bytes;
}

}  // namespace kvtest

#endif  // KV_TESTS_API_API_TEST_SUPPORT_H
