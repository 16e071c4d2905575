// The platform's functions when memory runs out: each gives its failure value and none lets a
// std::bad_alloc out to its C caller.
//
// This program replaces the global operator new and delete (on malloc and free) so that a
// thread can make the allocations through them fail, from a chosen one on, for the length of
// one call; the calls
// themselves are the real ones of libkvplatform.so, whose std::strings allocate through the
// program's operator new. Each case runs on a thread of its own, so that the thread-local
// texts of the platform start empty and must allocate.
#include "kvplatform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <thread>

namespace {

// How many more allocations of this thread succeed; below zero, all of them.
thread_local int allocationsLeft = -1;

void *Allocate(std::size_t size) noexcept {
  if (allocationsLeft == 0) return nullptr;
  if (allocationsLeft > 0) --allocationsLeft;
  return std::malloc(size ? size : 1);
}

}  // namespace

void *operator new(std::size_t size) {
  void *block = Allocate(size);
  if (!block) throw std::bad_alloc();
  return block;
}
void *operator new[](std::size_t size) { return operator new(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return Allocate(size); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return Allocate(size); }
void operator delete(void *block) noexcept { std::free(block); }
void operator delete[](void *block) noexcept { std::free(block); }
void operator delete(void *block, std::size_t) noexcept { std::free(block); }
void operator delete[](void *block, std::size_t) noexcept { std::free(block); }
void operator delete(void *block, const std::nothrow_t &) noexcept { std::free(block); }
void operator delete[](void *block, const std::nothrow_t &) noexcept { std::free(block); }

namespace {

// Runs `call` on a new thread whose allocations fail after the first `succeeding` ones; true
// when the call returned (an exception that left it is caught here and gives false).
template <typename F>
bool ReturnsWithoutMemory(F &&call, int succeeding = 0) {
  bool returned = false;
  std::thread([&] {
    allocationsLeft = succeeding;
    try {
      call();
      returned = true;
    } catch (...) {
    }
    allocationsLeft = -1;
  }).join();
  return returned;
}

// Longer than a std::string holds without allocating.
const char kLongText[] = "a text far longer than the few bytes a string keeps in itself";

void CountChange(PlatWindow *, void *context) { ++*static_cast<int *>(context); }

// Whether the window itself or the copy of its text cannot be made.
TEST(OutOfMemory, WindowCreateGivesNull) {
  PlatWindow *window = nullptr;
  for (int succeeding : {0, 1}) {
    SCOPED_TRACE(succeeding);
    window = reinterpret_cast<PlatWindow *>(1);
    ASSERT_TRUE(ReturnsWithoutMemory([&] { window = PlatWindowCreate(kLongText); }, succeeding));
    EXPECT_EQ(nullptr, window);
  }
  // With memory the same call makes the window.
  window = PlatWindowCreate(kLongText);
  ASSERT_NE(nullptr, window);
  EXPECT_STREQ(kLongText, PlatWindowGetText(window));
  PlatWindowDestroy(window);
}

TEST(OutOfMemory, WindowSetTextKeepsTheTextAndCallsNoHandler) {
  PlatWindow *window = PlatWindowCreate("short");
  ASSERT_NE(nullptr, window);
  int changes = 0;
  PlatWindowSetChangeHandler(window, CountChange, &changes);
  ASSERT_TRUE(ReturnsWithoutMemory([&] { PlatWindowSetText(window, kLongText); }));
  EXPECT_STREQ("short", PlatWindowGetText(window));
  EXPECT_EQ(0, changes);
  PlatWindowSetText(window, kLongText);
  EXPECT_STREQ(kLongText, PlatWindowGetText(window));
  EXPECT_EQ(1, changes);
  PlatWindowDestroy(window);
}

TEST(OutOfMemory, LoadErrorSaysMemoryRanOutUntilTheNextFailure) {
  const std::string missing = std::string("/nonexistent/") + kLongText + ".so";
  std::string lost, next;
  ASSERT_TRUE(ReturnsWithoutMemory([&] {
    void *library = PlatLoadLibrary(missing.c_str());
    // What the thread noted, read once memory is back.
    allocationsLeft = -1;
    EXPECT_EQ(nullptr, library);
    lost = PlatLoadError();
    EXPECT_EQ(nullptr, PlatLoadLibrary(missing.c_str()));
    next = PlatLoadError();
  }));
  EXPECT_EQ("out of memory while noting the load error", lost);
  EXPECT_NE(std::string::npos, next.find(missing)) << next;
}

TEST(OutOfMemory, ProgramFolderIsEmpty) {
  bool empty = false;
  ASSERT_TRUE(ReturnsWithoutMemory([&] { empty = PlatProgramFolder()[0] == '\0'; }));
  EXPECT_TRUE(empty);
  EXPECT_EQ('/', std::string(PlatProgramFolder()).at(0));
}

}  // namespace
