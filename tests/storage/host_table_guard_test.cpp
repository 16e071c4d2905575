// The host-table guard of tests/support (host_table_guard.h): however the scope that replaced
// entries of kvHostFiles ends, by its close, a return, a failed ASSERT or an exception, the
// whole table is as it was before, and a real file is read and written through it again.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "storage/file_storage.h"
#include "storage_test_util.h"

namespace {

class HostTableGuardTest : public kvtest::StorageFolderTest {};

int32_t FailingRead(int32_t, void *, int32_t, int64_t) {
  errno = EIO;
  return -1;
}

int32_t FailingWrite(int32_t, const void *, int32_t, int64_t) {
  errno = ENOSPC;
  return -1;
}

// Every entry alike (the table holds nothing but function pointers, so bytes compare them).
bool SameTable(const KVHostFiles &a, const KVHostFiles &b) {
  static_assert(std::has_unique_object_representations_v<KVHostFiles>);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// A real file read and written through the table in use: "" when both work, else what failed.
std::string ReadAndWrite() {
  KVFile reading("in.dat");
  if (reading.Open() != 0) return "open: " + kvtest::StatusText(reading);
  if (reading.ReadChar() != 'i') return "read: " + kvtest::StatusText(reading);
  reading.Close();
  KVFile writing("out.dat");
  if (writing.Create(-1) != 0) return "create: " + kvtest::StatusText(writing);
  writing.WriteChar('o');
  if (writing.Close() != 0) return "write: " + kvtest::StatusText(writing);
  return "";
}

enum class Exit { kEnd, kReturn, kFailedAssertion, kException };

// Replaces the read and the write under a guard, sees them fail, and leaves as `exit` says.
void ReplaceAndLeave(Exit exit) {
  kvtest::HostTableGuard guard;
  kvHostFiles.read = FailingRead;
  kvHostFiles.write = FailingWrite;
  KVFile file("in.dat");
  ASSERT_EQ(0, file.Open()) << kvtest::StatusText(file);
  EXPECT_EQ(KV_READ_ERROR, file.ReadChar());
  if (exit == Exit::kReturn) return;
  if (exit == Exit::kException) throw std::runtime_error("thrown from the body");
  ASSERT_TRUE(exit != Exit::kFailedAssertion) << "the body fails here";
  EXPECT_TRUE(guard.Saved().read != FailingRead);
}

TEST_F(HostTableGuardTest, EveryWayOutOfTheScopeRestoresTheWholeTable) {
  kvtest::WriteFile("in.dat", "in");
  struct Case {
    const char *what;
    Exit exit;
  };
  const Case kCases[] = {
      {"the scope closes", Exit::kEnd},
      {"the body returns early", Exit::kReturn},
      {"an assertion of the body fails", Exit::kFailedAssertion},
      {"the body throws", Exit::kException},
  };
  const KVHostFiles before = kvHostFiles;
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    ::testing::TestPartResultArray failures;
    bool thrown = false;
    {
      // The body's own failures are caught here, to be looked at below.
      ::testing::ScopedFakeTestPartResultReporter reporter(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
      try {
        ReplaceAndLeave(c.exit);
      } catch (const std::runtime_error &) {
        thrown = true;
      }
    }
    EXPECT_EQ(c.exit == Exit::kException, thrown);
    if (c.exit == Exit::kFailedAssertion) {
      // Exactly the one assertion failed, and it ended the body.
      ASSERT_EQ(1, failures.size());
      EXPECT_TRUE(failures.GetTestPartResult(0).fatally_failed());
      EXPECT_NE(nullptr, std::strstr(failures.GetTestPartResult(0).message(), "the body fails here"));
    } else {
      for (int i = 0; i < failures.size(); ++i) ADD_FAILURE() << failures.GetTestPartResult(i).message();
    }
    EXPECT_TRUE(SameTable(before, kvHostFiles));
    EXPECT_EQ("", ReadAndWrite());
  }
}

// Guards nest: each puts back the table it found, an outer guard's replacements included, and
// Saved() is that table, for replacements to call through.
TEST_F(HostTableGuardTest, NestedGuardsEachRestoreTheTableTheyFound) {
  kvtest::WriteFile("in.dat", "in");
  const KVHostFiles before = kvHostFiles;
  {
    kvtest::HostTableGuard outer;
    EXPECT_TRUE(SameTable(before, outer.Saved()));
    kvHostFiles.read = FailingRead;
    const KVHostFiles replaced = kvHostFiles;
    {
      kvtest::HostTableGuard inner;
      EXPECT_TRUE(SameTable(replaced, inner.Saved()));
      kvHostFiles.write = FailingWrite;
      kvHostFiles.read = before.read;
      EXPECT_NE("", ReadAndWrite());  // the write fails
      inner.Restore();
      EXPECT_TRUE(SameTable(replaced, kvHostFiles));
      kvHostFiles.write = FailingWrite;  // after a Restore the guard still restores at its end
    }
    EXPECT_TRUE(SameTable(replaced, kvHostFiles));
    EXPECT_NE("", ReadAndWrite());  // the read fails
  }
  EXPECT_TRUE(SameTable(before, kvHostFiles));
  EXPECT_EQ("", ReadAndWrite());
}

}  // namespace
