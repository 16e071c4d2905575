// engine_bench.cpp - throughput of the deflate engines file to file beside zlib's own deflate
// and inflate on the same bytes in memory, measured in the same run.
//
// For every regular file under DIR (sorted by path) and each level:
//   files    KVPkCompressor file -> file, then KVPkDecompressor file -> file; the CRC-32 the
//            storage objects accumulate is checked against zlib's crc32 of the source;
//   memory   the same engines between memory objects over blocks of the caller's (the
//            corpus in memory, a block of the stream's or the file's size), which leaves
//            out the cost of the 4096-byte file reads and writes;
//   zlib/4k  deflateInit2 per file, raw deflate through 4096-byte input and output chunks
//            with crc32 over the input, as the engines do it; inflate the same way;
//   zlib     deflateInit2 per file, the whole file in one call into one buffer, no CRC;
//            inflate likewise.
// MB/s are of uncompressed bytes (MB = 1e6 bytes); each figure is the median of REPS runs,
// the variants interleaved in every run. Compressed and expanded files go to a fresh
// folder under OUT (default /dev/shm), which is removed at the end.
//
// usage: engine_bench [-r REPS] [-l LEVELS] [-o OUT] DIR      (LEVELS like 1,6,9)
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engines/pk_engines.h"
#include "storage/file_storage.h"
#include "storage/memory_storage.h"

namespace fs = std::filesystem;

