// files.cpp - the file helpers of the tests.
#include "files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <system_error>

namespace kvtest {

// Moves whole files as raw bytes and tests paths; only a failed write is reported to GoogleTest.
std::string ReadFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::filesystem::path &path, const std::string &bytes) {
  if (path.has_parent_path()) {
    std::error_code error;
    // The error is not checked here: if the folder is still missing, opening the stream fails and
    // good() reports it.
    std::filesystem::create_directories(path.parent_path(), error);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a late write error still shows in good().
  out.close();
  if (out.good()) return true;
  ADD_FAILURE() << "cannot write " << path;
  return false;
}

bool Exists(const std::string &path) {
  struct stat info {};
  // lstat does not follow a final link, so a dangling one gives true here, false in FileExists.
  return lstat(path.c_str(), &info) == 0;
}

bool FileExists(const std::string &path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

}  // namespace kvtest
