// engine_test_support.h - what the engine and tool tests share: the CRC register and Python's
// zlib as an independent judge of raw deflate streams. Folders, files, status checks and the
// sample data (SampleData, test_data.h) come from tests/support.
#ifndef KV_TESTS_ENGINE_TEST_SUPPORT_H
#define KV_TESTS_ENGINE_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "status_checks.h"
#include "temp_folder.h"
#include "test_data.h"

namespace kvtest {

using Bytes = std::string;

// The CRC register as storage objects keep it (started at all ones, not inverted), computed
// by zlib on its own.
inline uint32_t CrcRegister(const Bytes &bytes) {
  uLong crc = crc32(0L, reinterpret_cast<const Bytef *>(bytes.data()),
                    static_cast<uInt>(bytes.size()));
  return static_cast<uint32_t>(crc) ^ 0xFFFFFFFFu;
}

// Runs Python's zlib over a list of jobs in one process. Each job is
//   "inflate", in, out: raw inflate (decompressobj(-15)) of the whole file; the job fails
//                       unless the stream ends and nothing follows it;
//   "deflate:L", in, out: raw deflate (compressobj(L, DEFLATED, -15)) of the whole file.
// Returns the exit status: 0 when every job succeeded.
struct PythonJob {
  std::string operation;
  std::string input;
  std::string output;
};

inline int RunPythonZlib(const std::vector<PythonJob> &jobs) {
  static const char kScript[] =
      "import sys, zlib\n"
      "a = sys.argv[1:]\n"
      "for i in range(0, len(a), 3):\n"
      "    op, src, dst = a[i], a[i + 1], a[i + 2]\n"
      "    data = open(src, 'rb').read()\n"
      "    if op == 'inflate':\n"
      "        d = zlib.decompressobj(-15)\n"
      "        out = d.decompress(data) + d.flush()\n"
      "        if not d.eof or d.unused_data:\n"
      "            sys.exit(3)\n"
      "    else:\n"
      "        c = zlib.compressobj(int(op.split(':')[1]), zlib.DEFLATED, -15)\n"
      "        out = c.compress(data) + c.flush()\n"
      "    open(dst, 'wb').write(out)\n";
  std::ostringstream command;
  command << "python3 -c \"" << kScript << "\"";
  for (const PythonJob &job : jobs)
    command << " '" << job.operation << "' '" << job.input << "' '" << job.output << "'";
  return std::system(command.str().c_str());
}

}  // namespace kvtest

#endif  // KV_TESTS_ENGINE_TEST_SUPPORT_H
