// kvzip_runner.h - helpers of the kvzip tests: a fresh temporary folder per test, running
// shell commands in it with their output and errors captured apart, sample folders, and
// parsers for the verbose listings of "unzip -v" and "kvzip list -v". Folders and files come
// from tests/support.
#ifndef KVZIP_TESTS_KVZIP_RUNNER_H
#define KVZIP_TESTS_KVZIP_RUNNER_H

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "temp_folder.h"
#include "test_data.h"
#include "zip_judges.h"

namespace kvtest {

struct RunResult {
  int status = -1;  // exit status, or -1 when the command did not exit normally
  std::string out;
  std::string err;
};

// Bytes that deflate well (SomeText) or not at all (RandomBytes) come from test_data.h.

// A fresh folder under the system's temporary folder, removed at the end of the test. It is
// not the current folder: Run starts its commands there.
class KvzipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    made = std::make_unique<TempFolder>("kvzip-test");
    ASSERT_TRUE(made->Made());
    folder = made->Text();
  }
  void TearDown() override { made.reset(); }

  std::string Path(const std::string &name) const { return folder + "/" + name; }

  // Runs `command` with sh in the test folder; "kvzip" in it (and the variable KVZIP, for
  // commands that start another shell) is the tool under test.
  RunResult Run(const std::string &command) const {
    std::string script = "cd '" + folder + "' && KVZIP='" KV_KVZIP_EXE "' && export KVZIP && "
                         "kvzip() { \"$KVZIP\" \"$@\"; }; " + command;
    // The captured output goes beside the folder, so that wildcards in it never see it.
    std::string full = "sh -c '" + Escape(script) + "' >'" + folder + ".out' 2>'" + folder + ".err' </dev/null";
    int raw = std::system(full.c_str());
    RunResult result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = ReadFile(folder + ".out");
    result.err = ReadFile(folder + ".err");
    std::remove((folder + ".out").c_str());
    std::remove((folder + ".err").c_str());
    return result;
  }

  // The sample folder "sample": text, incompressible data, an empty file, a name with a
  // blank, and two levels of subfolders. The text of readme.txt (seed 94) is one where the
  // bit that TestFindsAFlippedByteThatUnzipFinds flips in its deflated data leaves a stream
  // that still inflates, to other bytes: a CRC error, not a broken stream.
  void MakeSample() {
    WriteFile(Path("sample/readme.txt"), SomeText(20000, 94));
    WriteFile(Path("sample/data.bin"), RandomBytes(70000, 7));
    WriteFile(Path("sample/empty.txt"), "");
    WriteFile(Path("sample/with blank.txt"), SomeText(300, 111));
    WriteFile(Path("sample/sub/notes.txt"), SomeText(5000, 112));
    WriteFile(Path("sample/sub/deeper/table.csv"), SomeText(9000, 113));
  }

  std::string folder;

 private:
  std::unique_ptr<TempFolder> made;

  static std::string Escape(const std::string &text) {
    std::string result;
    for (char c : text) {
      if (c == '\'') result += "'\\''";
      else result += c;
    }
    return result;
  }
};

// One member of a verbose listing.
struct Member {
  int64_t size = -1;
  int64_t compressed = -1;
  std::string crc;     // 8 lower-case hex digits
  std::string minute;  // date and time to the minute: "2026-12-20 05:16"
  std::string mode;    // kvzip list -v only: "-rw-r--r--"
  std::string saving;  // kvzip list -v only: the Cmpr column, "95%"
  std::string ratio;   // kvzip list -v only: the Ratio column, "5%" (not compared: unzip has none)
  std::string cipher;  // kvzip list -v only, when a member is encrypted: "AES-256", "-" for none
  bool operator==(const Member &other) const {
    return size == other.size && compressed == other.compressed && crc == other.crc &&
           minute == other.minute && saving == other.saving;
  }
};
using Listing = std::map<std::string, Member>;

inline std::ostream &operator<<(std::ostream &out, const Listing &listing) {
  for (const auto &[name, member] : listing)
    out << "\n  " << name << " " << member.size << " " << member.compressed << " " << member.crc << " "
        << member.minute << " " << member.saving;
  return out;
}

// Splits the first `fields` blank-separated fields off `line`; the rest (the name, which may
// hold blanks) goes last.
// The non-empty lines of `text`, as a set (for listings whose order does not matter).
inline std::set<std::string> Lines(const std::string &text) {
  std::set<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) lines.insert(line);
  return lines;
}

inline std::vector<std::string> SplitFields(const std::string &line, int fields) {
  std::vector<std::string> parts;
  std::string::size_type at = 0;
  for (int k = 0; k < fields; ++k) {
    at = line.find_first_not_of(' ', at);
    if (at == std::string::npos) return parts;
    std::string::size_type end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    parts.push_back(line.substr(at, end - at));
    at = end;
  }
  at = line.find_first_not_of(' ', at);
  parts.push_back(at == std::string::npos ? std::string() : line.substr(at));
  return parts;
}

// "unzip -v": Length Method Size Cmpr Date Time CRC-32 Name, between two dashed lines.
inline Listing ParseUnzipVerbose(const std::string &text) {
  Listing listing;
  std::istringstream lines(text);
  std::string line;
  bool inTable = false;
  while (std::getline(lines, line)) {
    if (line.rfind("--------", 0) == 0) {
      if (inTable) break;
      inTable = true;
      continue;
    }
    if (!inTable) continue;
    std::vector<std::string> parts = SplitFields(line, 7);
    if (parts.size() != 8) continue;
    Member member;
    member.size = std::stoll(parts[0]);
    member.compressed = std::stoll(parts[2]);
    member.saving = parts[3];
    member.crc = parts[6];
    member.minute = parts[4] + " " + parts[5].substr(0, 5);
    listing[parts[7]] = member;
  }
  return listing;
}

// "kvzip list -v": Length Method [Cipher] Cmpr Size Ratio Date Time CRC-32 Mode Name (the Cipher
// column when a member is encrypted); comment lines start with "Comment:" after the indent.
inline Listing ParseKvzipVerbose(const std::string &text, std::map<std::string, std::string> *comments = nullptr) {
  Listing listing;
  std::istringstream lines(text);
  std::string line, last;
  bool inTable = false, cipherColumn = false;
  while (std::getline(lines, line)) {
    if (line.rfind("    Length", 0) == 0) cipherColumn = line.find(" Cipher ") != std::string::npos;
    if (line.rfind("----------", 0) == 0) {
      if (inTable) break;
      inTable = true;
      continue;
    }
    if (!inTable) continue;
    std::vector<std::string> parts = SplitFields(line, cipherColumn ? 10 : 9);
    if (!parts.empty() && parts[0] == "Comment:") {
      if (comments != nullptr) (*comments)[last] = SplitFields(line, 1).back();
      continue;
    }
    Member member;
    if (cipherColumn && parts.size() == 11) {
      member.cipher = parts[2];
      parts.erase(parts.begin() + 2);
    }
    if (parts.size() != 10) continue;
    member.size = std::stoll(parts[0]);
    member.saving = parts[2];
    member.compressed = std::stoll(parts[3]);
    member.ratio = parts[4];
    member.crc = parts[7];
    member.minute = parts[5] + " " + parts[6].substr(0, 5);
    member.mode = parts[8];
    listing[parts[9]] = member;
    last = parts[9];
  }
  return listing;
}

}  // namespace kvtest

#endif  // KVZIP_TESTS_KVZIP_RUNNER_H
