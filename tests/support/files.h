// files.h - whole files in and out and questions about paths: the file work every test
// program does; with commands.h, other programs run through the shell.
#ifndef KV_TESTS_SUPPORT_FILES_H
#define KV_TESTS_SUPPORT_FILES_H

#include <filesystem>
#include <string>

#include "commands.h"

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

}  // namespace kvtest

#endif  // KV_TESTS_SUPPORT_FILES_H
