// password_input.cpp - reading the password of encrypted members, and the directory read
// again with it.
#include "password_input.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "kvzip32_ext.h"
#include "report.h"

namespace kvzip {

// A full buffer refuses the byte and keeps what it holds, so the caller can tell an overlong
// password from a complete one.
bool Password::Add(char byte) {
  if (length == sizeof bytes) return false;
  bytes[length++] = byte;
  return true;
}

bool Password::SameAs(const Password &other) const {
  // The lengths are compared first, so memcmp looks only at bytes that both passwords have filled.
  return length == other.length && (length == 0 || memcmp(bytes, other.bytes, length) == 0);
}

// Clears the whole buffer, not just the used length. explicit_bzero is used because a compiler may
// drop a plain memset whose result is never read.
void Password::Wipe() {
  explicit_bzero(bytes, sizeof bytes);
  length = 0;
}

namespace {

// Reads one line from `descriptor` into *password, a byte at a time so that nothing after
// the newline is taken: up to the newline (not kept) or the end. False with *error when the
// descriptor fails or the line is longer than kMaxPasswordLength.
bool ReadLineFrom(int descriptor, const std::string &what, Password *password, std::string *error) {
  password->Wipe();
  for (;;) {
    char byte = 0;
    const ssize_t got = read(descriptor, &byte, 1);
    // A signal handler that returned can interrupt the read; nothing was consumed then, so the
    // read is simply repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = "cannot read the password from " + what + ": " + strerror(errno);
      password->Wipe();
      return false;
    }
    // The end of input ends the line too, so a file without a final newline works and an empty one
    // gives an empty password. Only the newline is dropped: "abc\r\n" yields four bytes, with the
    // carriage return kept.
    if (got == 0 || byte == '\n') return true;
    if (!password->Add(byte)) {
      explicit_bzero(&byte, 1);
      *error = "the password from " + what + " is longer than " + std::to_string(kMaxPasswordLength) + " bytes";
      password->Wipe();
      return false;
    }
  }
}

// The terminal whose echo is off while a password is typed, and its settings before, which
// a signal that ends the run restores first.
int echoOffTerminal = -1;
struct termios echoOnSettings;

// Runs as a signal handler, so it keeps to calls that POSIX permits there and reads the saved
// settings from the globals. It acts on the terminal only while echoOffTerminal holds a
// descriptor.
void RestoreEchoAndDie(int signal) {
  if (echoOffTerminal >= 0) {
    tcsetattr(echoOffTerminal, TCSAFLUSH, &echoOnSettings);
    const ssize_t ignored = write(echoOffTerminal, "\n", 1);
    (void)ignored;
  }
  ::signal(signal, SIG_DFL);
  // With the default action back in place, raising the signal again ends the process by that
  // signal, so the parent sees the true cause. It stays blocked until this handler returns and
  // takes effect then.
  raise(signal);
}

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Asks `prompt` on the terminal `tty` with echo off and reads the answer.
bool AskWithoutEcho(int tty, const char *prompt, Password *password, std::string *error) {
  struct termios settings;
  if (tcgetattr(tty, &settings) != 0) {
    *error = std::string("cannot set up the terminal to read the password: ") + strerror(errno);
    return false;
  }
  // The settings are saved before the descriptor is published, and both before the handlers are
  // installed, so the handler never restores settings that were not filled in.
  echoOnSettings = settings;
  echoOffTerminal = tty;
  struct sigaction ending {}, before[sizeof kEndingSignals / sizeof kEndingSignals[0]];
  ending.sa_handler = RestoreEchoAndDie;
  sigemptyset(&ending.sa_mask);
  // The handlers go in before echo is turned off, so there is no moment at which one of these
  // signals could leave the terminal silent. The former actions are kept in `before`.
  for (size_t k = 0; k < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++k)
    sigaction(kEndingSignals[k], &ending, &before[k]);
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
  // Canonical mode lets the terminal handle backspace and deliver whole lines, so ReadLineFrom
  // needs no editing of its own.
  settings.c_lflag |= ICANON;
  bool read = false;
  // TCSAFLUSH discards input typed before this point, so earlier keystrokes do not become part of
  // the password.
  if (tcsetattr(tty, TCSAFLUSH, &settings) != 0) {
    *error = std::string("cannot turn the terminal's echo off: ") + strerror(errno);
  } else {
    const ssize_t ignored = write(tty, prompt, strlen(prompt));
    (void)ignored;
    read = ReadLineFrom(tty, "the terminal", password, error);
  }
  // The undoing runs in reverse, whether or not a password was read: echo first, then the
  // descriptor is cleared, then the former signal actions return. Clearing the descriptor sooner
  // would let a signal end the run with echo still off.
  tcsetattr(tty, TCSAFLUSH, &echoOnSettings);
  // The user's Enter was not echoed, so the line is ended here.
  const ssize_t ignored = write(tty, "\n", 1);
  (void)ignored;
  echoOffTerminal = -1;
  for (size_t k = 0; k < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++k)
    sigaction(kEndingSignals[k], &before[k], nullptr);
  return read;
}

bool AskOnTerminal(bool verify, Password *password, std::string *error) {
  // Opening the controlling terminal itself leaves standard input and output free for archive
  // data.
  const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) {
    *error = "no terminal to ask for the password on; give it with --password-file FILE or --password-fd N";
    return false;
  }
  bool asked = AskWithoutEcho(tty, verify ? "Enter password: " : "Password: ", password, error);
  if (asked && verify) {
    Password again;
    asked = AskWithoutEcho(tty, "Verify password: ", &again, error);
    if (asked && !again.SameAs(*password)) {
      *error = "the passwords differ; nothing was written";
      asked = false;
    }
  }
  close(tty);
  if (!asked) password->Wipe();
  return asked;
}

}  // namespace

