// main.cpp - kvzip, the command-line tool on the kvzip32 library.
#include <cstdio>
#include <string>

#include "command_line.h"
#include "command_table.h"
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

// An ARCHIVE of "-" that is standard input (list, test, extract): the library reads archives
// by seeking, so standard input is copied into a temporary file first and that file is read.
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

// An ARCHIVE of "-" that is standard output (create): the archive is made in a temporary file
// (the library writes archives by seeking back to their headers) and copied to standard output
// when it is complete.
int RunOnStandardOutput(CommandLine &line, int (*run)(const CommandLine &)) {
  if (IsTerminal(1)) {
    ReportError("-", "standard output is a terminal; an archive is not written there");
    return kExitFatal;
  }
  std::string name, error;
  if (!TemporaryArchiveName("standard-output.zip", &name)) return kExitFatal;
  line.operands[0] = name;
  ShowNameAs(name, "-");
  int status = run(line);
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
  const Command *command = FindCommand(line.command);
  if (line.operands[0] == "-") {
    if (command->dash == StandardStream::kOutput) return RunOnStandardOutput(line, command->run);
    if (command->dash == StandardStream::kInput) return RunOnStandardInput(line, command->run);
  }
  return command->run(line);
}
