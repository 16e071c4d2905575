// api_test_support.h - small helpers for the tests of the exported interface: a fresh
// temporary folder that is also the current folder, file contents, other programs' output,
// and Visual Basic strings taken over as std::string.
#ifndef KV_TESTS_API_API_TEST_SUPPORT_H
#define KV_TESTS_API_API_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "kvplatform.h"
#include "kvzip32.h"

namespace kvtest {

// Makes a fresh folder under the system's temporary folder and makes it the current folder;
// the destructor goes back and removes it with everything in it.
class ScopedTempFolder {
 public:
  ScopedTempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kvapi-XXXXXX").string();
    char *made = mkdtemp(pattern.data());
    EXPECT_NE(nullptr, made);
    path_ = pattern;
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }
  ~ScopedTempFolder() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  ScopedTempFolder(const ScopedTempFolder &) = delete;
  ScopedTempFolder &operator=(const ScopedTempFolder &) = delete;

  const std::filesystem::path &path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

inline void WriteFile(const std::filesystem::path &path, const std::string &bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

inline std::string ReadFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// `count` bytes of a repeatable pattern that deflate can shrink but not to nothing.
inline std::string SampleBytes(size_t count, unsigned seed = 1) {
  std::string bytes(count, '\0');
  unsigned state = seed;
  for (size_t i = 0; i < count; ++i) {
    state = state * 1103515245u + 12345u;
    bytes[i] = static_cast<char>("abcdefgh \n"[(state >> 16) % 10]);
  }
  return bytes;
}

struct CommandResult {
  int status;
  std::string output;
};

// Runs `command` through the shell and collects its standard output and error.
inline CommandResult RunCommand(const std::string &command) {
  CommandResult result{-1, ""};
  FILE *pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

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
