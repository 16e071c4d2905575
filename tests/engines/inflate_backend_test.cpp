// Tests of KVInflateBackend, the raw deflate decoder of this build (ISA-L or zlib): streams
// made by zlib in every shape decode to their source however the input and the room are cut,
// and damaged streams end as errors or as a stream that wants more.
#include "engines/inflate_backend.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine_test_support.h"

namespace {

using kvtest::Bytes;
using Result = KVInflateBackend::Result;

// A raw deflate stream of `data` from zlib. `flushEvery` > 0 ends every so many input bytes
// with `flush` (sync or full flushes join pieces the way a parallel compressor does).
Bytes Deflate(const Bytes &data, int level, int strategy = Z_DEFAULT_STRATEGY,
              size_t flushEvery = 0, int flush = Z_SYNC_FLUSH) {
  z_stream s{};
  EXPECT_EQ(Z_OK, deflateInit2(&s, level, Z_DEFLATED, -15, 8, strategy));
  std::vector<uint8_t> room(deflateBound(&s, data.size()) + 64 + data.size() / 16);
  s.next_out = room.data();
  s.avail_out = static_cast<uInt>(room.size());
  size_t at = 0;
  const size_t piece = flushEvery > 0 ? flushEvery : data.size();
  do {
    const size_t n = std::min(piece, data.size() - at);
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data() + at));
    s.avail_in = static_cast<uInt>(n);
    at += n;
    EXPECT_NE(Z_STREAM_ERROR, deflate(&s, at == data.size() ? Z_FINISH : flush));
  } while (at < data.size());
  Bytes stream(reinterpret_cast<const char *>(room.data()), s.total_out);
  deflateEnd(&s);
  return stream;
}

struct Decoded {
  Result last = Result::kMore;
  Bytes out;
};

// Feeds `stream` in pieces of `inPiece` bytes into room of `outPiece` bytes, handing the same
// room back after each call as the decompressor does, until the end, an error, or a call that
// moves nothing when all input is given.
Decoded Drive(const Bytes &stream, size_t inPiece, size_t outPiece) {
  KVInflateBackend decoder;
  EXPECT_TRUE(decoder.Ready());
  Decoded run;
  std::vector<uint8_t> room(outPiece);
  const auto *bytes = reinterpret_cast<const uint8_t *>(stream.data());
  size_t given = 0;
  std::span<const uint8_t> input;
  for (int calls = 0; calls < 50000000; ++calls) {
    if (input.empty() && given < stream.size()) {
      const size_t n = std::min(inPiece, stream.size() - given);
      input = std::span<const uint8_t>(bytes + given, n);
      given += n;
    }
    const size_t before = input.size();
    std::span<uint8_t> free(room);
    run.last = decoder.Inflate(input, free);
    const size_t produced = room.size() - free.size();
    run.out.append(reinterpret_cast<const char *>(room.data()), produced);
    if (run.last != Result::kMore) break;
    if (produced == 0 && input.size() == before && given == stream.size()) break;
  }
  return run;
}

TEST(InflateBackend, StreamsOfEveryShapeDecodeHoweverInputAndRoomAreCut) {
  const Bytes data = kvtest::SampleData(200000, 3);
  const Bytes zeros(300000, '\0');
  struct Shape {
    const char *what;
    Bytes stream;
    const Bytes *source;
  };
  const Shape kShapes[] = {
      {"level 6", Deflate(data, 6), &data},
      {"level 1", Deflate(data, 1), &data},
      {"level 9", Deflate(data, 9), &data},
      {"stored blocks", Deflate(data, 0), &data},
      {"fixed codes", Deflate(data, 6, Z_FIXED), &data},
      {"runs of one byte", Deflate(data, 6, Z_RLE), &data},
      {"sync flushes every 128 KiB", Deflate(data, 6, Z_DEFAULT_STRATEGY, 131072), &data},
      {"sync flushes every 4 KiB", Deflate(data, 6, Z_DEFAULT_STRATEGY, 4096), &data},
      {"full flushes every 64 KiB", Deflate(data, 6, Z_DEFAULT_STRATEGY, 65536, Z_FULL_FLUSH),
       &data},
      {"zeros expanding a thousandfold", Deflate(zeros, 9), &zeros},
  };
  struct Cut {
    size_t in;
    size_t out;
  };
  constexpr Cut kCuts[] = {{1, 4096}, {7, 13}, {4096, 1}, {4096, 4096}, {65536, 4096},
                           {1u << 30, 1u << 20}};
  for (const Shape &shape : kShapes) {
    for (const Cut &cut : kCuts) {
      const Decoded run = Drive(shape.stream, cut.in, cut.out);
      EXPECT_EQ(Result::kEnd, run.last) << shape.what << ", " << cut.in << "/" << cut.out;
      EXPECT_TRUE(run.out == *shape.source)
          << shape.what << ", " << cut.in << "/" << cut.out << ": " << run.out.size();
    }
  }
}

TEST(InflateBackend, EmptyAndTinyStreamsEndWithTheirBytes) {
  for (const Bytes &source : {Bytes(), Bytes("x"), Bytes(32768, 'a'), Bytes(32769, 'b')}) {
    for (int level : {0, 1, 6, 9}) {
      const Decoded run = Drive(Deflate(source, level), 4096, 4096);
      EXPECT_EQ(Result::kEnd, run.last) << source.size() << " at level " << level;
      EXPECT_TRUE(run.out == source) << source.size() << " at level " << level;
    }
  }
}

// Bytes after the final block are not part of the stream: the end comes with the source.
TEST(InflateBackend, BytesAfterTheFinalBlockDoNotMatter) {
  const Bytes data = kvtest::SampleData(60000, 5);
  const Bytes stream = Deflate(data, 6) + kvtest::SampleData(5000, 99);
  for (size_t piece : {size_t{1}, size_t{4096}, stream.size()}) {
    const Decoded run = Drive(stream, piece, 4096);
    EXPECT_EQ(Result::kEnd, run.last) << piece;
    EXPECT_TRUE(run.out == data) << piece;
  }
}

TEST(InflateBackend, DamagedStreamsAreErrorsOrWantMore) {
  const Bytes data = kvtest::SampleData(50000, 8);
  const Bytes good = Deflate(data, 6);
  struct Case {
    const char *what;
    Bytes stream;
    Result last;
  };
  const Case kCases[] = {
      // Block type 3 does not exist.
      {"reserved block type", Bytes("\x07\x00\x00\x00", 4), Result::kError},
      // A stored block whose length and its complement disagree.
      {"stored length mismatch", Bytes("\x01\x05\x00\x00\x00hello", 10), Result::kError},
      // A fixed-code block whose first symbol is a match reaching back before the stream.
      {"distance before the start", Bytes("\x03\x02", 2) + Bytes(8, '\0'), Result::kError},
      {"cut in half", good.substr(0, good.size() / 2), Result::kMore},
      {"cut before the last byte", good.substr(0, good.size() - 1), Result::kMore},
      {"nothing", Bytes(), Result::kMore},
  };
  for (const Case &c : kCases) {
    for (size_t piece : {size_t{1}, size_t{4096}}) {
      const Decoded run = Drive(c.stream, piece, 4096);
      EXPECT_EQ(c.last, run.last) << c.what << ", pieces of " << piece;
      EXPECT_LE(run.out.size(), data.size()) << c.what;
      if (c.last == Result::kMore) {
        EXPECT_TRUE(run.out == data.substr(0, run.out.size())) << c.what;
      }
    }
  }
}

}  // namespace
