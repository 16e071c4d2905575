// host_files.h - the few file-system services the command-line tool needs beyond the
// library: terminal detection, file identity and sizes, folders, renames and removals.
//
// Every host call of the tool is made in host_files.cpp; the rest of the tool reaches files
// through the library. Functions that can fail return false and put a one-line description
// (with the system's error text) into *error.
#ifndef KVZIP_TOOL_HOST_FILES_H
#define KVZIP_TOOL_HOST_FILES_H

#include <cstdint>
#include <string>

namespace kvzip {

// Lets a write past the file-size limit (ulimit -f) fail with EFBIG, which the library
// reports and recovers from, instead of ending the process with SIGXFSZ.
void IgnoreFileSizeSignal();

// Sets KVZIP_THREADS, which the library reads for the threads of its deflate.
void SetDeflateThreads(int threads);

// True when the descriptor is a terminal.
bool IsTerminal(int descriptor);
// Columns of the terminal on `descriptor`, or 80 when that cannot be told.
int TerminalWidth(int descriptor);

// True when `name` exists (any kind of file, links followed).
bool Exists(const std::string &name);
// True when `name` is a folder (links followed).
bool IsFolder(const std::string &name);
// True when `name` is a regular file (links followed).
bool IsRegularFile(const std::string &name);
// Size of the file `name` in bytes, or -1 when it cannot be asked.
int64_t FileSize(const std::string &name);
// True when both names reach the same file (device and inode); false when either is missing.
bool SameFile(const std::string &first, const std::string &second);

// `name` made absolute against the current folder (not resolved: links and ".." stay).
std::string AbsolutePath(const std::string &name);

// Makes `folder` and every missing parent, as mkdir -p does.
bool MakeFolders(const std::string &folder, std::string *error);
// Makes `folder` the current folder.
bool ChangeFolder(const std::string &folder, std::string *error);
// Renames `from` to `to`, replacing `to`.
bool RenameFile(const std::string &from, const std::string &to, std::string *error);
// Removes the file `name`; a missing file counts as removed.
bool RemoveFile(const std::string &name, std::string *error);

}  // namespace kvzip

#endif  // KVZIP_TOOL_HOST_FILES_H
