// delete_command.cpp - kvzip delete: the library's Delete copies the members that are not
// marked into a new archive, moves the old archive to its backup name (".bak" in place of
// the extension) and gives the new one the archive's name.
//
// The tool builds the new archive in the folder of the archive's file (so the final rename
// stays on one file system) under the library's temporary name, which a later write removes
// if this process is killed; it refuses to run when a file of someone else's already has the
// backup name (the library would replace it). The library removes the backup as soon as the
// new archive is in place (KVArchiveDeleteWithoutBackup). A backup that a delete killed half
// way left (the library notes it while it works) or a second name of the archive's own file
// is not in the way: it is replaced. On failure the library has left the archive as it was
// and made no backup.
#include <string>

#include "commands.h"
#include "posix_services.h"
#include "kvzip32_ext.h"
#include "library_internals.h"
#include "progress_bar.h"
#include "report.h"

namespace kvzip {
namespace {

// The backup name the library gives `archiveName`, by the library's own rule: beside the
// file a symbolic link leads to, else beside the name.
std::string BackupName(const std::string &archiveName) { return TakeText(KVFileBackupNameVB(archiveName.c_str())); }

}  // namespace

int RunDelete(const CommandLine &line) {
  const std::string &archiveName = line.operands[0];
  ProgressBar progress(IsTerminal(2));
  ArchiveSession session;
  session.list = newKVListMethodCompressTools(progress.Monitor(), 8, KV_DEFAULT);
  session.archive = newKVPkArchive(archiveName.c_str());
  if (!ReadArchiveDirectory(session, archiveName)) return kExitFatal;

  int failures = 0;
  int marked = MarkByPatterns(session.list, line, 1, &failures);
  if (marked == 0) {
    ReportError(archiveName, "nothing to delete; the archive is unchanged");
    return kExitMemberFailure;
  }

  std::string backup = BackupName(archiveName);
  if (backup.empty() || KVFileBackupInTheWay(archiveName.c_str()) != 0) {
    ReportError(archiveName, "the file " + Printable(backup) +
                                 " is in the way: delete makes its backup under that name");
    return kExitFatal;
  }
  std::string temporary = TakeText(KVFileTemporaryNameVB(archiveName.c_str()));
  KVArchive *destination = newKVPkArchive(temporary.c_str());
  if (destination == nullptr) {
    ReportError(archiveName, "Memory allocation failure: no memory for the new archive");
    return kExitFatal;
  }
  int32_t result = KVArchiveDeleteWithoutBackup(session.archive, session.list, destination);
  progress.Clear();
  std::string status = ArchiveStatus(session.archive);
  deleteKVArchive(destination);
  session.Close();

  std::string error;
  if (result < 0) {
    ReportError(archiveName, status);
    RemoveFile(temporary, &error);
    return kExitFatal;
  }
  // The library removed its backup already; one that it could not remove is removed here.
  if (Exists(backup) && !RemoveFile(backup, &error)) ReportError(error);
  return failures > 0 ? kExitMemberFailure : kExitSuccess;
}

}  // namespace kvzip