namespace {

// One file of the corpus. Its bytes are the range of size bytes starting at offset, and crc is the
// reference that the checked variants compare with.
struct Member {
  std::string path;
  size_t offset = 0;  // in the corpus buffer
  size_t size = 0;
  uint32_t crc = 0;  // zlib's crc32 of the bytes
};

[[noreturn]] void Die(const std::string &message) {
  std::fprintf(stderr, "engine_bench: %s\n", message.c_str());
  std::exit(1);
}

// Seconds on the steady clock, which never jumps when the system time is set. The starting point
// is arbitrary, so only differences between two calls mean anything.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Runs `task` once and adds its wall time in seconds to `times`.
template <typename Task>
void Timed(std::vector<double> &times, Task &&task) {
  // The whole task is timed, so setting up engines or streams, opening files and the checks
  // against the corpus all count.
  const double start = Now();
  task();
  times.push_back(Now() - start);
}

// Takes a copy, so sorting leaves the caller's order alone. With an even count it returns the
// upper of the two middle values: of 4 runs, index 2, the third smallest. The vector must not be
// empty.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// All files back to back in one buffer, in the order of members; total is the sum of their sizes.
struct Corpus {
  std::vector<Member> members;
  std::vector<unsigned char> bytes;
  size_t total = 0;
};

Corpus LoadCorpus(const std::string &dir) {
  Corpus corpus;
  for (const auto &item : fs::recursive_directory_iterator(dir))
    if (item.is_regular_file()) corpus.members.push_back({item.path().string()});
  // Directory iteration has no specified order. Sorting fixes the index of each file, which also
  // names its output files and selects its slot in Streams.
  std::sort(corpus.members.begin(), corpus.members.end(),
            [](const Member &a, const Member &b) { return a.path < b.path; });
  for (Member &m : corpus.members) {
    m.size = fs::file_size(m.path);
    // Offsets are the running sum of sizes: files of 10, 0 and 5 bytes get offsets 0, 10 and 10,
    // and total becomes 15.
    m.offset = corpus.total;
    corpus.total += m.size;
  }
  // The extra byte keeps the buffer non-empty, so even a corpus of empty files has a real address
  // to pass on.
  corpus.bytes.resize(corpus.total + 1);
  for (Member &m : corpus.members) {
    std::ifstream in(m.path, std::ios::binary);
    in.read(reinterpret_cast<char *>(corpus.bytes.data() + m.offset),
            static_cast<std::streamsize>(m.size));
    // A file that could not be opened, or that shrank since its size was taken, gives a short
    // count here.
    if (static_cast<size_t>(in.gcount()) != m.size) Die("cannot read " + m.path);
    m.crc = static_cast<uint32_t>(crc32(0L, corpus.bytes.data() + m.offset,
                                        static_cast<uInt>(m.size)));
  }
  return corpus;
}

// ---- the engines, file to file ----

size_t EngineCompress(const Corpus &corpus, int level, const std::string &out) {
  size_t produced = 0;
  // One engine serves every file, whereas the zlib variants start a new stream per file. The 15
  // and 8 match the window bits and memory level given to deflateInit2.
  KVPkCompressor engine(level, 15, 8);
  for (size_t i = 0; i < corpus.members.size(); ++i) {
    const Member &m = corpus.members[i];
    KVFile input(m.path.c_str());
    // Naming by index avoids clashes between equal names in different subfolders, and lets
    // EngineExpand find the stream of member i again.
    const std::string target = out + "/" + std::to_string(i) + ".z";
    KVFile output(target.c_str());
    if (engine.Compress(&input, &output) != KV_SUCCESS)
      Die(std::string("compress failed: ") + engine.GetStatus().GetStatusDetail());
    // The storage object's CRC lacks the final inversion that zlib's crc32 applies, so it is
    // inverted before comparing. For an empty file m.crc is 0, which matches an accumulated
    // 0xFFFFFFFF.
    if ((input.GetCrc32() ^ 0xFFFFFFFFu) != m.crc) Die("engine CRC differs for " + m.path);
    produced += static_cast<size_t>(output.GetSize());
  }
  return produced;
}

// Reads the .z files that EngineCompress left in the same folder, so that must have run first with
// the same corpus. The .out files are overwritten on each run.
void EngineExpand(const Corpus &corpus, const std::string &out) {
  KVPkDecompressor engine;
  for (size_t i = 0; i < corpus.members.size(); ++i) {
    const Member &m = corpus.members[i];
    const std::string source = out + "/" + std::to_string(i) + ".z";
    const std::string target = out + "/" + std::to_string(i) + ".out";
    KVFile input(source.c_str());
    KVFile output(target.c_str());
    if (engine.Decompress(&input, &output, -1) != KV_SUCCESS)
      Die(std::string("expand failed: ") + engine.GetStatus().GetStatusDetail());
    if ((output.GetCrc32() ^ 0xFFFFFFFFu) != m.crc || static_cast<size_t>(output.GetSize()) != m.size)
      Die("expanded data differs for " + m.path);
  }
}

// ---- the engines, memory to memory ----

struct Streams;
// Declared ahead of the definition of Streams, which is enough because it is passed by reference
// only.
size_t EngineCompressMemory(const Corpus &corpus, int level, Streams &streams);
void EngineExpandMemory(const Corpus &corpus, const Streams &streams,
                        std::vector<unsigned char> &out);

// ---- zlib alone, in memory ----

struct Streams {
  // One arena that each in-memory compressor fills from the start, replacing the previous result.
  // An expander therefore reads the streams of whichever compressor ran last.
  std::vector<unsigned char> bytes;
  // Both are indexed like corpus.members and must already have that length, since the compressors
  // assign to the slots without growing the vectors.
  std::vector<size_t> offset, size;
};

// Per file: a new stream, 4096-byte chunks in and out, crc32 of the input.
void ZlibDeflateChunks(const Corpus &corpus, int level, Streams &streams) {
  constexpr size_t kChunk = 4096;
  unsigned char chunk[kChunk];
  size_t at = 0;
  for (size_t i = 0; i < corpus.members.size(); ++i) {
    const Member &m = corpus.members[i];
    z_stream zs{};
    // Negative window bits select raw deflate, with no zlib header or trailer, so the inflating
    // side has to pass -15 too.
    if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      Die("deflateInit2");
    const unsigned char *p = corpus.bytes.data() + m.offset;
    size_t left = m.size;
    uLong crc = crc32(0L, Z_NULL, 0);
    streams.offset[i] = at;
    int flush;
    do {
      const size_t take = std::min(left, kChunk);
      crc = crc32(crc, p, static_cast<uInt>(take));
      zs.next_in = const_cast<Bytef *>(p);
      zs.avail_in = static_cast<uInt>(take);
      p += take;
      left -= take;
      // The last input goes in together with Z_FINISH. A file of 10000 bytes is fed as 4096, 4096
      // and 1808, finishing on the third; an empty file makes one pass with no input and finishes
      // at once.
      flush = left != 0 ? Z_NO_FLUSH : Z_FINISH;
      // A completely filled chunk means deflate may still hold output, so it is called again until
      // it leaves room. Only then has it taken all the input of this pass.
      do {
        zs.next_out = chunk;
        zs.avail_out = kChunk;
        // Z_BUF_ERROR is let through: it only says that no progress was possible, as when the
        // previous call had exactly filled the chunk.
        if (deflate(&zs, flush) == Z_STREAM_ERROR) Die("deflate");
        const size_t got = kChunk - zs.avail_out;
        if (at + got > streams.bytes.size()) Die("stream arena too small");
        std::memcpy(streams.bytes.data() + at, chunk, got);
        at += got;
      } while (zs.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&zs);
    streams.size[i] = at - streams.offset[i];
    if (crc != m.crc) Die("crc");
  }
}

// Per file: a new stream, the whole file in one call.
size_t ZlibDeflateWhole(const Corpus &corpus, int level, Streams &streams) {
  size_t at = 0;
  for (size_t i = 0; i < corpus.members.size(); ++i) {
    const Member &m = corpus.members[i];
    z_stream zs{};
    if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      Die("deflateInit2");
    zs.next_in = const_cast<Bytef *>(corpus.bytes.data() + m.offset);
    zs.avail_in = static_cast<uInt>(m.size);
    zs.next_out = streams.bytes.data() + at;
    zs.avail_out = static_cast<uInt>(streams.bytes.size() - at);
    // With a single call, anything but Z_STREAM_END means the stream did not fit in the rest of
    // the arena or failed.
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END) Die("deflate whole");
    streams.offset[i] = at;
    streams.size[i] = zs.total_out;
    at += zs.total_out;
    deflateEnd(&zs);
  }
  return at;
}

void ZlibInflateChunks(const Corpus &corpus, const Streams &streams,
                       std::vector<unsigned char> &out) {
  constexpr size_t kChunk = 4096;
  unsigned char chunk[kChunk];
  for (size_t i = 0; i < corpus.members.size(); ++i) {
    const Member &m = corpus.members[i];
    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK) Die("inflateInit2");
    const unsigned char *p = streams.bytes.data() + streams.offset[i];
    size_t left = streams.size[i];
    // Expanded data goes to the same offset the file has in the corpus buffer.
    unsigned char *d = out.data() + m.offset;
    uLong crc = crc32(0L, Z_NULL, 0);
    int result = Z_OK;
    // Input is refilled only once used up, as one input chunk can expand to many output chunks.
    // When a stream is cut short, inflate ends up unable to progress, its error code leaves the
    // loop, and the check after inflateEnd stops the program.
    while (result == Z_OK) {
      if (zs.avail_in == 0) {
        const size_t take = std::min(left, kChunk);
        zs.next_in = const_cast<Bytef *>(p);
        zs.avail_in = static_cast<uInt>(take);
        p += take;
        left -= take;
      }
      zs.next_out = chunk;
      zs.avail_out = kChunk;
      result = inflate(&zs, Z_NO_FLUSH);
      const size_t got = kChunk - zs.avail_out;
      crc = crc32(crc, chunk, static_cast<uInt>(got));
      std::memcpy(d, chunk, got);
      d += got;
      if (result == Z_BUF_ERROR && got == 0) break;
    }
    inflateEnd(&zs);
    if (result != Z_STREAM_END || crc != m.crc) Die("inflate chunks");
  }
}

