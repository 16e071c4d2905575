// command_table.h - the commands of kvzip in one table: for each, its name, the function that
// runs it and what it accepts (its options, how many operands, and what an ARCHIVE of "-"
// stands for). ParseCommandLine checks a command line against its command's row; main() runs
// the row's function, through a standard stream when the row takes one.
#ifndef KVZIP_TOOL_COMMAND_TABLE_H
#define KVZIP_TOOL_COMMAND_TABLE_H

#include <string>

#include "command_line.h"

namespace kvzip {

// What an ARCHIVE of "-" stands for.
enum class StandardStream {
  kNone,    // nothing: the command refuses "-"
  kInput,   // standard input, kept in a temporary file that the command reads
  kOutput,  // standard output, to which the archive made in a temporary file is copied
};

struct Command {
  const char *name;
  int (*run)(const CommandLine &line);  // commands.h
  const char *options;                  // the one-letter options it accepts; digits: -0..-9
  int minOperands;                      // ARCHIVE included
  int maxOperands;                      // -1: no limit
  StandardStream dash;                  // what an ARCHIVE of "-" stands for
};

// The command called `name`, or null when there is none.
const Command *FindCommand(const std::string &name);

}  // namespace kvzip

#endif  // KVZIP_TOOL_COMMAND_TABLE_H
