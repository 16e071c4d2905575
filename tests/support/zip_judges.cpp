// zip_judges.cpp - the other tools run over an archive.
#include "zip_judges.h"

#include "commands.h"

namespace kvtest {

namespace {

// Reads the archive named first and tests every member; with a second argument, then prints
// the member names, one a line. A refusal exits with status 1 and says why.
constexpr char kZipfileJudge[] =
    "import sys, zipfile\n"
    "z = zipfile.ZipFile(sys.argv[1])\n"
    "bad = z.testzip()\n"
    "if bad is not None:\n"
    "    sys.exit('bad member: %s' % bad)\n"
    "if len(sys.argv) > 2:\n"
    "    for name in z.namelist():\n"
    "        print(name)\n";

// The script is one quoted word after -c, so sys.argv[1] is the archive. The extra word "names"
// only has to exist: it makes len(sys.argv) 3, which turns on the printing of the member names.
CommandResult RunZipfileJudge(const std::string &archive, bool names) {
  return RunCommand("python3 -c " + ShellQuote(kZipfileJudge) + " " + ShellQuote(archive) +
                    (names ? " names" : ""));
}

// Never returns an empty string, because the callers use an empty complaint to mean that the tool
// accepted the archive. A tool that failed without a word gives, for example, "exit status 1".
std::string Refusal(const CommandResult &result) {
  std::string said = result.output;
  while (!said.empty() && said.back() == '\n') said.pop_back();
  return said.empty() ? "exit status " + std::to_string(result.status) : said;
}

}  // namespace

std::string ZipfileComplaint(const std::string &archive) {
  const CommandResult judged = RunZipfileJudge(archive, false);
  return judged.status == 0 ? std::string() : Refusal(judged);
}

std::vector<std::string> ZipfileNames(const std::string &archive, std::string *complaint) {
  const CommandResult judged = RunZipfileJudge(archive, true);
  // Written on success too, so that a complaint left in the caller's string by an earlier call is
  // cleared.
  if (complaint != nullptr) *complaint = judged.status == 0 ? std::string() : Refusal(judged);
  std::vector<std::string> names;
  if (judged.status != 0) return names;
  size_t start = 0;
  // Cuts the output at newlines: "a\nb\n" gives "a" and "b", since start then equals the size and
  // no empty name follows. A last line without a newline still counts.
  while (start < judged.output.size()) {
    size_t end = judged.output.find('\n', start);
    if (end == std::string::npos) end = judged.output.size();
    names.push_back(judged.output.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

std::string OtherToolsComplaint(const std::string &archive) {
  std::string complaints;
  const CommandResult unzip = RunCommand("unzip -tqq " + ShellQuote(archive));
  if (unzip.status != 0) complaints += "unzip -t: " + Refusal(unzip) + "\n";
  const std::string zipfile = ZipfileComplaint(archive);
  if (!zipfile.empty()) complaints += "zipfile: " + zipfile + "\n";
  // Guarded so that a machine without bsdtar does not count as a refusal.
  if (HaveTool("bsdtar")) {
    // The listing goes to /dev/null so that the member names cannot become part of the complaint.
    const CommandResult bsdtar = RunCommand("{ bsdtar -tf " + ShellQuote(archive) + " >/dev/null; }");
    if (bsdtar.status != 0) complaints += "bsdtar -t: " + Refusal(bsdtar) + "\n";
  }
  return complaints;
}

}  // namespace kvtest
