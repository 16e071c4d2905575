// main.cpp - kvzip, the command-line tool on the kvzip32 library.
#include <cstdio>
#include <string>

#include "command_line.h"
#include "commands.h"
#include "posix_services.h"
#include "report.h"

namespace {

using namespace kvzip;

// A file in a new temporary folder that is removed when the process ends, however it ends.
bool TemporaryArchiveName(const char *fileName, std::string *name) {
  std::string folder, error;
  if (!MakeTemporaryFolder(&folder, &error)) {
    ReportError(error);
    return false;
  }
  RemoveAtExit(folder);
  *name = folder + "/" + fileName;
  return true;
}

// list, test and extract of "-": the library reads archives by seeking, so standard input is
// copied into a temporary file first and that file is read.
int RunOnStandardInput(CommandLine &line, int (*run)(const CommandLine &)) {
  if (IsTerminal(0)) {
    ReportError("-", "standard input is a terminal; pipe an archive in or give its name");
    return kExitFatal;
  }
  std::string name, error;
  if (!TemporaryArchiveName("standard-input.zip", &name)) return kExitFatal;
  if (!CopyDescriptorToFile(0, "standard input", name, &error)) {
    ReportError("-", error);
    return kExitFatal;
  }
  line.operands[0] = name;
  ShowNameAs(name, "-");
  return run(line);
}

// create "-": the archive is made in a temporary file (the library writes archives by
// seeking back to their headers) and copied to standard output when it is complete.
int CreateOnStandardOutput(CommandLine &line) {
  if (IsTerminal(1)) {
    ReportError("-", "standard output is a terminal; an archive is not written there");
    return kExitFatal;
  }
  std::string name, error;
  if (!TemporaryArchiveName("standard-output.zip", &name)) return kExitFatal;
  line.operands[0] = name;
  ShowNameAs(name, "-");
  int status = RunCreate(line);
  if (status == kExitFatal || !Exists(name)) return kExitFatal;
  if (!CopyFileToDescriptor(name, 1, "standard output", &error)) {
    ReportError("-", error);
    return kExitFatal;
  }
  return status;
}

}  // namespace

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
  if (line.operands[0] == "-") {
    if (line.command == "create") return CreateOnStandardOutput(line);
    if (line.command == "list") return RunOnStandardInput(line, RunList);
    if (line.command == "test") return RunOnStandardInput(line, RunTest);
    if (line.command == "extract") return RunOnStandardInput(line, RunExtract);
  }
  if (line.command == "create" || line.command == "append") return RunCreate(line);
  if (line.command == "list") return RunList(line);
  if (line.command == "extract") return RunExtract(line);
  if (line.command == "delete") return RunDelete(line);
  if (line.command == "test") return RunTest(line);
  return RunComment(line);
}
