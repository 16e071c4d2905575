/*
 * Exercises the platform library's C functions for the message pump, window text, strings, byte
 * arrays and library loading. Callbacks get a pointer to a local counter or string as their
 * context, and the tests read from it which calls were made.
 */
#include "kvplatform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

namespace {

void CountPump(void *context) { ++*static_cast<int *>(context); }

TEST(Pump, RunsTheHookOfTheCallingThreadOnly) {
  PlatPumpMessages();  // no hook: returns at once
  int count = 0;
  PlatSetPumpHook(CountPump, &count);
  PlatPumpMessages();
  PlatPumpMessages();
  // Joined before count is read, so the other thread's pump has finished; it must leave count at
  // 2.
  std::thread([] { PlatPumpMessages(); }).join();
  EXPECT_EQ(2, count);
  // Takes the hook away while count still exists, as the hook holds its address.
  PlatSetPumpHook(nullptr, nullptr);
  PlatPumpMessages();
  EXPECT_EQ(2, count);
}

// The semicolon makes a call with empty text visible: "42" and then null give "42;;".
void RecordText(PlatWindow *window, void *context) {
  *static_cast<std::string *>(context) += std::string(PlatWindowGetText(window)) + ";";
}

TEST(Window, SettingTheTextCallsTheHandlerBeforeReturning) {
  PlatWindow *window = PlatWindowCreate(nullptr);
  ASSERT_NE(nullptr, window);
  EXPECT_STREQ("", PlatWindowGetText(window));
  std::string seen;
  PlatWindowSetChangeHandler(window, RecordText, &seen);
  PlatWindowSetText(window, "42");
  EXPECT_EQ("42;", seen);
  PlatWindowSetText(window, nullptr);
  EXPECT_EQ("42;;", seen);
  PlatWindowDestroy(window);
}

TEST(VBString, HoldsExactlyTheBytesWithALengthAndANul) {
  // The NUL in the middle would end a C string after one byte, so length 3 shows that the given
  // count is used.
  const char bytes[] = {'a', '\0', 'b'};
  VBString s = PlatVBStringAlloc(bytes, 3);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(3u, PlatVBStringLength(s));
  EXPECT_EQ(0, std::memcmp(s, bytes, 3));
  EXPECT_EQ('\0', s[3]);
  PlatVBStringFree(s);
  VBString empty = PlatVBStringAlloc("", 0);
  ASSERT_NE(nullptr, empty);
  EXPECT_EQ(0u, PlatVBStringLength(empty));
  PlatVBStringFree(empty);
  PlatVBStringFree(nullptr);
}

TEST(VBByteArray, AccessLocksAndALockedArrayIsNotDestroyed) {
  VBByteArray *array = PlatVBByteArrayCreate(16);
  ASSERT_NE(nullptr, array);
  void *data = nullptr;
  ASSERT_EQ(0, PlatVBByteArrayAccessData(array, &data));
  std::memset(data, 7, 16);
  EXPECT_EQ(1u, PlatVBByteArrayLockCount(array));
  // Refused while the lock count is 1, and the array stays usable for the calls below.
  EXPECT_EQ(-1, PlatVBByteArrayDestroy(array));
  EXPECT_EQ(0, PlatVBByteArrayUnaccessData(array));
  // No lock is left to release, so this fails.
  EXPECT_EQ(-1, PlatVBByteArrayUnaccessData(array));
  EXPECT_EQ(0, PlatVBByteArrayDestroy(array));
}

TEST(Loading, ReportsAMissingLibraryAndFindsTheProgramFolder) {
  EXPECT_EQ(nullptr, PlatLoadLibrary("/nonexistent/libnothing.so"));
  EXPECT_NE(std::string(), PlatLoadError());
  std::string folder = PlatProgramFolder();
  EXPECT_EQ('/', folder.at(0));
  void *self = PlatLoadLibrary("libkvplatform.so");
  if (self) {
    EXPECT_NE(nullptr, PlatGetProcAddress(self, "PlatPumpMessages"));
    EXPECT_EQ(nullptr, PlatGetProcAddress(self, "NoSuchFunction"));
    EXPECT_EQ(0, PlatFreeLibrary(self));
  }
}

}  // namespace
