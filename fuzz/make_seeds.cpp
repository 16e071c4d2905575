// Writes the hostile test archives (tests/support/hostile_archives.h) as the seed corpus of
// the fuzz target, each behind an option byte of 0 and of 30 (every writing operation),
// skipping those over 256 KiB.
#include <cstdio>
#include <string>

#include "hostile_archives.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  int written = 0;
  auto put = [&](const std::string &name, const kvhostile::Bytes &bytes) {
    if (bytes.size() > (256u << 10)) return;
    for (char option : {'\0', '\36'}) {
      std::string path = dir + "/" + name + (option ? "_write" : "") + ".seed";
      FILE *f = fopen(path.c_str(), "wb");
      if (!f) continue;
      fputc(option, f);
      fwrite(bytes.data(), 1, bytes.size(), f);
      fclose(f);
      ++written;
    }
  };
  for (const kvhostile::HostileCase &c : kvhostile::MakeHostileCases("/tmp/kvfuzz-outside", "/tmp/kvfuzz-deep"))
    if (!c.make) put(c.id, c.bytes);
  put("truncation_base", kvhostile::TruncationBase().bytes);
  printf("%d seeds in %s\n", written, dir.c_str());
  return 0;
}
