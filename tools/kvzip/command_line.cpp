// command_line.cpp - parsing the arguments of kvzip.
#include "command_line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "command_table.h"
#include "kvzip32_ext.h"

namespace kvzip {
namespace {

// The methods of -Z, by the names the tools of each use.
struct MethodOption {
  const char *name;
  int method;  // ZIP method
};
// MethodList names the methods in the order of this table, and ParseMethod accepts exactly these
// spellings, case included.
constexpr MethodOption kMethodOptions[] = {{"store", 0}, {"deflate", 8}, {"bzip2", 12},
                                           {"lzma", 14}, {"xz", 95},     {"zstd", 93}};

// The names of -Z that this build serves, as "store, deflate, bzip2".
std::string MethodList() {
  // Filters the table by what the library reports as served, so the help text and the errors of -Z
  // follow the build without a second list to keep in step.
  std::string list;
  for (const MethodOption &option : kMethodOptions) {
    if (KVMethodIsServed(option.method) == 0) continue;
    if (!list.empty()) list += ", ";
    list += option.name;
  }
  return list;
}

// The ZIP method of -Z NAME in *method; else the usage error.
std::string ParseMethod(const std::string &name, int *method) {
  // Tells two failures apart: a name in the table that this build does not serve, and a name that
  // is not in the table. *method is written only on success, so a refused name leaves the caller's
  // value as it was.
  for (const MethodOption &option : kMethodOptions) {
    if (name != option.name) continue;
    if (KVMethodIsServed(option.method) == 0)
      return "-Z " + name + ": this build does not serve " + name + "; it serves " + MethodList();
    *method = option.method;
    return "";
  }
  return "unknown method '" + name + "' for -Z; this build serves " + MethodList();
}

// The ciphers of --encrypt, by name.
struct CipherOption {
  const char *name;
  // CheckLine and SetFlag read a cipher of 0 in the command line as "not encrypted", so no row may
  // carry 0.
  int cipher;  // KV_CIPHER_...
};
constexpr CipherOption kCipherOptions[] = {
    {"aes256", KV_CIPHER_AES256}, {"aes128", KV_CIPHER_AES128}, {"zipcrypto", KV_CIPHER_ZIPCRYPTO}};

// Covers reading as well as writing, while --encrypt is for create and append only. For the other
// commands ParseLongOption refuses both password options.
bool TakesPassword(const std::string &command) {
  return command == "create" || command == "append" || command == "extract" || command == "test";
}

// One of the long options --encrypt=NAME, --password-file FILE, --password-fd N (their
// values after '=' or in the next argument, *index moving on to it). Returns the usage
// error, or "".
std::string ParseLongOption(const std::string &argument, int argc, char **argv, int *index, CommandLine *line) {
  // Splits at the first '=' only, so a value may hold more of them: "--password-file=a=b" gives
  // the name "--password-file" and the value "a=b". Without '=' substr(0, npos) is the whole
  // argument.
  const std::string::size_type equals = argument.find('=');
  const std::string name = argument.substr(0, equals);
  const bool inline_ = equals != std::string::npos;
  std::string value = inline_ ? argument.substr(equals + 1) : std::string();
  const bool writes = line->command == "create" || line->command == "append";
  if (name == "--encrypt") {
    if (!writes) return "option --encrypt is not known to '" + line->command + "'";
    // Only the inline form counts. "--encrypt aes256" ends in the error below, and the next
    // argument is not taken as the value. A later --encrypt replaces the cipher of an earlier one
    // or of -e.
    for (const CipherOption &option : kCipherOptions)
      if (inline_ && value == option.name) {
        line->cipher = option.cipher;
        return "";
      }
    return "option --encrypt needs one of aes256, aes128, zipcrypto (--encrypt=aes256)";
  }
  if (name != "--password-file" && name != "--password-fd") return "unknown option '" + argument + "'";
  if (!TakesPassword(line->command)) return "option " + name + " is not known to '" + line->command + "'";
  // Moving *index on makes the caller's loop skip the value, which would otherwise be read as an
  // operand or an option. The value is taken as it is, even when it begins with '-'.
  if (!inline_) {
    if (*index + 1 >= argc) return "option " + name + " needs a value";
    value = argv[++*index];
  }
  if (name == "--password-file") {
    // Reached by "--password-file=" as well as by an empty next argument.
    if (value.empty()) return "option --password-file needs a file name";
    line->havePasswordFile = true;
    line->passwordFile = value;
    return "";
  }
  char *end = nullptr;
  // strtol reports a number out of range through errno but does not reset it on success, so an
  // older error would make a good number look bad.
  errno = 0;
  const long descriptor = std::strtol(value.c_str(), &end, 10);
  // The empty test is needed because strtol gives 0 for "" and stops at its terminator, which
  // would pass for descriptor 0. "3x" fails on *end. The upper bound keeps the cast to int below
  // from losing anything.
  if (value.empty() || *end != '\0' || errno != 0 || descriptor < 0 || descriptor > 1000000)
    return "option --password-fd needs the number of an open descriptor";
  // CheckLine takes a value of 0 or more as "option given", which is why negative numbers are
  // refused above.
  line->passwordFd = static_cast<int>(descriptor);
  return "";
}

}  // namespace

const char *UsageHint() { return "Try 'kvzip --help' for more information."; }

// Both strings are static: they are built on the first call, with the thread limit and the method
// list of this build, and the returned pointer stays valid after the call. `limit` has to come
// before `text`, which uses it.
const char *HelpText() {
  static const std::string limit = std::to_string(KVDeflateThreadLimit());
  static const std::string text =
      std::string("Usage: kvzip COMMAND ARCHIVE [ARGUMENTS...] [OPTIONS...]\n"
         "\n"
         "Commands:\n"
         "  create ARCHIVE FILE...     make a new archive of the files that match the FILEs\n"
         "  append ARCHIVE FILE...     add the matching files to an archive (made when missing)\n"
         "  list ARCHIVE               print the member names\n"
         "  extract ARCHIVE [PATTERN...]\n"
         "                             write the members (all, or those matching a PATTERN)\n"
         "  delete ARCHIVE PATTERN...  remove the members matching a PATTERN\n"
         "  test ARCHIVE               expand every member and check its CRC; writes nothing\n"
         "  comment ARCHIVE [-z TEXT] [MEMBER TEXT]\n"
         "                             set the archive comment and/or a member's comment;\n"
         "                             with neither, print the archive comment\n"
         "\n"
         "Options:\n"
         "  -r        create, append: also take matching files from every subfolder\n"
         "  -y        create, append: store symbolic links as links (their targets), never\n"
         "            following them\n"
         "  -j        create, append: store names without their folders;\n"
         "            extract: write every member into one folder, without its path\n"
         "  -0 .. -9  create, append: compression level (0 stores, 9 is smallest; default 6);\n"
         "            with -Z the method's own level (bzip2 block size N x 100k, lzma and xz\n"
         "            preset N, zstd level N; default the method's own)\n"
         "  -Z METHOD create, append: compress with METHOD: store, deflate (default), bzip2,\n"
         "            lzma, xz or zstd; this build serves " + MethodList() + "\n"
         "  -T N      create, append: deflate on N threads (1 to ") + limit + "; default: one per\n"
         "            processor, at most " + limit + "); the archive is the same for any N\n"
         "  -e        create, append: encrypt the members with AES-256 (WinZip AES); the\n"
         "            password is asked for twice on the terminal, without echo\n"
         "  --encrypt=CIPHER  create, append: encrypt with aes256 (as -e), aes128 or\n"
         "            zipcrypto (weak: only for tools that read no other)\n"
         "  --password-file FILE  create, append, extract, test: the password is the first\n"
         "            line of FILE instead of being asked for\n"
         "  --password-fd N  the same, read from open descriptor N up to a newline or its end\n"
         "  -z TEXT   create, append, comment: the archive comment\n"
         "  -v        list: sizes, method, saving (Cmpr), compressed sizes, ratio, date,\n"
         "            time, CRC, mode, comments, and '-> TARGET' after a link's name\n"
         "  -x PATTERN  create, append, list, extract, test: leave out the names that match\n"
         "            (may be repeated; create and append match the names to be stored)\n"
         "  -u        append: replace a member only by a newer file; keep the others\n"
         "  -d DIR    extract: write into DIR (made when missing) instead of the current folder\n"
         "  -o        extract: replace existing files without asking\n"
         "  -n        extract: never replace an existing file (it is skipped quietly)\n"
         "  -p        extract: write the members' bytes to standard output, nothing else\n"
         "  -h, --help     print this help\n"
         "  --version      print the library notice\n"
         "\n"
         "A FILE is a file name (any characters; one that exists is taken as it is, '*'\n"
         "and all), a folder (its files; with -r, its whole tree, folders and all) or\n"
         "a wildcard such as '*.txt' that names no file. Without -y a symbolic link is\n"
         "stored as the file it points to, a dangling one is skipped, and -r does not follow\n"
         "links to folders (each is named). Files that deflate does not shrink (empty and\n"
         "tiny ones too) are stored. Members keep their Unix modes, UTC times and UTF-8\n"
         "names; extract restores the modes (less the umask) and times of files and\n"
         "folders, makes link members symbolic links (never writing through one) and\n"
         "never makes a device.\n"
         "A PATTERN is matched against the whole member name, path included, without regard\n"
         "to case: '*' and '?' match any characters ('/' too), '[a-c]' and '[!a-c]' sets.\n"
         "A member matches by its name as list shows it (a Windows name with '/' for '\\'\n"
         "and CP437 decoded, as extract writes it) or as stored.\n"
         "Quote patterns so that the shell leaves them alone.\n"
         "\n"
         "Encrypted members: extract and test (and extract -p) ask once for the password\n"
         "('Password: ') when a member they read is encrypted; a wrong one fails the\n"
         "member (exit status 1). No option takes a password itself: it would show in the\n"
         "process list. list -v names each member's cipher after its method.\n"
         "\n"
         "An existing file is not replaced silently: on a terminal extract asks\n"
         "'replace NAME? [y]es, [n]o, [A]ll, [N]one, [r]ename: '; without one the member is\n"
         "not extracted (exit status 1) unless -o or -n is given.\n"
         "An ARCHIVE of '-' is standard input for list, test and extract (kept in a temporary\n"
         "file while it is read) and standard output for create (never a terminal).\n"
         "\n"
         "Every failure is one line on standard error: what failed, on which name, and why.\n"
         "extract ends with a summary line of the members extracted, skipped and failed\n"
         "(on standard error with -p). A progress bar is shown on standard error when it\n"
         "is a terminal.\n"
         "Exit status: 0 success; 1 some members or names failed (the others were done);\n"
         "2 usage error, or the archive could not be read or written.\n";
  return text.c_str();
}

namespace {

// The first argument: help, the version, or the command, whose row *rule becomes.
std::string ParseCommandWord(int argc, char **argv, CommandLine *line, const Command **rule) {
  // For help and the version it returns no error and leaves *rule null, which tells
  // ParseCommandLine to stop there. line->command is set only once the command is found, so the
  // later comparisons with it see a known name.
  if (argc < 2) return "no command given";
  std::string first = argv[1];
  if (first == "--help" || first == "-h" || first == "help") {
    line->help = true;
    return "";
  }
  if (first == "--version") {
    line->version = true;
    return "";
  }
  *rule = FindCommand(first);
  if (*rule == nullptr) return "unknown command '" + first + "'";
  line->command = first;
  return "";
}

// What one argument after the command is.
enum class ArgumentKind {
  kOperand,       // ARCHIVE, FILE, PATTERN, MEMBER or TEXT
  kEndOfOptions,  // "--": every later argument is an operand
  kHelp,          // "--help"
  kLongOption,    // any other "--NAME": --encrypt, --password-file, --password-fd, or not known
  kLetters,       // one-letter options, perhaps joined ("-rj9") or with a value ("-dout")
};

// The order of the tests matters. "--" and "--help" must be picked out before the general "--"
// test, which would take them for long options. A lone "-" is too short for an option and becomes
// an operand, the name of a standard stream; an empty argument is an operand too. After "--" even
// "-r" is one.
ArgumentKind KindOf(const std::string &argument, bool optionsEnded) {
  if (optionsEnded || argument.size() < 2 || argument[0] != '-') return ArgumentKind::kOperand;
  if (argument == "--") return ArgumentKind::kEndOfOptions;
  if (argument == "--help") return ArgumentKind::kHelp;
  if (argument[1] == '-') return ArgumentKind::kLongOption;
  return ArgumentKind::kLetters;
}

// The options that take a value.
bool TakesValue(char letter) {
  // Keep in step with the branches in ParseCommandLine that store the value. The last of them
  // takes whatever letter is left as -d, so a new letter here needs its own branch there.
  return letter == 'z' || letter == 'd' || letter == 'x' || letter == 'T' || letter == 'Z';
}

// The value of option `letter` at argument[k]: the rest of the same argument ("-dout"), else
// the next argument (*index moves on to it). False when there is neither.
bool ReadOptionValue(const std::string &argument, std::string::size_type k, int argc, char **argv,
                     int *index, std::string *value) {
  // With "-rdout" and k at the 'd' (2), the value is "out". With "-d out" nothing follows the
  // letter, so the next argument is used, even an empty one or one that begins with '-'. The
  // caller decides whether an empty value is allowed.
  if (k + 1 < argument.size()) {
    *value = argument.substr(k + 1);
  } else if (*index + 1 < argc) {
    *value = argv[++*index];
  } else {
    return false;
  }
  return true;
}

// A one-letter option without a value.
void SetFlag(char letter, CommandLine *line) {
  // A later digit replaces an earlier one, so "-1 -9" gives level 9. A letter with no branch here
  // changes nothing, so a new flag needs a branch as well as a place in its command's options.
  if (letter >= '0' && letter <= '9') line->level = letter - '0';
  else if (letter == 'r') line->recurse = true;
  else if (letter == 'j') line->junkPaths = true;
  else if (letter == 'y') line->storeLinks = true;
  else if (letter == 'v') line->verbose = true;
  else if (letter == 'o') line->overwrite = true;
  else if (letter == 'n') line->neverOverwrite = true;
  else if (letter == 'p') line->toStandardOutput = true;
  else if (letter == 'u') line->update = true;
  else if (letter == 'e' && line->cipher == 0) line->cipher = KV_CIPHER_AES256;
}

// What the whole line must be once every argument is read: the number of operands of the
// command, the comments' lengths, options that exclude each other, and "-" only where the
// command takes a standard stream.
std::string CheckLine(const Command &rule, CommandLine *line) {
  // The count includes the archive name, as do minOperands and maxOperands. It is tested first
  // because the checks further down read operands[0], and for 'comment' operands[2].
  int count = static_cast<int>(line->operands.size());
  if (count < 1) return "'" + line->command + "' needs an archive name";
  if (count < rule.minOperands) {
    if (line->command == "delete") return "'delete' needs at least one PATTERN";
    return "'" + line->command + "' needs at least one FILE";
  }
  // A negative maxOperands means that the command has no upper limit.
  if (rule.maxOperands >= 0 && count > rule.maxOperands) {
    if (line->command == "comment") return "'comment' takes ARCHIVE [MEMBER TEXT]";
    return "'" + line->command + "' takes only the archive name";
  }
  // One operand prints or sets the archive comment and three set a member's, so two can only be a
  // MEMBER whose TEXT was left out.
  if (line->command == "comment" && count == 2) return "'comment' needs both MEMBER and TEXT";
  if (line->haveComment && line->comment.size() > kMaxCommentLength)
    return "the comment is longer than 32767 bytes";
  // The same limit as for -z, applied to the member's comment, which arrives as an operand. A text
  // of exactly kMaxCommentLength bytes passes.
  if (line->command == "comment" && count == 3 && line->operands[2].size() > kMaxCommentLength)
    return "the comment is longer than 32767 bytes";
  if (line->operands[0].empty()) return "the archive name is empty";
  if (line->overwrite && line->neverOverwrite) return "options -o and -n exclude each other";
  if (line->havePasswordFile && line->passwordFd >= 0)
    return "options --password-file and --password-fd exclude each other";
  const bool writes = line->command == "create" || line->command == "append";
  // Only for the commands that write: extract and test take a password without a cipher, since
  // they read members that are encrypted already.
  if (writes && line->cipher == 0 && (line->havePasswordFile || line->passwordFd >= 0))
    return "a password is for encrypted members: give -e or --encrypt=NAME too";
  // Only the archive operand is looked at. Whether "-" is allowed there comes from the command's
  // row in the table.
  if (line->operands[0] == "-" && rule.dash == StandardStream::kNone)
    return "'" + line->command + "' cannot work on a standard stream ('-')";
  return "";
}

}  // namespace

// Finds the command's row, reads the arguments from left to right into *line, then checks the line
// as a whole. Returns the first usage error, or "" when the line is good or asks for help or the
// version. After an error *line may be partly filled, and archiveShown is set only when every
// check has passed.
std::string ParseCommandLine(int argc, char **argv, CommandLine *line) {
  const Command *rule = nullptr;
  std::string error = ParseCommandWord(argc, argv, line, &rule);
  // A null rule without an error means help or the version: the remaining arguments are not read,
  // and there is no row to check them against.
  if (!error.empty() || rule == nullptr) return error;

  bool optionsEnded = false;
  // argv[0] is the program and argv[1] the command. Options that take their value from the next
  // argument move index on themselves.
  for (int index = 2; index < argc; ++index) {
    std::string argument = argv[index];
    switch (KindOf(argument, optionsEnded)) {
      case ArgumentKind::kOperand:
        line->operands.push_back(argument);
        // `continue` goes on to the next argument. A `break` would only leave the switch and run
        // the argument through the letters loop below.
        continue;
      case ArgumentKind::kEndOfOptions:
        optionsEnded = true;
        continue;
      case ArgumentKind::kHelp:
        // Help wins over whatever follows: later arguments are not read and CheckLine is not run,
        // so "create --help" works without an archive name. An error in an earlier argument has
        // already been returned.
        line->help = true;
        return "";
      case ArgumentKind::kLongOption:
        error = ParseLongOption(argument, argc, argv, &index, line);
        if (!error.empty()) return error;
        continue;
      case ArgumentKind::kLetters:
        break;
    }
    // Starts after the '-'. "-rj9" sets three flags in turn, while "-rdout" sets r and then takes
    // "out" as the value of d.
    for (std::string::size_type k = 1; k < argument.size(); ++k) {
      char letter = argument[k];
      // Tested before the command's own letters, so -h works for every command without being in
      // its options.
      if (letter == 'h') {
        line->help = true;
        return "";
      }
      // strchr would also find the terminating NUL of the options, but an argument made from a C
      // string holds no NUL, so only real letters get this far.
      if (std::strchr(rule->options, letter) == nullptr)
        return std::string("option -") + letter + " is not known to '" + line->command + "'";
      if (TakesValue(letter)) {
        std::string value;
        if (!ReadOptionValue(argument, k, argc, argv, &index, &value))
          return std::string("option -") + letter + " needs a value";
        if (letter == 'T') {
          char *end = nullptr;
          long threads = std::strtol(value.c_str(), &end, 10);
          // The empty test stops "" from reaching the range check as the number 0, and *end
          // refuses text after the number, such as "4x". The limit is the library's, the same that
          // HelpText shows.
          if (value.empty() || *end != '\0' || threads < 1 || threads > KVDeflateThreadLimit())
            return "option -T needs a number of threads from 1 to " + std::to_string(KVDeflateThreadLimit());
          line->threads = static_cast<int>(threads);
        } else if (letter == 'Z') {
          error = ParseMethod(value, &line->method);
          if (!error.empty()) return error;
        } else if (letter == 'z') {
          // A flag of its own, because -z "" is a valid request for an empty comment and must
          // differ from no -z at all.
          line->haveComment = true;
          line->comment = value;
        } else if (letter == 'x') {
          if (value.empty()) return "option -x needs a pattern";
          // Each -x adds a pattern, whereas a repeated -z, -d, -T or -Z replaces the earlier
          // value.
          line->excluded.push_back(value);
        } else {
          if (value.empty()) return "option -d needs a folder name";
          line->haveFolder = true;
          line->folder = value;
        }
        // The value used up the rest of this argument or the whole next one, so no letters are
        // left to read here.
        break;
      }
      SetFlag(letter, line);
    }
  }

  error = CheckLine(*rule, line);
  if (!error.empty()) return error;
  // Safe to index only after CheckLine, which refuses a line without operands.
  line->archiveShown = line->operands[0];
  return "";
}

}  // namespace kvzip
