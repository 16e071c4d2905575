// main.cpp - kvzip, the command-line tool on the kvzip32 library.
#include <cstdio>
#include <string>

#include "command_line.h"
#include "commands.h"
#include "host_files.h"
#include "report.h"

int main(int argc, char **argv) {
  using namespace kvzip;
  CommandLine line;
  std::string error = ParseCommandLine(argc, argv, &line);
  if (!error.empty()) {
    std::fprintf(stderr, "kvzip: %s\n%s\n", error.c_str(), UsageHint());
    return kExitFatal;
  }
  if (line.help) {
    std::fputs(HelpText(), stdout);
    return std::fflush(stdout) == 0 ? kExitSuccess : kExitFatal;
  }
  if (line.version) {
    std::printf("kvzip 1.0 (%s)\n", TakeText(KVReadCopyrightVB()).c_str());
    return kExitSuccess;
  }
  IgnoreFileSizeSignal();
  if (line.threads > 0) SetDeflateThreads(line.threads);
  if (line.command == "create" || line.command == "append") return RunCreate(line);
  if (line.command == "list") return RunList(line);
  if (line.command == "extract") return RunExtract(line);
  if (line.command == "delete") return RunDelete(line);
  if (line.command == "test") return RunTest(line);
  return RunComment(line);
}