void ZlibInflateWhole(const Corpus &corpus, const Streams &streams,
                      std::vector<unsigned char> &out) {
  for (size_t i = 0; i < corpus.members.size(); ++i) {
    const Member &m = corpus.members[i];
    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK) Die("inflateInit2");
    zs.next_in = const_cast<Bytef *>(streams.bytes.data() + streams.offset[i]);
    zs.avail_in = static_cast<uInt>(streams.size[i]);
    zs.next_out = out.data() + m.offset;
    // One byte more than expected lets a stream that expands too far show up as a wrong total_out.
    // That byte may be the first of the next file's range, which is written later, or the spare
    // one at the end of the buffer.
    zs.avail_out = static_cast<uInt>(m.size + 1);
    if (inflate(&zs, Z_FINISH) != Z_STREAM_END || zs.total_out != m.size) Die("inflate whole");
    inflateEnd(&zs);
  }
}

size_t EngineCompressMemory(const Corpus &corpus, int level, Streams &streams) {
  KVPkCompressor engine(level, 15, 8);
  size_t at = 0;
  for (size_t i = 0; i < corpus.members.size(); ++i) {
    const Member &m = corpus.members[i];
    KVMemory input("in", const_cast<unsigned char *>(corpus.bytes.data() + m.offset),
                   static_cast<int32_t>(m.size));
    // Room is reserved for the worst case zlib gives for this size, plus 64 bytes.
    const size_t room = deflateBound(nullptr, static_cast<uLong>(m.size)) + 64;
    if (at + room > streams.bytes.size()) Die("stream arena too small");
    KVMemory output("out", streams.bytes.data() + at, static_cast<int32_t>(room));
    if (engine.Compress(&input, &output) != KV_SUCCESS)
      Die(std::string("compress failed: ") + engine.GetStatus().GetStatusDetail());
    if ((input.GetCrc32() ^ 0xFFFFFFFFu) != m.crc) Die("engine CRC differs for " + m.path);
    streams.offset[i] = at;
    streams.size[i] = static_cast<size_t>(output.GetSize());
    // Advances by the bytes produced, not by the room reserved, so the streams lie end to end.
    at += streams.size[i];
  }
  return at;
}

