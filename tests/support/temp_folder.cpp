// temp_folder.cpp - the temporary folders of the tests.
#include "temp_folder.h"

#include <cstdlib>
#include <system_error>
#include <vector>

namespace kvtest {

TempFolder::TempFolder(const std::string &prefix, bool enter) {
  std::error_code error;
  std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) base = "/tmp";
  std::string pattern = (base / (prefix + "-XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a temporary folder from " << pattern;
    return;
  }
  path_ = name.data();
  if (!enter) return;
  previous_ = std::filesystem::current_path(error);
  if (error) previous_ = "/";
  std::filesystem::current_path(path_, error);
  if (error) ADD_FAILURE() << "cannot enter " << path_ << ": " << error.message();
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // Leave the folder before removing it, so that nothing of the process still stands in it.
  if (!previous_.empty()) std::filesystem::current_path(previous_, ignored);
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

void TempFolderTest::SetUp() {
  made_ = std::make_unique<TempFolder>(prefix_, true);
  ASSERT_TRUE(made_->Made());
  folder = made_->path();
}

void TempFolderTest::TearDown() { made_.reset(); }

}  // namespace kvtest
