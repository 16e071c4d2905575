// status_checks_test.cpp - the status checks of the tests (tests/support/status_checks.h)
// print what went wrong for every family that keeps a status: storage objects, engines, entry
// lists and archives, each with a real failure of its own where one is at hand.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "archive_fixture.h"
#include "engines/copy_engines.h"
#include "status_checks.h"

namespace kvarchive_test {
namespace {

class StatusChecksTest : public ArchiveFolderTest {};

TEST_F(StatusChecksTest, AFailedCheckNamesCodeTextDetailAndTheCodeExpected) {
  KVFile missing("missing.bin");
  ASSERT_EQ(KV_CANT_OPEN_FILE, missing.Open());

  KVCopyCompressor copy;
  copy.ReportError(KV_USER_ABORT, "stopped after %d bytes", 12);

  auto list = DecompressList();
  list->ReportError(KV_DUPLICATE_ENTRY, "a.txt twice");

  WriteFile("fake.zip", std::string(200, 'x'));
  KVPkArchive zip("fake.zip");
  ASSERT_EQ(KV_INVALID_ARCHIVE, zip.ReadDirectory(list.get()));

  struct Case {
    const char *family;
    ::testing::AssertionResult matches, differs;
    std::string message;
  } const kCases[] = {
      {"storage", HasCode(missing, KV_CANT_OPEN_FILE), IsClear(missing),
       "status -1195 (Can't open file: File open failure.  Open of missing.bin returned errno = 2), expected 0"},
      {"engine", HasCode(copy, KV_USER_ABORT), IsClear(copy),
       "status -1188 (User abort: stopped after 12 bytes), expected 0"},
      {"entry list", HasCode(*list, KV_DUPLICATE_ENTRY), HasCode(*list, 0),
       "(Duplicate entry: a.txt twice), expected 0"},
      {"archive", HasCode(zip, KV_INVALID_ARCHIVE), IsClear(zip),
       std::string("status -1180 (Invalid archive: ") + zip.GetStatus().GetStatusDetail() + "), expected 0"},
      {"bare status", HasCode(zip.GetStatus(), KV_INVALID_ARCHIVE), HasCode(zip.GetStatus(), KV_CRC_ERROR),
       "), expected -1184"},
  };
  for (const Case &c : kCases) {
    EXPECT_TRUE(c.matches) << c.family;
    EXPECT_FALSE(c.differs) << c.family;
    EXPECT_NE(std::string::npos, std::string(c.differs.message()).find(c.message))
        << c.family << ": " << c.differs.message();
  }
  EXPECT_NE(std::string::npos, std::string(zip.GetStatus().GetStatusDetail()).find("fake.zip"));
  EXPECT_EQ("status 0 (Success: No errors)", StatusText(KVStatus()));
}

}  // namespace
}  // namespace kvarchive_test
