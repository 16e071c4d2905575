// Replays every input of fuzz/regressions, every seed that fuzz/make_seeds made in the
// build folder (KV_FUZZ_SEEDS) and the archives of the other methods in fuzz/method_seeds,
// through the fuzz target. The target aborts on a member made
// under an unsafe name or holding more than it declared; the sanitizer builds add memory
// errors and undefined behaviour. One test per input, named after its file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

// The paths of the files in `folder`, sorted.
std::vector<std::string> Inputs(const std::string &folder) {
  std::vector<std::string> paths;
  for (const auto &item : std::filesystem::directory_iterator(folder))
    if (item.is_regular_file()) paths.push_back(item.path().string());
  std::sort(paths.begin(), paths.end());
  return paths;
}

class FuzzReplay : public testing::TestWithParam<std::string> {};

TEST_P(FuzzReplay, RunsThrough) {
  const std::string bytes = kvtest::ReadFile(GetParam());
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(0, LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()));
}

// The build makes the seeds before this program lists its cases; without them the seed
// replay would pass on nothing.
TEST(FuzzSeeds, AreMadeByTheBuild) { EXPECT_FALSE(Inputs(KV_FUZZ_SEEDS).empty()) << KV_FUZZ_SEEDS; }

std::string TestName(const testing::TestParamInfo<std::string> &info) {
  const std::string file = std::filesystem::path(info.param).filename().string();
  std::string name = file.substr(0, file.find('.'));
  std::replace_if(name.begin(), name.end(), [](char c) { return !isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Regressions, FuzzReplay, testing::ValuesIn(Inputs(KV_FUZZ_REGRESSIONS)), TestName);
INSTANTIATE_TEST_SUITE_P(Seeds, FuzzReplay, testing::ValuesIn(Inputs(KV_FUZZ_SEEDS)), TestName);
INSTANTIATE_TEST_SUITE_P(MethodSeeds, FuzzReplay, testing::ValuesIn(Inputs(KV_FUZZ_METHOD_SEEDS)), TestName);

}  // namespace
