// test_zip_writer.h - writes small ZIP files with every field chosen by the test (method,
// deflate option bits, DOS stamp, DOS attributes, comments), so the viewer can be shown
// entries that no one tool makes all of.
#ifndef ZIPVIEW_TEST_ZIP_WRITER_H
#define ZIPVIEW_TEST_ZIP_WRITER_H

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace zipview_test {

struct Member {
  std::string name;
  std::string data;
  int method = 8;       // 0 stored, 8 deflated
  int option = 0;       // deflate option, general purpose bits 1-2
  int zlibLevel = 6;
  int year = 1997, month = 3, day = 7, hour = 9, minute = 5, second = 0;
  uint8_t dosAttributes = 0x20;  // archive
  std::string comment;
};

inline uint32_t Crc32(const std::string &data) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef *>(data.data()), static_cast<uInt>(data.size())));
}

inline std::string RawDeflate(const std::string &data, int level) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

class Bytes {
 public:
  void U16(unsigned v) { s.push_back(char(v & 0xFF)); s.push_back(char((v >> 8) & 0xFF)); }
  void U32(uint32_t v) { U16(v & 0xFFFF); U16(v >> 16); }
  void Raw(const std::string &t) { s += t; }
  std::string s;
};

// The whole archive as bytes; stored members keep their data, deflated ones are compressed
// with their zlib level and carry their option in the flags.
inline std::string ZipBytes(const std::vector<Member> &members, const std::string &comment) {
  Bytes file, central;
  for (const Member &m : members) {
    const std::string packed = m.method == 8 ? RawDeflate(m.data, m.zlibLevel) : m.data;
    const unsigned flags = m.method == 8 ? unsigned(m.option) << 1 : 0;
    const unsigned time = unsigned(m.hour << 11 | m.minute << 5 | m.second / 2);
    const unsigned date = unsigned((m.year - 1980) << 9 | m.month << 5 | m.day);
    const uint32_t crc = Crc32(m.data);
    const uint32_t offset = uint32_t(file.s.size());
    file.U32(0x04034b50);
    file.U16(20); file.U16(flags); file.U16(unsigned(m.method)); file.U16(time); file.U16(date);
    file.U32(crc); file.U32(uint32_t(packed.size())); file.U32(uint32_t(m.data.size()));
    file.U16(unsigned(m.name.size())); file.U16(0);
    file.Raw(m.name); file.Raw(packed);
    central.U32(0x02014b50);
    central.U16(20); central.U16(20); central.U16(flags); central.U16(unsigned(m.method));
    central.U16(time); central.U16(date); central.U32(crc);
    central.U32(uint32_t(packed.size())); central.U32(uint32_t(m.data.size()));
    central.U16(unsigned(m.name.size())); central.U16(0); central.U16(unsigned(m.comment.size()));
    central.U16(0); central.U16(0); central.U32(m.dosAttributes); central.U32(offset);
    central.Raw(m.name); central.Raw(m.comment);
  }
  const uint32_t directoryOffset = uint32_t(file.s.size());
  file.Raw(central.s);
  file.U32(0x06054b50);
  file.U16(0); file.U16(0);
  file.U16(unsigned(members.size() & 0xFFFF)); file.U16(unsigned(members.size() & 0xFFFF));
  file.U32(uint32_t(central.s.size())); file.U32(directoryOffset);
  file.U16(unsigned(comment.size())); file.Raw(comment);
  return file.s;
}

inline void WriteFile(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace zipview_test

#endif
