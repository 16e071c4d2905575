// posix_services.h - the few file-system services the command-line tool needs beyond the
// library: terminal detection, file identity and sizes, folders, renames and removals.
//
// Every host call of the tool is made in posix_services.cpp; the rest of the tool reaches files
// through the library. Functions that can fail return false and put a one-line description
// (with the system's error text) into *error.
#ifndef KVZIP_TOOL_POSIX_SERVICES_H
#define KVZIP_TOOL_POSIX_SERVICES_H

#include <cstdint>
#include <string>
#include <vector>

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

// Last modification of `name` in seconds since 1970 UTC (links followed, or with
// `followLinks` false the link's own); false when it cannot be asked.
bool ModifiedTime(const std::string &name, int64_t *seconds, bool followLinks = true);

// What a name is, a symbolic link of that name itself not followed (the folders of the path
// are). kFile is any other kind of file: a regular one, a FIFO, a device.
enum class NameKind { kMissing, kFile, kFolder, kFileLink, kFolderLink, kDanglingLink };
NameKind KindOfName(const std::string &name);

// One name that a walk of a folder tree finds.
struct TreeItem {
  NameKind kind;
  std::string path;  // the root's path, then "/" and the names below it ("." adds no prefix)
};
// Appends, for the folder `root` (links followed; nothing when it is no folder): `root`
// itself, then every other name in it in byte order (files, and links of every kind, which
// are not followed), then with `recurse` the items of each subfolder in the same way,
// subfolders in byte order: the order in which the library's wildcard expander gives the
// files of a tree. A link is never descended into, so a link back up the tree cannot make
// the walk endless. A folder that cannot be read gives only itself.
void WalkFolderTree(const std::string &root, bool recurse, std::vector<TreeItem> *items);

// Makes the empty file `name` with the permission bits and modification time of `model`
// (the owner may always read it).
bool MakeEmptyFileLike(const std::string &name, const std::string &model, std::string *error);

// `name` with every symbolic link resolved (realpath); `name` itself when that fails.
std::string ResolvedPath(const std::string &name);

// What one look at a name (links followed) tells.
struct FileFacts {
  bool exists = false;
  bool regular = false;
  int64_t size = -1;
  uint64_t device = 0;
  uint64_t inode = 0;
};
FileFacts LookAt(const std::string &name);
// The same, and in *plainFile whether `name` itself (a symbolic link not followed) is a
// regular file, as IsRegularFileNotLink tells: one look when the name is no link.
FileFacts LookAt(const std::string &name, bool *plainFile);
// True when both exist and are the same file (device and inode).
bool SameFile(const FileFacts &first, const FileFacts &second);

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

// True when `name` itself is a regular file: a symbolic link of that name is not followed
// (folders of the path are).
bool IsRegularFileNotLink(const std::string &name);

// Makes a new, private folder "kvzip-XXXXXX" in $TMPDIR (else /tmp) and puts its absolute
// name into *folder.
bool MakeTemporaryFolder(std::string *folder, std::string *error);
// Removes `path` and, when it is a folder, everything in it (links are removed, never
// followed). A missing path counts as removed.
bool RemoveTree(const std::string &path, std::string *error);
// Removes `path` (as RemoveTree does) when the process ends: at exit, and on SIGHUP, SIGINT,
// SIGTERM and SIGPIPE, after which the signal ends the process as it would have.
void RemoveAtExit(const std::string &path);

// Copies the whole file `name` to the descriptor (standard output, say), which is left open.
// `what` names the descriptor in messages ("standard output").
bool CopyFileToDescriptor(const std::string &name, int descriptor, const char *what,
                          std::string *error);
// Copies everything the descriptor delivers, up to its end, into the new file `name`.
bool CopyDescriptorToFile(int descriptor, const char *what, const std::string &name,
                          std::string *error);

// True when `name` itself is a regular file or a symbolic link (dangling too), never
// followed (folders of the path are).
bool IsFileOrLinkNotFollowed(const std::string &name);
// True when `name` itself is a symbolic link.
bool IsSymbolicLink(const std::string &name);
// Writes the target text of the symbolic link `name` (not what it leads to) to the
// descriptor; `what` names the descriptor in messages.
bool CopyLinkTextToDescriptor(const std::string &name, int descriptor, const char *what, std::string *error);

}  // namespace kvzip

#endif  // KVZIP_TOOL_POSIX_SERVICES_H
