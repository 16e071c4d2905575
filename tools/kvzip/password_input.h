// password_input.h - the password of encrypted members: read from the terminal with echo
// off, from the first line of a file (--password-file), or from a descriptor
// (--password-fd), never from the command line. It lives in one buffer, wiped as soon as
// the entry list has its own copy, and never appears in a message.
#ifndef KVZIP_TOOL_PASSWORD_INPUT_H
#define KVZIP_TOOL_PASSWORD_INPUT_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "command_line.h"
#include "commands.h"

namespace kvzip {

// The longest password taken, in bytes.
constexpr size_t kMaxPasswordLength = 4096;

class Password {
 public:
  Password() = default;
  Password(const Password &) = delete;
  Password &operator=(const Password &) = delete;
  ~Password() { Wipe(); }

  const char *Data() const { return bytes; }
  int32_t Length() const { return static_cast<int32_t>(length); }
  bool Empty() const { return length == 0; }
  // Adds a byte; false when the buffer is full.
  bool Add(char byte);
  bool SameAs(const Password &other) const;
  // Overwrites the bytes (explicit_bzero) and empties the password.
  void Wipe();

 private:
  char bytes[kMaxPasswordLength];
  size_t length = 0;
};

// The password of `line`: from --password-file or --password-fd when given, else asked for
// on /dev/tty with echo off ("Enter password: " and, with `verify`, "Verify password: ",
// refusing two that differ). With `verify` (making an archive) an empty password is
// refused. On failure *error says why (never what was typed) and *password is wiped.
bool ReadPassword(const CommandLine &line, bool verify, Password *password, std::string *error);

// For extract and test: when a marked member of `session.list` is encrypted, gets the
// password (ReadPassword, prompt "Password: ") and reads the directory of `archiveName`
// again into a list that decrypts (newKVListDecryptTools with `monitor`), with the same
// members marked. Without a password the session stays as it was, the reason reported once
// (the encrypted members are then skipped as members without an engine). False when the
// directory could not be read again (reported; `shown` names the archive).
bool OpenEncryptedMembers(ArchiveSession &session, const CommandLine &line, const std::string &archiveName,
                          const std::string &shown, KVMonitor *monitor);

// The cipher of a member read from a directory as list -v names it ("AES-256", "ZipCrypto"),
// or "" for a member that is not encrypted.
std::string CipherName(KVEntry *entry);

}  // namespace kvzip

#endif  // KVZIP_TOOL_PASSWORD_INPUT_H
