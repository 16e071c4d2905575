// zip_judges.h - other tools' verdicts on an archive: Python's zipfile, Info-ZIP's unzip -t
// and bsdtar, each run on the file as a user would run it. Plain C++ without GoogleTest
// (library kvtest_plain): a test states what it expects of the verdict, as in
// EXPECT_EQ("", kvtest::ZipfileComplaint(archive)).
#ifndef KV_TESTS_SUPPORT_ZIP_JUDGES_H
#define KV_TESTS_SUPPORT_ZIP_JUDGES_H

#include <string>
#include <vector>

namespace kvtest {

// What Python's zipfile finds wrong with `archive` when it reads the directory and expands
// every member with its CRC checked (testzip): the bad member's name or zipfile's error.
// Empty when it finds nothing wrong.
std::string ZipfileComplaint(const std::string &archive);

// The member names of `archive` in directory order as Python's zipfile reads them, once its
// test (as ZipfileComplaint's) found nothing wrong; none otherwise, with the complaint in
// `complaint` when given.
std::vector<std::string> ZipfileNames(const std::string &archive, std::string *complaint = nullptr);

// unzip -t, Python's zipfile and bsdtar (when installed) over `archive`: one line
// "tool: what it said" for each that refuses it. Empty when every one accepts it.
std::string OtherToolsComplaint(const std::string &archive);

}  // namespace kvtest

#endif  // KV_TESTS_SUPPORT_ZIP_JUDGES_H
