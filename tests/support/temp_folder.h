// temp_folder.h - a fresh folder under the system's temporary folder for one test, removed
// with everything in it at the end; as a scoped object or as a GoogleTest fixture that also
// makes it the current folder.
#ifndef KV_TESTS_SUPPORT_TEMP_FOLDER_H
#define KV_TESTS_SUPPORT_TEMP_FOLDER_H

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

namespace kvtest {

// Makes <temporary folder>/<prefix>-XXXXXX (mkdtemp). A failure to make it is a failure of
// the running test, and path() is then empty. With `enter` the folder is the current folder
// for the object's life, and the destructor goes back to the folder current before. The
// destructor removes the folder and everything in it.
class TempFolder {
 public:
  explicit TempFolder(const std::string &prefix = "kvtest", bool enter = false);
  ~TempFolder();
  TempFolder(const TempFolder &) = delete;
  TempFolder &operator=(const TempFolder &) = delete;

  const std::filesystem::path &path() const { return path_; }
  // The folder as text, and `name` within it (`name` relative, may hold subfolders).
  std::string Text() const { return path_.string(); }
  std::string File(const std::string &name) const { return (path_ / name).string(); }
  // True when the folder was made.
  bool Made() const { return !path_.empty(); }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;  // the folder to go back to; empty when not entered
};

// Each test runs in a fresh temporary folder, which is also the current folder; `folder`
// names it. Fixtures that need more set-up override SetUp and call this one first.
class TempFolderTest : public ::testing::Test {
 protected:
  explicit TempFolderTest(std::string prefix = "kvtest") : prefix_(std::move(prefix)) {}
  void SetUp() override;
  void TearDown() override;
  // `name` within the folder.
  std::string Path(const std::string &name) const { return (folder / name).string(); }

  std::filesystem::path folder;

 private:
  std::string prefix_;
  std::unique_ptr<TempFolder> made_;
};

}  // namespace kvtest

#endif  // KV_TESTS_SUPPORT_TEMP_FOLDER_H
