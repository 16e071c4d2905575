// Tests of KVStatus: the status table, detail formatting and cutting, assignment; and of
// the named operations through which other code changes an object's status.
#include "storage/status.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <utility>

#include "storage/allocation.h"
#include "storage/memory_storage.h"

namespace {

// The detail text is chosen by the code when none is stored, so GetStatusDetail() gives a readable
// string even while HasDetail() is false. The size 129 is the 128 characters a message may keep
// plus the terminator.
TEST(StatusTest, FreshStatusReadsSuccess) {
  KVStatus status;
  EXPECT_EQ(0, status.GetStatusCode());
  EXPECT_STREQ("Success", status.GetStatusString());
  EXPECT_STREQ("No errors", status.GetStatusDetail());
  EXPECT_EQ(129, status.GetDetailSize());
  EXPECT_FALSE(status.HasDetail());
}

TEST(StatusTest, EveryCodeReadsItsText) {
  struct Case {
    int32_t code;
    const char *text;
  };
  // The codes from -1176 down to -1200 form an unbroken run, while 0, -1 and -1175 stand apart
  // from it. The rows at the end probe both sides of the run, a positive code and the two extremes
  // of the type, which must all fall through to the unknown text.
  constexpr Case kCases[] = {
      {0, "Success"},
      {-1, "End of file"},
      {-1176, "Duplicate entry"},
      {-1177, "Error getting selections from list box"},
      {-1178, "Could not create backup"},
      {-1179, "Logic error"},
      {-1180, "Invalid archive"},
      {-1181, "Unknown type of storage object"},
      {-1182, "Unknown compression type"},
      {-1183, "Comparison error"},
      {-1184, "CRC Error"},
      {-1185, "Missing length parameter"},
      {-1186, "Mismatch in compression type"},
      {-1187, "Server not present"},
      {-1188, "User abort"},
      {-1189, "Internal error"},
      {-1190, "Illegal parameter"},
      {-1191, "File deletion error"},
      {-1192, "Write error"},
      {-1193, "Read error"},
      {-1194, "Seek error"},
      {-1195, "Can't open file"},
      {-1196, "Error renaming file"},
      {-1197, "Can't create storage object"},
      {-1198, "Can't create compression engine"},
      {-1199, "Memory allocation failure"},
      {-1200, "Can't allocate buffer"},
      {-1175, "Wrong password"},  // KV_WRONG_PASSWORD of kvzip32_ext.h, just past the run
      {-1174, "Unknown error"},
      {-1201, "Unknown error"},
      {5, "Unknown error"},
      {-2, "Unknown error"},
      {INT32_MIN, "Unknown error"},
      {INT32_MAX, "Unknown error"},
  };
  for (const Case &c : kCases) {
    EXPECT_STREQ(c.text, KVStatus::StatusString(c.code)) << c.code;
    KVStatus status;
    // With a null format only the code is set, so the member lookup can be compared with the
    // static one above.
    status.SetError(c.code, nullptr);
    EXPECT_STREQ(c.text, status.GetStatusString()) << c.code;
  }
}

TEST(StatusTest, SetErrorFormatsTheDetail) {
  KVStatus status;
  // SetError returns the code it was given, so a caller can set the status and return it in one
  // statement.
  EXPECT_EQ(-1192, status.SetError(-1192, "Write failure on %s.  result = %d, errno = %d", "a.dat", 10, 28));
  EXPECT_EQ(-1192, status.GetStatusCode());
  EXPECT_STREQ("Write error", status.GetStatusString());
  EXPECT_STREQ("Write failure on a.dat.  result = 10, errno = 28", status.GetStatusDetail());
}

// The rows sit on both sides of the limit: 128 characters are kept whole, 129 lose their last one,
// and longer messages are cut without any sign that they were. The code is set all the same.
TEST(StatusTest, LongMessagesAreCutAt128Characters) {
  struct Case {
    size_t length;
    size_t kept;
  };
  constexpr Case kCases[] = {{0, 0}, {127, 127}, {128, 128}, {129, 128}, {200, 128}, {300, 128}};
  for (const Case &c : kCases) {
    std::string message(c.length, 'x');
    // A repeating alphabet makes each position tell: the last character kept, index 127, must be
    // 'x' because 127 % 26 is 23. A run of one letter would show only the length.
    for (size_t i = 0; i < c.length; ++i) message[i] = static_cast<char>('a' + i % 26);
    KVStatus status;
    status.SetError(-1190, "%s", message.c_str());
    EXPECT_EQ(message.substr(0, c.kept), status.GetStatusDetail()) << c.length;
  }
}

// The first message fills the detail to its limit, so anything left behind the shorter second one
// would show up in the comparison.
TEST(StatusTest, ALaterMessageReusesTheDetail) {
  KVStatus status;
  status.SetError(-1193, "%s", std::string(150, 'a').c_str());
  status.SetError(-1194, "short");
  EXPECT_STREQ("short", status.GetStatusDetail());
  EXPECT_STREQ("Seek error", status.GetStatusString());
}

// A null format drops the earlier detail instead of keeping it beside a new code. The fallback
// then depends on the code: an error reads as a memory failure although no allocation failed, and
// zero reads "No errors".
TEST(StatusTest, NullFormatRemovesTheDetail) {
  KVStatus status;
  status.SetError(-1193, "something");
  EXPECT_EQ(-1195, status.SetError(-1195, nullptr));
  EXPECT_FALSE(status.HasDetail());
  EXPECT_STREQ("Unable to allocate memory for error detail message", status.GetStatusDetail());
  status.SetError(0, nullptr);
  EXPECT_STREQ("No errors", status.GetStatusDetail());
}

// Use SetErrorText for text that may hold percent signs. Passed to SetError as the format, this
// one would make it look for a string and a number that were never given. A null text acts like a
// null format.
TEST(StatusTest, SetErrorTextIsTakenLiterally) {
  KVStatus status;
  EXPECT_EQ(-1190, status.SetErrorText(-1190, "100%s done %d"));
  EXPECT_STREQ("100%s done %d", status.GetStatusDetail());
  status.SetErrorText(-1188, nullptr);
  EXPECT_EQ(-1188, status.GetStatusCode());
  EXPECT_STREQ("Unable to allocate memory for error detail message", status.GetStatusDetail());
}

TEST(StatusTest, ClearErrorResetsCodeAndDetail) {
  KVStatus status;
  status.SetError(-1194, "Seek failure on %s.  errno = %d", "x", 22);
  EXPECT_EQ(0, status.ClearError());
  EXPECT_EQ(0, status.GetStatusCode());
  EXPECT_STREQ("No errors", status.GetStatusDetail());
  EXPECT_FALSE(status.HasDetail());
}

TEST(StatusTest, AssignmentCopiesOrRemovesTheDetail) {
  KVStatus withDetail;
  withDetail.SetError(-1195, "File open failure.  Open of %s returned errno = %d", "a", 2);
  KVStatus without;
  without.SetError(-1197, nullptr);

  KVStatus target;
  target = withDetail;
  EXPECT_EQ(-1195, target.GetStatusCode());
  EXPECT_STREQ("File open failure.  Open of a returned errno = 2", target.GetStatusDetail());
  // This compares addresses, not characters. With a shared buffer, a later message or the end of
  // one status would reach into the other.
  EXPECT_NE(withDetail.GetStatusDetail(), target.GetStatusDetail());  // a copy of its own

  // Assignment carries the absence of a detail as well: the text copied from withDetail must not
  // survive under the new code.
  target = without;
  EXPECT_EQ(-1197, target.GetStatusCode());
  EXPECT_FALSE(target.HasDetail());

  KVStatus copy(withDetail);
  EXPECT_STREQ(withDetail.GetStatusDetail(), copy.GetStatusDetail());
  // Self-assignment has to leave the detail alone; releasing the old text before copying would
  // destroy the source.
  copy = copy;
  EXPECT_STREQ(withDetail.GetStatusDetail(), copy.GetStatusDetail());
}

// The code is what callers act on, so it is set and returned even when its message cannot be
// stored.
TEST(StatusTest, NoMemoryForTheDetailKeepsTheCode) {
  KVStatus status;
  KVFailAllocations(0);
  EXPECT_EQ(-1193, status.SetError(-1193, "Read failure on %s.  errno = %d", "f", 5));
  KVFailAllocations(-1);
  EXPECT_EQ(-1193, status.GetStatusCode());
  EXPECT_STREQ("Unable to allocate memory for error detail message", status.GetStatusDetail());
}

// Other code reads an object's status and changes it only by name.
static_assert(std::is_same_v<decltype(std::declval<KVMemory &>().GetStatus()), const KVStatus &>);

// GetStatus() hands out a const reference, so outside code has to go through ReportError,
// ReportErrorText, TakeOver and ClearStatus. Each returns the resulting code, as the calls on
// KVStatus itself do.
TEST(StatusTest, AnObjectsStatusChangesThroughItsNamedOperations) {
  KVMemory memory("m");
  EXPECT_EQ(-1193, memory.ReportError(-1193, "Read failure on %s.  errno = %d", "f", 5));
  EXPECT_EQ(-1193, memory.GetStatusCode());
  EXPECT_STREQ("Read failure on f.  errno = 5", memory.GetStatus().GetStatusDetail());
  EXPECT_EQ(-1188, memory.ReportError(-1188, nullptr));
  EXPECT_FALSE(memory.GetStatus().HasDetail());

  EXPECT_EQ(-1192, memory.ReportErrorText(-1192, "100%s taken literally"));
  EXPECT_STREQ("100%s taken literally", memory.GetStatus().GetStatusDetail());
  // Zero may carry a detail too. The stored text then takes the place of "No errors", so the
  // presence of a detail does not imply an error.
  EXPECT_EQ(0, memory.ReportError(0, "a note, %d", 1));
  EXPECT_EQ(0, memory.GetStatusCode());
  EXPECT_STREQ("a note, 1", memory.GetStatus().GetStatusDetail());

  // TakeOver copies code and detail; the copy stays when the other status changes.
  KVMemory other("o");
  other.ReportError(-1180, "Bad record in central directory of ZIP file %s", "a.zip");
  EXPECT_EQ(-1180, memory.TakeOver(other.GetStatus()));
  other.ClearStatus();
  EXPECT_EQ(-1180, memory.GetStatusCode());
  EXPECT_STREQ("Bad record in central directory of ZIP file a.zip", memory.GetStatus().GetStatusDetail());
  // Taking over a clean status is no merge: it wipes the error and the detail held so far.
  EXPECT_EQ(0, memory.TakeOver(other.GetStatus()));
  EXPECT_FALSE(memory.GetStatus().HasDetail());

  memory.ReportError(-1193, "again");
  EXPECT_EQ(0, memory.ClearStatus());
  EXPECT_EQ(0, memory.GetStatusCode());
  EXPECT_STREQ("No errors", memory.GetStatus().GetStatusDetail());
}

// ReportError passes its arguments on to be formatted, and a cut at another length on that way
// would make the two texts differ. Both must keep 128 of the 300 characters.
TEST(StatusTest, AReportedDetailIsCutAsSetErrorCutsIt) {
  const std::string longText(300, 'x');
  KVMemory memory("m");
  KVStatus direct;
  memory.ReportError(-1190, "%s", longText.c_str());
  direct.SetError(-1190, "%s", longText.c_str());
  EXPECT_EQ(std::string(128, 'x'), memory.GetStatus().GetStatusDetail());
  EXPECT_STREQ(direct.GetStatusDetail(), memory.GetStatus().GetStatusDetail());
}

}  // namespace
