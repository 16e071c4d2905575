// commands.cpp - running other programs through the shell.
#include "commands.h"

#include <sys/wait.h>

#include <cstdio>
#include <utility>

namespace kvtest {

// Everything runs through popen in RunCommand; Shell reduces its result to a status, and HaveTool
// judges by that status.
std::string ShellQuote(const std::string &text) {
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so the quoting closes, adds an escaped quote and
  // reopens: a'b becomes 'a'\''b'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

CommandResult RunCommand(const std::string &command) {
  CommandResult result;
  FILE *pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) result.output.append(chunk, got);
  // Waits only after end of file, so a full pipe cannot block the command.
  int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

int Shell(const std::string &command, std::string *output) {
  CommandResult result = RunCommand(command);
  if (output != nullptr) *output = std::move(result.output);
  return result.status;
}

bool HaveTool(const std::string &tool) { return Shell("command -v " + ShellQuote(tool) + " >/dev/null") == 0; }

}  // namespace kvtest
