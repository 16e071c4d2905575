// storage_copy_bench - copies one file through two KVFile objects, byte by byte with
// ReadChar/WriteChar and in blocks with ReadBuffer/WriteBuffer, and times `cp` of the same
// file in the same run as the peer. `cp` copies inside the kernel (copy_file_range); `dd`
// with 4096-byte blocks is shown beside it as the read/write copy with the storage objects'
// own transfer size.
//
//   storage_copy_bench [--size MB] [--repeat N] [--dir FOLDER] [--block BYTES]
//
// Defaults: a 100 MB file in a fresh folder under /tmp, 3 runs per figure (the best is
// shown), 65536-byte blocks. The source is written once with a fixed pseudo-random pattern;
// every copy is compared with it.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "storage/file_storage.h"

namespace {

double Seconds(const std::function<bool()> &run, int repeat, bool *ok) {
  double best = 1e30;
  for (int i = 0; i < repeat; ++i) {
    auto start = std::chrono::steady_clock::now();
    bool good = run();
    auto end = std::chrono::steady_clock::now();
    if (!good) *ok = false;
    best = std::min(best, std::chrono::duration<double>(end - start).count());
  }
  return best;
}

bool WriteSource(const std::string &path, size_t bytes) {
  FILE *out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  std::vector<unsigned char> chunk(1 << 20);
  unsigned value = 12345;
  for (size_t done = 0; done < bytes;) {
    for (unsigned char &b : chunk) {
      value = value * 1103515245u + 12345u;
      b = static_cast<unsigned char>(value >> 16);
    }
    size_t n = std::min(chunk.size(), bytes - done);
    if (std::fwrite(chunk.data(), 1, n, out) != n) {
      std::fclose(out);
      return false;
    }
    done += n;
  }
  return std::fclose(out) == 0;
}

bool SameFiles(const std::string &a, const std::string &b) {
  FILE *fa = std::fopen(a.c_str(), "rb");
  FILE *fb = std::fopen(b.c_str(), "rb");
  bool same = fa != nullptr && fb != nullptr;
  std::vector<char> ba(1 << 16), bb(1 << 16);
  while (same) {
    size_t na = std::fread(ba.data(), 1, ba.size(), fa);
    size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
    if (na != nb || std::memcmp(ba.data(), bb.data(), na) != 0) same = false;
    if (na == 0) break;
  }
  if (fa) std::fclose(fa);
  if (fb) std::fclose(fb);
  return same;
}

bool CopyBytes(const std::string &from, const std::string &to) {
  KVFile in(from.c_str()), out(to.c_str());
  if (in.Open() != 0 || out.Create(-1) != 0) return false;
  int32_t c;
  while ((c = in.ReadChar()) >= 0) out.WriteChar(c);
  out.Close();
  return c == KV_END_OF_FILE && in.GetStatusCode() == 0 && out.GetStatusCode() == 0;
}

bool CopyBlocks(const std::string &from, const std::string &to, int32_t block) {
  KVFile in(from.c_str()), out(to.c_str());
  if (in.Open() != 0 || out.Create(-1) != 0) return false;
  std::vector<char> data(static_cast<size_t>(block));
  for (;;) {
    int32_t n = in.ReadBuffer(data.data(), block);
    if (n > 0 && out.WriteBuffer(data.data(), n) != n) return false;
    if (n < block) break;
  }
  out.Close();
  return in.GetStatusCode() == 0 && out.GetStatusCode() == 0;
}

}  // namespace

int main(int argc, char **argv) {
  long megabytes = 100;
  int repeat = 3;
  int32_t block = 65536;
  std::string folder;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--size") megabytes = std::atol(argv[i + 1]);
    else if (option == "--repeat") repeat = std::max(1, std::atoi(argv[i + 1]));
    else if (option == "--dir") folder = argv[i + 1];
    else if (option == "--block") block = std::max(1, std::atoi(argv[i + 1]));
    else {
      std::fprintf(stderr, "usage: %s [--size MB] [--repeat N] [--dir FOLDER] [--block BYTES]\n", argv[0]);
      return 2;
    }
  }
  bool madeFolder = folder.empty();
  if (madeFolder) {
    char pattern[] = "/tmp/kvcopy-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    folder = pattern;
  }
  const std::string source = folder + "/source.bin";
  const std::string target = folder + "/copy.bin";
  const size_t bytes = static_cast<size_t>(megabytes) * 1000000u;
  if (!WriteSource(source, bytes)) {
    std::fprintf(stderr, "cannot write %s\n", source.c_str());
    return 1;
  }
  const std::string cp = "cp '" + source + "' '" + target + "'";
  bool ok = true;
  auto verified = [&](bool copied) { return copied && SameFiles(source, target); };
  // Warm the page cache once so every contender reads from memory.
  verified(std::system(cp.c_str()) == 0);

  double cpSeconds = Seconds([&] { return std::system(cp.c_str()) == 0; }, repeat, &ok);
  ok = ok && SameFiles(source, target);
  std::remove(target.c_str());
  const std::string dd = "dd if='" + source + "' of='" + target + "' bs=4096 status=none";
  double ddSeconds = Seconds([&] { return std::system(dd.c_str()) == 0; }, repeat, &ok);
  ok = ok && SameFiles(source, target);
  std::remove(target.c_str());
  double byteSeconds = Seconds([&] { return CopyBytes(source, target); }, repeat, &ok);
  ok = ok && SameFiles(source, target);
  std::remove(target.c_str());
  double blockSeconds = Seconds([&] { return CopyBlocks(source, target, block); }, repeat, &ok);
  ok = ok && SameFiles(source, target);

  const double mb = static_cast<double>(bytes) / 1e6;
  std::printf("storage copy of %.0f MB, best of %d runs\n", mb, repeat);
  std::printf("%-34s %8s %10s %9s\n", "method", "seconds", "MB/s", "of cp");
  std::printf("%-34s %8.3f %10.1f %8.0f%%\n", "cp", cpSeconds, mb / cpSeconds, 100.0);
  std::printf("%-34s %8.3f %10.1f %8.0f%%\n", "dd bs=4096", ddSeconds, mb / ddSeconds, 100.0 * cpSeconds / ddSeconds);
  std::printf("%-34s %8.3f %10.1f %8.0f%%\n", "KVFile ReadChar/WriteChar", byteSeconds, mb / byteSeconds,
              100.0 * cpSeconds / byteSeconds);
  std::string blockName = "KVFile ReadBuffer/WriteBuffer " + std::to_string(block);
  std::printf("%-34s %8.3f %10.1f %8.0f%%\n", blockName.c_str(), blockSeconds, mb / blockSeconds,
              100.0 * cpSeconds / blockSeconds);
  std::printf("copies %s\n", ok ? "identical" : "DIFFER OR FAILED");

  std::remove(target.c_str());
  std::remove(source.c_str());
  if (madeFolder) rmdir(folder.c_str());
  return ok ? 0 : 1;
}
