// report.h - how kvzip writes errors and warnings: one line on standard error,
// "kvzip: WHAT: STATUS TEXT: DETAIL", with the status text and detail of the library object
// that failed. Names from archives are printed with control characters replaced by '?', so
// a hostile member name cannot drive the terminal.
#ifndef KVZIP_TOOL_REPORT_H
#define KVZIP_TOOL_REPORT_H

#include <string>

#include "kvzip32.h"

namespace kvzip {

// The text of a VBString, which is then freed.
std::string TakeText(VBString text);

// `text` with every control character replaced by '?': bytes 0 to 31 and 127, the C1
// controls U+0080 to U+009F (one '?' for the whole UTF-8 sequence), and every byte of 0x80
// or above that is not part of a valid UTF-8 sequence. Valid UTF-8 stays as it is.
std::string Printable(const std::string &text);

// `text` with " (REASON)" after every "errno = N", REASON being the host's text for N.
std::string WithErrnoText(const std::string &text);


// "STATUS TEXT: DETAIL" of an archive or a storage object, made printable, with the errno
// reason added (WithErrnoText).
std::string ArchiveStatus(KVArchive *archive);
std::string StorageStatus(KVStorage *storage);

// From now on error lines say `shown` wherever they would say `name` (the temporary file
// that stands for a standard stream is named "-", as the user gave it).
void ShowNameAs(const std::string &name, const std::string &shown);

// Writes "kvzip: WHAT: MESSAGE" to standard error (WHAT is made printable).
void ReportError(const std::string &what, const std::string &message);
// Writes "kvzip: MESSAGE" to standard error.
void ReportError(const std::string &message);

// The name of an entry's storage object ("" when it has none).
std::string EntryName(KVEntry *entry);

}  // namespace kvzip

#endif  // KVZIP_TOOL_REPORT_H
