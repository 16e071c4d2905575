// Replays every input of fuzz/regressions through the fuzz target. The target aborts on a
// member made under an unsafe name or holding more than it declared; the sanitizer builds
// add memory errors and undefined behaviour. One test per input, named after its file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

std::vector<std::string> Inputs() {
  std::vector<std::string> names;
  for (const auto &item : std::filesystem::directory_iterator(KV_FUZZ_REGRESSIONS))
    if (item.is_regular_file()) names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class FuzzReplay : public testing::TestWithParam<std::string> {};

TEST_P(FuzzReplay, RunsThrough) {
  const std::string bytes = kvtest::ReadFile(std::string(KV_FUZZ_REGRESSIONS) + "/" + GetParam());
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(0, LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()));
}

std::string TestName(const testing::TestParamInfo<std::string> &info) {
  std::string name = info.param.substr(0, info.param.find('.'));
  std::replace_if(name.begin(), name.end(), [](char c) { return !isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Regressions, FuzzReplay, testing::ValuesIn(Inputs()), TestName);

}  // namespace
