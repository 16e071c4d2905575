// command_table.cpp - the table of kvzip's commands.
#include "command_table.h"

#include "commands.h"

namespace kvzip {
namespace {

// Rows pair a name with its function and limits; create and append share RunCreate, which tells
// them apart by line.command.
constexpr Command kCommands[] = {
    {"create", RunCreate, "rjy0123456789zxTZe", 2, -1, StandardStream::kOutput},
    {"append", RunCreate, "rjy0123456789zxuTZe", 2, -1, StandardStream::kNone},
    {"list", RunList, "vx", 1, 1, StandardStream::kInput},
    {"extract", RunExtract, "djonpx", 1, -1, StandardStream::kInput},
    {"delete", RunDelete, "", 2, -1, StandardStream::kNone},
    {"test", RunTest, "x", 1, 1, StandardStream::kInput},
    {"comment", RunComment, "z", 1, 3, StandardStream::kNone},
};

}  // namespace

// Compares whole names, case included, so "List" gives null; the row returned is static and is
// never freed.
const Command *FindCommand(const std::string &name) {
  for (const Command &command : kCommands)
    if (name == command.name) return &command;
  return nullptr;
}

}  // namespace kvzip
