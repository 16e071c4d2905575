// files.h - whole files in and out, questions about paths, and other programs run through
// the shell with their output captured: the file work every test program does.
#ifndef KV_TESTS_SUPPORT_FILES_H
#define KV_TESTS_SUPPORT_FILES_H

#include <filesystem>
#include <string>

namespace kvtest {

// The whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path &path);

// Writes `bytes` as the whole content of `path` (made or truncated), making missing parent
// folders first. A failure is a failure of the running test; returns false then.
bool WriteFile(const std::filesystem::path &path, const std::string &bytes);

// True when anything is at `path`; a link counts as itself, even when it leads nowhere.
bool Exists(const std::string &path);
// True when `path` leads to something (links followed).
bool FileExists(const std::string &path);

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

#endif  // KV_TESTS_SUPPORT_FILES_H
