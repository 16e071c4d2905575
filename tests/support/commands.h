// commands.h - other programs run through the shell with their output captured, and the
// quoting their arguments need. Plain C++ without GoogleTest (library kvtest_plain), so that
// the test programs of examples/ can run them too.
#ifndef KV_TESTS_SUPPORT_COMMANDS_H
#define KV_TESTS_SUPPORT_COMMANDS_H

#include <string>

namespace kvtest {

// `text` quoted for sh: between single quotes, with every single quote in it escaped.
std::string ShellQuote(const std::string &text);

struct CommandResult {
  int status = -1;  // the exit status; -1 when the command did not exit normally
  std::string output;  // its standard output and standard error, interleaved
};

// Runs `command` with sh and collects what it writes to standard output and error.
CommandResult RunCommand(const std::string &command);

// Runs `command` with sh; returns its exit status (-1 when it did not exit normally), with
// its standard output and error in `output` when given.
int Shell(const std::string &command, std::string *output = nullptr);

// True when `tool` is a command the shell finds.
bool HaveTool(const std::string &tool);

}  // namespace kvtest

#endif  // KV_TESTS_SUPPORT_COMMANDS_H