// A password file takes precedence over a descriptor, and a descriptor over the terminal. With
// `verify`, only the terminal asks twice, but an empty password is refused from every source. On
// failure *password is empty and *error is set.
bool ReadPassword(const CommandLine &line, bool verify, Password *password, std::string *error) {
  bool read = false;
  if (line.havePasswordFile) {
    const int file = open(line.passwordFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
      *error = "cannot open the password file " + Printable(line.passwordFile) + ": " + strerror(errno);
      return false;
    }
    read = ReadLineFrom(file, "the password file " + Printable(line.passwordFile), password, error);
    close(file);
  } else if (line.passwordFd >= 0) {
    // The descriptor belongs to the caller and stays open; what follows the first line remains
    // unread in it.
    read = ReadLineFrom(line.passwordFd, "descriptor " + std::to_string(line.passwordFd), password, error);
  } else {
    read = AskOnTerminal(verify, password, error);
  }
  if (read && verify && password->Empty()) {
    *error = "the password is empty; nothing was written";
    read = false;
  }
  if (!read) password->Wipe();
  return read;
}

namespace {

// Bit 0 of a ZIP entry's flags marks encryption. The sign is tested because a negative result such
// as -1 has that bit set as well.
bool IsEncrypted(KVEntry *entry) {
  const int32_t flags = KVEntryGetFormatFlags(entry);
  return flags > 0 && (flags & 1) != 0;
}

}  // namespace

// Swaps the session's list and archive for ones that can decrypt, so entry pointers taken before
// the call must not be used after it. Without a marked encrypted member nothing is asked or
// changed. If no password can be had, that is reported and the old session stays in use, with true
// returned; false means that the second reading failed or did not match the first.
bool OpenEncryptedMembers(ArchiveSession &session, const CommandLine &line, const std::string &archiveName,
                          const std::string &shown, KVMonitor *monitor) {
  // The marks are kept by position, since the new list has entries of its own.
  std::vector<bool> marks;
  bool encrypted = false;
  for (KVEntry *entry = KVEntryListGetFirstEntry(session.list); entry != nullptr; entry = KVEntryGetNextEntry(entry)) {
    marks.push_back(KVEntryGetMark(entry) != 0);
    encrypted = encrypted || (marks.back() && IsEncrypted(entry));
  }
  if (!encrypted) return true;
  Password password;
  std::string error;
  if (!ReadPassword(line, false, &password, &error)) {
    ReportError(shown, error);
    return true;
  }
  // Wipe must come after this call, as it clears the bytes and the length passed here.
  KVEntryList *decrypting = newKVListDecryptTools(monitor, password.Data(), password.Length());
  password.Wipe();
  session.Close();
  session.list = decrypting;
  session.archive = newKVPkArchive(archiveName.c_str());
  if (!ReadArchiveDirectory(session, shown)) return false;
  size_t k = 0;
  for (KVEntry *entry = KVEntryListGetFirstEntry(session.list); entry != nullptr; entry = KVEntryGetNextEntry(entry)) {
    // Keeps the index within the saved marks: with three marks, a fourth entry arrives with k at 3
    // and stops the run.
    if (k >= marks.size()) {
      ReportError(shown, "the archive changed while it was read");
      return false;
    }
    if (marks[k++]) KVEntrySetMark(entry);
    else KVEntryClearMark(entry);
  }
  // The opposite case: the second reading gave fewer entries than there are marks.
  if (k != marks.size()) {
    ReportError(shown, "the archive changed while it was read");
    return false;
  }
  return true;
}

// An empty result means no encryption. Names must stay within nine characters, the width to which
// PrintVerbose pads or cuts them.
std::string CipherName(KVEntry *entry) {
  switch (KVEntryGetCipher(entry)) {
    case 0: return "";
    case KV_CIPHER_AES128: return "AES-128";
    case KV_CIPHER_AES192: return "AES-192";
    case KV_CIPHER_AES256: return "AES-256";
    case KV_CIPHER_ZIPCRYPTO: return "ZipCrypto";
    // A cipher code without a name here falls back on the entry's flag.
    default: return IsEncrypted(entry) ? "encrypted" : "";
  }
}

}  // namespace kvzip
