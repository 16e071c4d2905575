// KVQtNameText: the text of a member name as the library names the member's file on disk.
//
// Names that are valid UTF-8 are taken as UTF-8; any other name is CP437, the code page of
// ZIP names without the UTF-8 flag, so "caf\x82.txt" shows as "café.txt". This is the
// library's CP437 mapping for extracted names, kept here as well because the programs reach
// the library through a fixed set of C functions only (zipview's import list, the record
// interface), none of which decodes a name; test_kvqt checks the two tables agree. A
// Unicode Path extra field, which the library also honours, is not in the records the
// programs get.
#ifndef KVQT_NAME_TEXT_H
#define KVQT_NAME_TEXT_H

#include <QByteArrayView>
#include <QString>

QString KVQtNameText(QByteArrayView name);

#endif  // KVQT_NAME_TEXT_H
