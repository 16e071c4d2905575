// test_data.cpp - the tests' file contents, from std::mt19937.
#include "test_data.h"

#include <random>

namespace kvtest {

// Each generator seeds its own std::mt19937 and shares no state with the others, so a call's
// result depends on its size and seed and not on earlier calls.
std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char &c : bytes) c = static_cast<char>(random());
  return bytes;
}

std::string SomeText(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  static const char *const kWords[] = {"alpha ", "beta ", "gamma ", "delta\n", "epsilon ", "zeta "};
  std::string text;
  while (text.size() < size) text += kWords[random() % 6];
  // The loop stops at or past size, so the last word may be cut: for size 8, "alpha " and "gamma "
  // make 12 bytes and 4 are dropped.
  text.resize(size);
  return text;
}

std::string SampleData(size_t size, uint32_t seed) {
  static const char *const kWords[] = {"archive ", "member ",  "deflate ", "window ",
                                       "buffer ",  "storage ", "entry ",   "monitor\n",
                                       "CRC-32 ",  "zlib ",    "level ",   "option "};
  std::mt19937 random(seed);
  std::string data;
  data.reserve(size + 64);
  while (data.size() < size) {
    // Half of the draws add 200 words, a quarter a run of 1000 to 5999 equal bytes, a quarter 500
    // to 6499 random bytes.
    switch (random() % 4) {
      case 0:
      case 1:
        for (int i = 0; i < 200; ++i) data += kWords[random() % 12];
        break;
      case 2:
        data.append(1000 + random() % 5000, static_cast<char>(random()));
        break;
      default:
        for (int i = 0, n = 500 + static_cast<int>(random() % 6000); i < n; ++i)
          data += static_cast<char>(random());
        break;
    }
  }
  data.resize(size);
  return data;
}

}  // namespace kvtest
