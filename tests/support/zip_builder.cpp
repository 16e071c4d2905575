// zip_builder.cpp - the archive builder: records written field by field, with zlib's raw
// deflate for the members' data.
#include "zip_builder.h"

#include <zlib.h>

#include <utility>

namespace kvzipbuild {

void Put16(Bytes &b, uint32_t v) {
  b.push_back(static_cast<char>(v & 0xFF));
  b.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(Bytes &b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
void Put64(Bytes &b, uint64_t v) {
  Put32(b, static_cast<uint32_t>(v));
  Put32(b, static_cast<uint32_t>(v >> 32));
}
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
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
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
  do {
    size_t take = left < zeros.size() ? left : zeros.size();
    left -= take;
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = reinterpret_cast<Bytef *>(zeros.data());
    z.avail_in = static_cast<uInt>(take);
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

Built BuildZip(const std::vector<Member> &members, const Layout &layout) {
  Built out;
  Bytes &b = out.bytes;
  b = layout.prefix;
  const uint32_t shift = layout.adjustForPrefix ? 0 : static_cast<uint32_t>(layout.prefix.size());
  std::vector<Bytes> payloads;
  for (const Member &m : members) {
    Bytes payload = m.payload ? *m.payload : (m.method == 8 ? RawDeflate(m.data, m.level) : m.data);
    const uint32_t offset = static_cast<uint32_t>(b.size()) - shift;
    out.localOffsets.push_back(offset);
    if (m.writeLocal) {
      const Bytes &lname = m.localName ? *m.localName : m.name;
      Put32(b, 0x04034b50);
      Put16(b, 20);
      Put16(b, m.flags);
      Put16(b, m.method);
      Put16(b, m.time);
      Put16(b, m.date);
      Put32(b, m.crc.value_or(Crc32(m.data)));
      Put32(b, m.compressedSize.value_or(static_cast<uint32_t>(payload.size())));
      Put32(b, m.uncompressedSize.value_or(static_cast<uint32_t>(m.data.size())));
      Put16(b, m.localNameLength.value_or(static_cast<uint16_t>(lname.size())));
      Put16(b, m.localExtraLength.value_or(static_cast<uint16_t>(m.localExtra.size())));
      b += lname;
      b += m.localExtra;
      b += payload;
    }
    payloads.push_back(std::move(payload));
  }
  out.directoryStart = static_cast<uint32_t>(b.size());
  for (size_t i = 0; i < members.size(); ++i) {
    const Member &m = members[i];
    out.recordOffsets.push_back(static_cast<uint32_t>(b.size()));
    Put32(b, 0x02014b50);
    Put16(b, 20);
    Put16(b, 20);
    Put16(b, m.flags);
    Put16(b, m.method);
    Put16(b, m.time);
    Put16(b, m.date);
    Put32(b, m.crc.value_or(Crc32(m.data)));
    Put32(b, m.compressedSize.value_or(static_cast<uint32_t>(payloads[i].size())));
    Put32(b, m.uncompressedSize.value_or(static_cast<uint32_t>(m.data.size())));
    Put16(b, m.nameLength.value_or(static_cast<uint16_t>(m.name.size())));
    Put16(b, m.extraLength.value_or(static_cast<uint16_t>(m.centralExtra.size())));
    Put16(b, m.commentLength.value_or(static_cast<uint16_t>(m.comment.size())));
    Put16(b, 0);
    Put16(b, 0);
    Put32(b, m.externalAttributes);
    Put32(b, m.offset.value_or(out.localOffsets[i]));
    b += m.name;
    b += m.centralExtra;
    b += m.comment;
  }
  const uint32_t dirEnd = static_cast<uint32_t>(b.size());
  const uint32_t dirSize = layout.directorySize.value_or(dirEnd - out.directoryStart);
  const uint32_t dirOffset = layout.directoryOffset.value_or(out.directoryStart - shift);
  const uint16_t count = layout.entries.value_or(static_cast<uint16_t>(members.size()));
  if (layout.zip64) {
    const uint32_t zip64End = static_cast<uint32_t>(b.size());
    Put32(b, 0x06064b50);
    Put64(b, 44);
    Put16(b, 45);
    Put16(b, 45);
    Put32(b, 0);
    Put32(b, 0);
    Put64(b, members.size());
    Put64(b, members.size());
    Put64(b, dirSize);
    Put64(b, dirOffset);
    Put32(b, 0x07064b50);
    Put32(b, 0);
    Put64(b, zip64End);
    Put32(b, 1);
  }
  out.endOffset = static_cast<uint32_t>(b.size());
  if (layout.writeEnd) {
    Put32(b, 0x06054b50);
    Put16(b, 0);
    Put16(b, 0);
    Put16(b, layout.zip64 ? 0xFFFF : count);
    Put16(b, layout.zip64 ? 0xFFFF : count);
    Put32(b, layout.zip64 ? 0xFFFFFFFF : dirSize);
    Put32(b, layout.zip64 ? 0xFFFFFFFF : dirOffset);
    Put16(b, layout.commentLength.value_or(static_cast<uint16_t>(layout.comment.size())));
    b += layout.comment;
  }
  return out;
}

Member Stored(Bytes name, Bytes data) {
  Member m;
  m.name = std::move(name);
  m.data = std::move(data);
  return m;
}
Member Deflated(Bytes name, Bytes data) {
  Member m = Stored(std::move(name), std::move(data));
  m.method = 8;
  return m;
}

uint16_t DosTime(int hour, int minute, int second) {
  return static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
}
uint16_t DosDate(int year, int month, int day) {
  return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
}

}  // namespace kvzipbuild
