// contents.h - the contents of the files the programs' tests write: the text of the tests'
// sample data (tests/support/test_data.h, library kvtest_plain, which kvqt_add_test links),
// as a QByteArray.
#ifndef KVQT_TESTS_CONTENTS_H
#define KVQT_TESTS_CONTENTS_H

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <string>

#include "test_data.h"

namespace kvqttest {

// `size` bytes of text that deflate shrinks, different per seed.
inline QByteArray Content(int seed, int size) {
  const std::string text = kvtest::SomeText(static_cast<size_t>(size), static_cast<uint32_t>(seed));
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace kvqttest

#endif  // KVQT_TESTS_CONTENTS_H
