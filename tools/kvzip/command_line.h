// command_line.h - the arguments of one kvzip run: the command, its operands and options.
//
// Options may stand anywhere after the command, before "--"; one-letter flags may be joined
// ("-rj9"). An archive named "-" is standard output for create and standard input for
// list, test and extract. -z, -d, -x, -T and -Z take the next argument as their value, or the
// rest of the same argument ("-dout"); -x may be given more than once. -Z takes a method name
// (store, deflate, bzip2, lzma, xz, zstd) that the library serves. The long options
// --encrypt=NAME, --password-file FILE and --password-fd N (or =FILE, =N) are the only
// ones besides --help; no option takes a password itself. Each command accepts
// only its own options, and its own number of operands (command_table.h).
#ifndef KVZIP_TOOL_COMMAND_LINE_H
#define KVZIP_TOOL_COMMAND_LINE_H

#include <string>
#include <vector>

namespace kvzip {

// Exit statuses of the tool.
constexpr int kExitSuccess = 0;         // everything was done
constexpr int kExitMemberFailure = 1;   // some members or names failed; the rest was done
constexpr int kExitFatal = 2;           // usage error, or the archive could not be used

// Longest comment the tool writes: the ZIP length fields are 16 bits wide, and readers
// (this library among them) refuse lengths of 32768 and more.
constexpr std::string::size_type kMaxCommentLength = 32767;

struct CommandLine {
  std::string command;                // "create", "append", "list", ...
  std::vector<std::string> operands;  // ARCHIVE first, then FILEs or PATTERNs
  bool recurse = false;               // -r
  bool junkPaths = false;             // -j
  bool storeLinks = false;            // -y: create and append store symbolic links as links
  bool verbose = false;               // -v
  int level = -1;                     // -0 .. -9; -1: none given (the method's own default)
  int method = 8;                     // -Z: the ZIP method of create and append (0: store)
  int threads = 0;                    // -T N; 0: not given
  bool haveComment = false;           // -z given
  std::string comment;                // its text
  bool haveFolder = false;            // -d given
  std::string folder;                 // its folder
  bool overwrite = false;             // -o: extract replaces existing files without asking
  bool neverOverwrite = false;        // -n: extract leaves existing files alone
  bool toStandardOutput = false;      // -p: extract writes the members' bytes to stdout
  // The archive as messages name it: operands[0] as given ("-" for a standard stream), even
  // when operands[0] has been replaced by the temporary file that stands for the stream.
  std::string archiveShown;
  std::vector<std::string> excluded;  // -x PATTERN, in the order given
  bool update = false;                // -u (append)
  // create, append: -e or --encrypt=NAME; the KV_CIPHER_... of the members (0: none).
  int cipher = 0;
  // Where the password comes from instead of the terminal: --password-file FILE (its first
  // line) or --password-fd N; never the command line itself.
  bool havePasswordFile = false;
  std::string passwordFile;
  int passwordFd = -1;
  bool help = false;                  // --help or -h
  bool version = false;               // --version
};

// Whether create and append store every file: -0, or -Z store.
inline bool StoresEverything(const CommandLine &line) { return line.level == 0 || line.method == 0; }

// Parses argv[1..argc-1] into *line. Returns an empty text on success, or the message of a
// usage error.
std::string ParseCommandLine(int argc, char **argv, CommandLine *line);

// The full help text, and the one-line hint printed after a usage error.
const char *HelpText();
const char *UsageHint();

}  // namespace kvzip

#endif  // KVZIP_TOOL_COMMAND_LINE_H
