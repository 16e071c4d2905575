// zip_builder.cpp - the archive builder: records written field by field, with zlib's raw
// deflate for the members' data.
#include "zip_builder.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <utility>

namespace kvzipbuild {

// Builds ZIP archives in memory, field by field, and writes them to disk. BuildZip goes over the
// members twice: the first pass appends local headers and data and keeps each member's CRC, sizes
// and offset, the second turns these into directory records, and the end records follow. Long zero
// tails are not held in memory but noted as holes, so a file offset is an index into the bytes
// plus the holes before it. WriteZip later seeks over those holes. Optional overrides replace
// single fields without changing the bytes around them, which lets an archive contradict itself.
void Put16(Bytes &b, uint32_t v) {
  b.push_back(static_cast<char>(v & 0xFF));
  b.push_back(static_cast<char>((v >> 8) & 0xFF));
}
// The low half goes first, as ZIP is little-endian: 0x04034b50 becomes the bytes 50 4b 03 04.
void Put32(Bytes &b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
void Put64(Bytes &b, uint64_t v) {
  Put32(b, static_cast<uint32_t>(v));
  Put32(b, static_cast<uint32_t>(v >> 32));
}
// Overwrites in place and never grows b, so at + 1 must already be a valid index.
void Poke16(Bytes &b, size_t at, uint32_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void Poke32(Bytes &b, size_t at, uint32_t v) {
  Poke16(b, at, v & 0xFFFF);
  Poke16(b, at + 2, v >> 16);
}

uint32_t Crc32(const Bytes &data) {
  return static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef *>(data.data()), static_cast<uInt>(data.size())));
}

Bytes RawDeflate(const Bytes &data, int level) {
  z_stream z{};
  // Negative window bits make zlib emit a raw stream without its header and checksum, the form ZIP
  // members hold.
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // The buffer is sized from deflateBound so that the single Z_FINISH call below can complete the
  // stream.
  Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Bytes RawDeflateZeros(size_t count) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes zeros(1 << 16, '\0');
  Bytes out;
  char chunk[1 << 14];
  size_t left = count;
  int flush;
  // The body runs at least once, so a count of 0 still goes through Z_FINISH and gives a complete
  // empty stream.
  do {
    size_t take = left < zeros.size() ? left : zeros.size();
    left -= take;
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = reinterpret_cast<Bytef *>(zeros.data());
    z.avail_in = static_cast<uInt>(take);
    // A full chunk means zlib may hold more output, so the same input step repeats until a chunk
    // has room left.
    do {
      z.next_out = reinterpret_cast<Bytef *>(chunk);
      z.avail_out = sizeof chunk;
      deflate(&z, flush);
      out.append(chunk, sizeof chunk - z.avail_out);
    } while (z.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&z);
  return out;
}

namespace {

constexpr uint32_t kPlaceholder32 = 0xFFFFFFFF;

// The CRC-32 of `data` followed by `zeros` zero bytes, without making them: the CRC of the
// run is put together from those of runs of 1, 2, 4 ... bytes (zlib's crc32_combine).
uint32_t CrcWithZeros(const Bytes &data, uint64_t zeros) {
  const uLong head = crc32(0L, reinterpret_cast<const Bytef *>(data.data()), static_cast<uInt>(data.size()));
  if (zeros == 0) return static_cast<uint32_t>(head);
  const Bytef zero = 0;
  uLong block = crc32(0L, &zero, 1);
  uint64_t blockLength = 1;
  uLong run = 0;
  // Walks the bits of zeros while block doubles. For 5 (binary 101), run takes the block of 1,
  // skips that of 2 and takes that of 4. The work grows with the number of bits, not of bytes.
  for (uint64_t left = zeros; left != 0; left >>= 1) {
    if (left & 1) run = crc32_combine(run, block, static_cast<z_off_t>(blockLength));
    block = crc32_combine(block, block, static_cast<z_off_t>(blockLength));
    blockLength *= 2;
  }
  return static_cast<uint32_t>(crc32_combine(head, run, static_cast<z_off_t>(zeros)));
}

uint32_t Low32(uint64_t v) { return static_cast<uint32_t>(v); }

}  // namespace

Bytes Zip64Field(const std::vector<uint64_t> &values) {
  Bytes field;
  Put16(field, 0x0001);
  // The size excludes the 4 bytes of tag and size: three values give 24 in a field of 28 bytes.
  Put16(field, static_cast<uint32_t>(values.size() * 8));
  for (uint64_t v : values) Put64(field, v);
  return field;
}

Built BuildZip(const std::vector<Member> &members, const Layout &layout) {
  Built out;
  Bytes &b = out.bytes;
  b = layout.prefix;
  // Bytes of holes so far: a file offset is an index into b plus these.
  uint64_t holes = 0;
  // Subtracted from offsets to make them count from the end of the prefix. With a 10-byte prefix
  // the first member is at 10 when adjusted for it, else at 0.
  const uint64_t shift = layout.adjustForPrefix ? 0 : layout.prefix.size();
  struct Written {
    Bytes payload;
    uint32_t crc;
    uint64_t compressed;
    uint64_t uncompressed;
    uint64_t offset;
  };
  std::vector<Written> written;
  for (const Member &m : members) {
    Written w;
    // A given payload is written as it is, while the CRC and uncompressed size still come from
    // data.
    w.payload = m.payload ? *m.payload : (m.method == 8 ? RawDeflate(m.data, m.level) : m.data);
    w.crc = m.crc.value_or(CrcWithZeros(m.data, m.zeroTail));
    w.compressed = w.payload.size() + m.zeroTail;
    w.uncompressed = m.data.size() + m.zeroTail;
    w.offset = b.size() + holes - shift;
    out.localOffsets.push_back(Low32(w.offset));
    const uint16_t flags = static_cast<uint16_t>(m.flags | (m.descriptor ? 8 : 0));
    // Without a local header the member still gets a directory record, whose offset is where the
    // header would have stood.
    if (m.writeLocal) {
      const Bytes &lname = m.localName ? *m.localName : m.name;
      // A streaming writer knows neither the CRC nor the sizes when it writes the header.
      const uint64_t localCompressed = m.descriptor ? 0 : w.compressed;
      const uint64_t localUncompressed = m.descriptor ? 0 : w.uncompressed;
      Bytes localExtra = m.localExtra;
      // The ZIP64 field goes before the caller's extra bytes, and the 32-bit sizes below then hold
      // placeholders unless overridden.
      if (m.zip64)
        localExtra = Zip64Field({m.localZip64UncompressedSize.value_or(localUncompressed),
                                 m.localZip64CompressedSize.value_or(localCompressed)}) +
                     localExtra;
      Put32(b, 0x04034b50);
      Put16(b, m.zip64 ? 45 : 20);
      Put16(b, flags);
      Put16(b, m.method);
      Put16(b, m.time);
      Put16(b, m.date);
      Put32(b, m.descriptor ? 0 : w.crc);
      Put32(b, m.compressedSize.value_or(m.zip64 ? kPlaceholder32 : Low32(localCompressed)));
      Put32(b, m.uncompressedSize.value_or(m.zip64 ? kPlaceholder32 : Low32(localUncompressed)));
      // An override changes only the stated length; the whole name and extra field are still
      // appended.
      Put16(b, m.localNameLength.value_or(static_cast<uint16_t>(lname.size())));
      Put16(b, m.localExtraLength.value_or(static_cast<uint16_t>(localExtra.size())));
      b += lname;
      b += localExtra;
      b += w.payload;
      if (m.zeroTail > 0) {
        // The hole is placed by its index in bytes, while holes moves later file offsets: after
        // 100 bytes and a tail of 1000, the next offset is 1100 before shift.
        out.holes.push_back({b.size(), m.zeroTail});
        holes += m.zeroTail;
      }
      // The descriptor carries the CRC and sizes that the header left at zero, the sizes in 8
      // bytes each for ZIP64.
      if (m.descriptor) {
        Put32(b, 0x08074b50);
        Put32(b, w.crc);
        if (m.zip64) {
          Put64(b, w.compressed);
          Put64(b, w.uncompressed);
        } else {
          Put32(b, Low32(w.compressed));
          Put32(b, Low32(w.uncompressed));
        }
      }
    }
    written.push_back(std::move(w));
  }
  out.directoryStart = static_cast<uint32_t>(b.size());
  const uint64_t directoryStart = b.size() + holes;
  for (size_t i = 0; i < members.size(); ++i) {
    const Member &m = members[i];
    const Written &w = written[i];
    Bytes centralExtra = m.centralExtra;
    if (m.zip64) {
      Bytes field = Zip64Field({m.zip64UncompressedSize.value_or(w.uncompressed),
                                m.zip64CompressedSize.value_or(w.compressed), m.zip64Offset.value_or(w.offset)});
      if (m.zip64FieldSize) {
        // Cuts or pads the values behind the 4-byte header: a size of 8 keeps only the
        // uncompressed size. The stated size is then patched to match.
        field.resize(4 + *m.zip64FieldSize, '\0');
        Poke16(field, 2, *m.zip64FieldSize);
      }
      centralExtra = field + centralExtra;
    }
    out.recordOffsets.push_back(static_cast<uint32_t>(b.size()));
    Put32(b, 0x02014b50);
    Put16(b, 20);
    Put16(b, m.zip64 ? 45 : 20);
    Put16(b, static_cast<uint16_t>(m.flags | (m.descriptor ? 8 : 0)));
    Put16(b, m.method);
    Put16(b, m.time);
    Put16(b, m.date);
    Put32(b, w.crc);
    Put32(b, m.compressedSize.value_or(m.zip64 ? kPlaceholder32 : Low32(w.compressed)));
    Put32(b, m.uncompressedSize.value_or(m.zip64 ? kPlaceholder32 : Low32(w.uncompressed)));
    Put16(b, m.nameLength.value_or(static_cast<uint16_t>(m.name.size())));
    Put16(b, m.extraLength.value_or(static_cast<uint16_t>(centralExtra.size())));
    Put16(b, m.commentLength.value_or(static_cast<uint16_t>(m.comment.size())));
    Put16(b, 0);
    Put16(b, 0);
    Put32(b, m.externalAttributes);
    Put32(b, m.offset.value_or(m.zip64 ? kPlaceholder32 : Low32(w.offset)));
    b += m.name;
    b += centralExtra;
    b += m.comment;
  }
  // No holes lie within the directory, so the difference of two indexes is its true size.
  const uint64_t dirSize = layout.directorySize.value_or(static_cast<uint32_t>(b.size() - out.directoryStart));
  const uint64_t dirOffset = layout.directoryOffset ? *layout.directoryOffset : directoryStart - shift;
  const uint16_t count = layout.entries.value_or(static_cast<uint16_t>(members.size()));
  const bool placeholders = layout.zip64 && layout.zip64Placeholders;
  if (layout.zip64) {
    out.zip64End = static_cast<uint32_t>(b.size());
    const uint64_t zip64End = b.size() + holes - shift;
    const uint64_t entries = layout.zip64Entries.value_or(members.size());
    Put32(b, 0x06064b50);
    // Counts the bytes after this field: 2 + 2 + 4 + 4 and four values of 8.
    Put64(b, 44);
    Put16(b, 45);
    Put16(b, 45);
    Put32(b, 0);
    Put32(b, 0);
    Put64(b, entries);
    Put64(b, entries);
    Put64(b, dirSize);
    Put64(b, dirOffset);
    Put32(b, 0x07064b50);
    Put32(b, 0);
    Put64(b, layout.locatorOffset.value_or(zip64End));
    Put32(b, layout.locatorDisks.value_or(1));
  }
  // Set even when no end record is written; it is then the length of the bytes.
  out.endOffset = static_cast<uint32_t>(b.size());
  if (layout.writeEnd) {
    Put32(b, 0x06054b50);
    Put16(b, 0);
    Put16(b, 0);
    Put16(b, placeholders ? 0xFFFF : count);
    Put16(b, placeholders ? 0xFFFF : count);
    Put32(b, placeholders ? kPlaceholder32 : Low32(dirSize));
    Put32(b, placeholders ? kPlaceholder32 : Low32(dirOffset));
    Put16(b, layout.commentLength.value_or(static_cast<uint16_t>(layout.comment.size())));
    b += layout.comment;
  }
  return out;
}

bool WriteZip(const std::string &path, const Built &built) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  size_t from = 0;
  // Continues from where the last call stopped, repeats after short writes, and does nothing once
  // ok is false.
  auto writeUpTo = [&](size_t to) {
    while (ok && from < to) {
      const ssize_t n = write(fd, built.bytes.data() + from, to - from);
      ok = n > 0;
      if (ok) from += static_cast<size_t>(n);
    }
  };
  // Holes must be in ascending order of position, as BuildZip adds them. Seeking past the end
  // leaves a gap that reads as zeros.
  for (const Hole &hole : built.holes) {
    writeUpTo(hole.at);
    ok = ok && lseek(fd, static_cast<off_t>(hole.length), SEEK_CUR) >= 0;
  }
  writeUpTo(built.bytes.size());
  // A hole at the very end still counts in the file's length.
  const off_t end = lseek(fd, 0, SEEK_CUR);
  // Seeking alone does not lengthen a file, so the length is set to the final position.
  ok = ok && end >= 0 && ftruncate(fd, end) == 0;
  // close comes first in the condition so that the descriptor is released after a failure too.
  return close(fd) == 0 && ok;
}

Member Stored(Bytes name, Bytes data) {
  Member m;
  m.name = std::move(name);
  m.data = std::move(data);
  return m;
}
// The data is kept uncompressed here; BuildZip deflates it on seeing method 8.
Member Deflated(Bytes name, Bytes data) {
  Member m = Stored(std::move(name), std::move(data));
  m.method = 8;
  return m;
}

// Seconds are stored in steps of two: 13:45:31 gives 26624 + 1440 + 15 = 28079, which reads back
// as 13:45:30.
uint16_t DosTime(int hour, int minute, int second) {
  return static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
}
// Seven bits hold the year, so 1980 to 2107 fit: 2024-03-15 gives 22528 + 96 + 15 = 22639.
uint16_t DosDate(int year, int month, int day) {
  return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
}

}  // namespace kvzipbuild