void EngineExpandMemory(const Corpus &corpus, const Streams &streams,
                        std::vector<unsigned char> &out) {
  KVPkDecompressor engine;
  for (size_t i = 0; i < corpus.members.size(); ++i) {
    const Member &m = corpus.members[i];
    KVMemory input("in", const_cast<unsigned char *>(streams.bytes.data() + streams.offset[i]),
                   static_cast<int32_t>(streams.size[i]));
    // The output block is exactly the size of the original file, placed at its corpus offset.
    KVMemory output("out", out.data() + m.offset, static_cast<int32_t>(m.size));
    if (engine.Decompress(&input, &output, -1) != KV_SUCCESS)
      Die(std::string("expand failed: ") + engine.GetStatus().GetStatusDetail());
    if ((output.GetCrc32() ^ 0xFFFFFFFFu) != m.crc || static_cast<size_t>(output.GetSize()) != m.size)
      Die("expanded data differs for " + m.path);
  }
}

// Decimal megabytes per second: 50000000 bytes in 0.25 s give 200.
double Rate(size_t bytes, double seconds) { return static_cast<double>(bytes) / 1e6 / seconds; }

}  // namespace

int main(int argc, char **argv) {
  int reps = 3;
  std::string levelList = "1,6,9";
  std::string outRoot = fs::exists("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string();
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // At least one run, because Median needs a value.
    if (arg == "-r" && i + 1 < argc) reps = std::max(1, std::atoi(argv[++i]));
    else if (arg == "-l" && i + 1 < argc) levelList = argv[++i];
    else if (arg == "-o" && i + 1 < argc) outRoot = argv[++i];
    else dir = arg;
  }
  if (dir.empty() || !fs::is_directory(dir))
    Die("usage: engine_bench [-r REPS] [-l LEVELS] [-o OUT] DIR (a folder of files)");
  std::vector<int> levels;
  // atoi stops at the comma, so "1,6,9" is read from positions 0, 2 and 4. A trailing comma adds
  // no level, as the position then equals the length.
  for (size_t at = 0; at < levelList.size();) {
    levels.push_back(std::atoi(levelList.c_str() + at));
    const size_t comma = levelList.find(',', at);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }

  const Corpus corpus = LoadCorpus(dir);
  std::string pattern = outRoot + "/kvengine-bench-XXXXXX";
  // mkdtemp replaces the X characters in place, so pattern holds the real folder name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) Die("cannot make a folder under " + outRoot);
  const std::string out = pattern;

  Streams streams;
  // Sized once, outside the timings, with slack for data that grows when deflated. Two files
  // totalling 1000000 bytes get 1000000 + 10000 + 2048 + 65536 = 1077584.
  streams.bytes.resize(corpus.total + corpus.total / 100 + 1024 * corpus.members.size() + 65536);
  streams.offset.resize(corpus.members.size());
  streams.size.resize(corpus.members.size());
  std::vector<unsigned char> expanded(corpus.total + 1);

  std::printf("corpus %s: %zu files, %.1f MB; %d runs each, medians; MB/s of uncompressed bytes\n",
              dir.c_str(), corpus.members.size(), corpus.total / 1e6, reps);
  std::printf("%-5s %-8s %9s %9s %9s %9s %9s %9s %9s %6s\n", "level", "task", "files",
              "memory", "zlib/4k", "zlib", "files/4k", "mem/4k", "mem/zlib", "ratio");
  for (int level : levels) {
    // Times per variant: f is files, m memory, z zlib in chunks, w zlib whole; the second letter
    // is c for compressing and d for expanding.
    std::vector<double> fc, mc, zc, wc, fd, md, zd, wd;
    size_t compressed = 0;
    for (int r = 0; r < reps; ++r) {
      Timed(fc, [&] { compressed = EngineCompress(corpus, level, out); });
      Timed(zc, [&] { ZlibDeflateChunks(corpus, level, streams); });
      Timed(wc, [&] { ZlibDeflateWhole(corpus, level, streams); });
      // Has to stay the last compressor: it leaves the engine's streams in the arena, so both zlib
      // expanders and EngineExpandMemory work on the same input. It also shows that zlib can read
      // what the engine writes.
      Timed(mc, [&] { EngineCompressMemory(corpus, level, streams); });

      Timed(fd, [&] { EngineExpand(corpus, out); });
      Timed(zd, [&] { ZlibInflateChunks(corpus, streams, expanded); });
      Timed(wd, [&] { ZlibInflateWhole(corpus, streams, expanded); });
      Timed(md, [&] { EngineExpandMemory(corpus, streams, expanded); });
    }
    // Uses the sizes of the engine's .z files, so both rows of a level show the same ratio.
    const double ratio = static_cast<double>(corpus.total) / static_cast<double>(compressed);
    // Takes median times, not rates. An engine time of 1.2 s against 1.0 s for zlib prints as
    // +20.0%, that is, slower.
    auto row = [&](const char *task, double f, double m, double z, double w) {
      std::printf("%-5d %-8s %9.1f %9.1f %9.1f %9.1f %+8.1f%% %+8.1f%% %+8.1f%% %6.2f\n", level,
                  task, Rate(corpus.total, f), Rate(corpus.total, m), Rate(corpus.total, z),
                  Rate(corpus.total, w), (f / z - 1) * 100, (m / z - 1) * 100, (m / w - 1) * 100,
                  ratio);
    };
    row("deflate", Median(fc), Median(mc), Median(zc), Median(wc));
    row("inflate", Median(fd), Median(md), Median(zd), Median(wd));
    // Shows each level's rows as soon as they are ready, even when the output goes to a pipe.
    std::fflush(stdout);
  }
  std::printf("files/4k, mem/4k, mem/zlib: the engines' time (file to file, memory to memory) over\n"
              "zlib's time (4 KiB chunks with CRC-32, whole buffers) - 1; positive: slower\n");
  fs::remove_all(out);
  return 0;
}
