// test_data.h - the contents of the files and members the tests make: repeatable for a seed,
// different from one seed to the next. Plain C++ without GoogleTest (library kvtest_plain).
#ifndef KV_TESTS_SUPPORT_TEST_DATA_H
#define KV_TESTS_SUPPORT_TEST_DATA_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace kvtest {

// Bytes that do not compress at all: a fixed pseudo-random sequence.
std::string RandomBytes(size_t size, uint32_t seed = 7);

// Text that deflate shrinks: words in a pseudo-random order, some of them ending a line.
std::string SomeText(size_t size, uint32_t seed = 1);

// Data that exercises deflate: prose-like stretches with repeats, runs of one byte (long
// matches) and stretches of random bytes (stored or expanded blocks).
std::string SampleData(size_t size, uint32_t seed = 1);

}  // namespace kvtest

#endif  // KV_TESTS_SUPPORT_TEST_DATA_H
