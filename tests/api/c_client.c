/*
 * c_client.c - a C99 client of kvzip32.h: every family through the handle interface, as a C
 * program uses it (storage objects, an engine run, entry lists, an archive created, read,
 * extracted and deleted from, a monitor with platform windows, the records, the wildcard
 * expander and the simplified interface). It works in a fresh temporary folder, checks every
 * result, and exits with 0 only when every check passed.
 */
#define _POSIX_C_SOURCE 200809L

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include "kvplatform.h"
#include "kvzip32.h"

/* A failed check adds one here and the run goes on, so one run reports every failure; main turns
   the count into the exit code. */
static int failures = 0;

/* The condition is evaluated once, so it may hold a call with effects, such as the fwrite in
   write_whole_file. The do-while makes the macro a single statement, which needs its semicolon. */
#define CHECK(condition)                                                              \
  do {                                                                                \
    if (!(condition)) {                                                               \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);   \
      ++failures;                                                                     \
    }                                                                                 \
  } while (0)

/* Each argument is evaluated once and widened to long before the comparison, so a narrow signed
   value keeps its sign: (int16_t)0xABCD is compared as -21555, not as 43981. */
#define CHECK_INT(expected, actual)                                                   \
  do {                                                                                \
    long expected_ = (long)(expected), actual_ = (long)(actual);                      \
    if (expected_ != actual_) {                                                       \
      fprintf(stderr, "%s:%d: %s is %ld, expected %ld\n", __FILE__, __LINE__, #actual, \
              actual_, expected_);                                                    \
      ++failures;                                                                     \
    }                                                                                 \
  } while (0)

/* Compares a VB string with a C string, then frees it. */
static void check_vb(const char *expected, VBString actual, int line) {
  if (actual == NULL) {
    fprintf(stderr, "%s:%d: a VB string function returned null\n", __FILE__, line);
    ++failures;
    return;
  }
  /* The lengths are compared first, so memcmp runs only when both texts have the same number of
     bytes. Comparing the stored length also catches a string with extra bytes after an embedded
     NUL. */
  if (PlatVBStringLength(actual) != strlen(expected) ||
      memcmp(actual, expected, strlen(expected))) {
    fprintf(stderr, "%s:%d: VB string is \"%s\", expected \"%s\"\n", __FILE__, line, actual,
            expected);
    ++failures;
  }
  PlatVBStringFree(actual);
}
#define CHECK_VB(expected, actual) check_vb((expected), (actual), __LINE__)

/* The standard CRC-32 (bit by bit, independent of the library's table). */
static uint32_t crc32_of(const unsigned char *data, size_t count) {
  /* The register starts with all bits set and is inverted at the end, so no data at all gives 0.
     The checks invert what the library returns before comparing, because its functions hand out
     the register without that last step. */
  uint32_t crc = 0xFFFFFFFFu;
  size_t i;
  int bit;
  for (i = 0; i < count; ++i) {
    crc ^= data[i];
    /* 0u - (crc & 1u) is all ones when the bit about to be shifted out is 1 and zero otherwise, so
       the polynomial is applied without a branch. */
    for (bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

/* Returns -1 when the file cannot be opened, which keeps a missing file apart from an empty one.
   At most capacity bytes are read, so a longer file seems to be exactly as long as the buffer. */
static long read_whole_file(const char *name, unsigned char *buffer, long capacity) {
  FILE *file = fopen(name, "rb");
  long count;
  if (file == NULL) return -1;
  count = (long)fread(buffer, 1, (size_t)capacity, file);
  fclose(file);
  return count;
}

static void write_whole_file(const char *name, const unsigned char *data, size_t count) {
  FILE *file = fopen(name, "wb");
  CHECK(file != NULL);
  if (file == NULL) return;
  CHECK(fwrite(data, 1, count, file) == count);
  fclose(file);
}

#define DATA_SIZE 50000
/* Shared by the families: engine_families fills it and writes it to data.bin, and archive_families
   later compares entries and extracted files with it. Nothing may refill it between the two. */
static unsigned char data[DATA_SIZE];
/* The 16 spare bytes let an output that is too long show up as a size above DATA_SIZE instead of
   being cut to the expected size. */
static unsigned char back[DATA_SIZE + 16];

static int callback_calls = 0;
static int32_t KVCALL count_progress(const char *name, int32_t objectPercent,
                                     int32_t jobPercent) {
  (void)name;
  (void)objectPercent;
  (void)jobPercent;
  ++callback_calls;
  return 0;
}

/* Leaves hello.txt with 15 bytes in the folder. The archive, expander and simplified interface
   checks use that file, so this family has to run before them. */
static void storage_family(void) {
  KVStorage *file = newKVFile("hello.txt");
  int16_t shortValue = 0;
  int32_t longValue = 0;
  int16_t month = 0, day = 0, year = 0;
  int32_t c, count = 0;
  uint32_t crc;
  unsigned char bytes[64];
  long size;

  CHECK(file != NULL);
  CHECK_INT(0, KVStorageGetStatusCode(file));
  /* The object only has a name so far: there is no file on disk yet, and the size is expected to
     be -1 rather than 0. */
  CHECK_INT(-1, KVStorageGetSize(file));
  CHECK_INT(0, KVStorageIsOpen(file));
  CHECK_INT(KV_STORAGE_FILE, KVStorageGetType(file));
  CHECK_VB("hello.txt", KVStorageGetNameVB(file));
  CHECK_VB("Success", KVStorageGetStatusStringVB(file));
  CHECK_VB("No errors", KVStorageGetStatusDetailVB(file));
  CHECK_INT(1, KVStorageWildCardMatch(file, "*.TXT"));
  CHECK_INT(0, KVStorageWildCardMatch(file, "*.zip"));

  CHECK_INT(0, KVStorageCreate(file, KV_DEFAULT));
  CHECK_INT(1, KVStorageIsOpen(file));
  CHECK_INT(0, KVStorageWriteString(file, "AB"));
  CHECK_INT(0, KVStorageWritePkLong(file, 0x12345678));
  CHECK_INT(0, KVStorageWriteVxLong(file, 0x12345678));
  CHECK_INT(0, KVStorageWritePkShort(file, 0xABCD));
  /* Unlike the other writers, which return 0 for success, this one returns the character written. */
  CHECK_INT('!', KVStorageWriteChar(file, '!'));
  /* The string takes 2 length bytes and 2 characters, the two longs 4 each, the short 2 and the
     character 1: 4 + 8 + 2 + 1 = 15. */
  CHECK_INT(15, KVStorageTell(file));
  /* Set while the file is open; the date read after the reopening below must still be this one. */
  KVStorageSetTimeDateFromUnix(file, 803212244); /* 1995-06-15 10:30:44 */
  CHECK_INT(0, KVStorageClose(file));

  size = read_whole_file("hello.txt", bytes, sizeof bytes);
  CHECK_INT(15, size);
  /* The Pk calls store the low byte first and the Vx calls the high byte first, as the string does
     with its length. "AB" stands in a literal of its own because A and B are hex digits and would
     otherwise be taken into the \x02 escape. */
  CHECK(memcmp(bytes, "\x00\x02" "AB" "\x78\x56\x34\x12" "\x12\x34\x56\x78" "\xCD\xAB!", 15) == 0);

  CHECK_INT(0, KVStorageOpen(file));
  CHECK_INT(15, KVStorageGetSize(file));
  /* Has to come before the first read, so that the CRC covers all 15 bytes taken by the different
     read calls below. */
  KVStorageInitCrc32(file, 0xFFFFFFFFu);
  /* Reads the length that KVStorageWriteString put before the text: 00 02, high byte first, is 2. */
  CHECK_INT(0, KVStorageReadVxShort(file, &shortValue));
  CHECK_INT(2, shortValue);
  CHECK_INT('A', KVStorageReadChar(file));
  CHECK_INT('B', KVStorageReadChar(file));
  CHECK_INT(0, KVStorageReadPkLong(file, &longValue));
  CHECK_INT(0x12345678, longValue);
  CHECK_INT(0, KVStorageReadVxLong(file, &longValue));
  CHECK_INT(0x12345678, longValue);
  CHECK_INT(0, KVStorageReadPkShort(file, &shortValue));
  CHECK_INT((int16_t)0xABCD, shortValue);
  while ((c = KVStorageReadChar(file)) >= 0) ++count;
  /* The loop stops at any negative value, so this tells the end of the file from a read error. The
     one character counted is the '!'. */
  CHECK_INT(KV_END_OF_FILE, c);
  CHECK_INT(1, count);
  crc = KVStorageGetCrc32(file);
  CHECK(~crc == crc32_of(bytes, 15));
  KVStorageGetDate(file, &month, &day, &year);
  CHECK_INT(1995, year);
  CHECK_INT(6, month);
  CHECK_INT(15, day);
  CHECK_INT(0, KVStorageClose(file));

  KVStorageSetFromPackedAtts(file, 0x4001);
  /* These queries answer -1 for true, whereas KVStorageIsOpen answers 1. Two bits are set in the
     packed value, and exactly two of the five queries must be true. */
  CHECK_INT(-1, KVStorageReadOnly(file));
  CHECK_INT(-1, KVStorageDirectory(file));
  CHECK_INT(0, KVStorageSystem(file));
  CHECK_INT(0, KVStorageHidden(file));
  CHECK_INT(0, KVStorageArchive(file));
  CHECK_INT(0x4001, KVStoragePackedAttributes(file));
  KVStorageSetFromPackedAtts(file, 0);
  /* The comma expression first sets the time to the start of 1970 and then yields the Julian day
     of that date, 2440588. Its own parentheses keep the macro from taking it as two arguments. */
  CHECK_INT(2440588, (KVStorageSetTimeDateFromUnix(file, 0), KVStorageToJulian(file)));
  CHECK_INT(1, KVStorageValidTimeDate(file));

  /* The detail holds a percent sign on purpose: it must come back unchanged and not be treated as
     a format. */
  CHECK_INT(KV_SEEK_ERROR, KVStorageSetError(file, KV_SEEK_ERROR, "100%d"));
  CHECK_VB("Seek error", KVStorageGetStatusStringVB(file));
  CHECK_VB("100%d", KVStorageGetStatusDetailVB(file));
  CHECK_INT(KV_SEEK_ERROR, KVStorageOpen(file)); /* sticky */
  CHECK_INT(0, KVStorageClearError(file));

  CHECK_VB("hello.bak", KVStorageChangeExtensionVB(file, ".bak"));
  CHECK(strcmp("hello.txt", KVStorageGetOldName(file)) == 0);
  /* KVStorageChangeExtensionVB left the object named hello.bak, with the former name as the old
     name; this puts the first name back. */
  KVStorageSetName(file, "hello.txt");
  CHECK(strcmp("hello.txt", KVStorageGetName(file)) == 0);
  deleteKVStorage(file);
  deleteKVStorage(NULL);
}

/* A flush or a seek the client asks for puts the bytes in the file, where another object
 * sees them; a seek or a load reads what another writer put in the file since. */
static void storage_reaches_the_file(void) {
  KVStorage *file = newKVFile("shared.dat");
  KVStorage *other = newKVFile("shared.dat");
  unsigned char bytes[16];
  FILE *writer;
  int i;

  CHECK_INT(0, KVStorageCreate(file, KV_DEFAULT));
  for (i = 0; i < 10; ++i) KVStorageWriteChar(file, '0' + i);
  /* The object stays open, so the ten bytes can be in the file only if the flush wrote them, not a
     close. */
  CHECK_INT(0, KVStorageFlushBuffer(file));
  CHECK_INT(10, read_whole_file("shared.dat", bytes, sizeof bytes));
  CHECK(memcmp(bytes, "0123456789", 10) == 0);
  CHECK_INT(0, KVStorageOpen(other));
  CHECK_INT(10, KVStorageGetSize(other));
  CHECK_INT(0, KVStorageClose(other));
  KVStorageWriteChar(file, 'a');
  /* The character 'a' went to position 10, so 11 is the current position already. Even a seek that
     moves nowhere must write the pending byte, which makes the file 11 bytes long. */
  CHECK_INT(0, KVStorageSeek(file, 11));
  CHECK_INT(11, read_whole_file("shared.dat", bytes, sizeof bytes));
  CHECK_INT(0, KVStorageClose(file));

  /* The pattern differs from what the second writer puts in: data[5000] is 35000 modulo 256, which
     is 184, while 'X' is 88. Reading 'X' later therefore proves that the file was read again.
     data[0] is 0, the value expected from the first read. */
  for (i = 0; i < DATA_SIZE; ++i) data[i] = (unsigned char)(i * 7);
  write_whole_file("shared.dat", data, 10000);
  CHECK_INT(0, KVStorageOpen(file));
  CHECK_INT(0, KVStorageReadChar(file));
  /* Mode "r+b" overwrites in place and keeps the other bytes, where "wb" would empty the file
     under the open object. The fclose puts the three bytes into the file before the seek below. */
  writer = fopen("shared.dat", "r+b");
  CHECK(writer != NULL);
  if (writer != NULL) {
    CHECK_INT(0, fseek(writer, 5000, SEEK_SET));
    CHECK_INT(3, fwrite("XYZ", 1, 3, writer));
    fclose(writer);
  }
  CHECK_INT(0, KVStorageSeek(file, 5000));
  CHECK_INT('X', KVStorageReadChar(file));
  /* From 5001 there are 4999 bytes left in the file, more than the 4096 expected, so this is a
     full load and not one cut short by the end. */
  CHECK_INT(4096, KVStorageLoadBuffer(file, 5001));
  CHECK_INT('Y', KVStorageReadChar(file));
  CHECK_INT(0, KVStorageClose(file));
  deleteKVStorage(other);
  deleteKVStorage(file);
}

static void engine_families(void) {
  KVStorage *source, *packed, *out;
  KVCompressor *deflate, *copy;
  KVDecompressor *inflate;
  uint32_t crcIn, crcOut;
  long size;
  size_t i;

  /* Eight characters repeat, shifted by 0, 1 or 2 in turn for each 1000 bytes: byte 0 is 'k' and
     byte 1000 is 'l'. The data compresses well, yet a block put in the wrong place would be
     noticed. */
  for (i = 0; i < DATA_SIZE; ++i) data[i] = (unsigned char)("kvzip32 "[i % 8] + (i / 1000) % 3);
  write_whole_file("data.bin", data, DATA_SIZE);

  deflate = newKVPkCompressor(KV_DEFAULT, KV_DEFAULT, KV_DEFAULT);
  CHECK(deflate != NULL);
  CHECK_INT(KV_ENGINE_DEFLATE, KVCompressorGetTypeCode(deflate));
  CHECK_VB("Deflate Normal", KVCompressorGetTypeStringVB(deflate));
  CHECK_INT(1, KVPkCompressorLevel(deflate));
  source = newKVFile("data.bin");
  packed = newKVFile("data.z");
  CHECK_INT(0, KVCompress(deflate, source, packed));
  CHECK_INT(0, KVCompressorGetStatusCode(deflate));
  crcIn = KVStorageGetCrc32(source);
  CHECK(~crcIn == crc32_of(data, DATA_SIZE));
  CHECK_INT(0, KVStorageIsOpen(packed)); /* the run closed what it opened */
  /* The size is still known after the run has closed the file. The limit is 12500 bytes, a quarter
     of the input. */
  CHECK(KVStorageGetSize(packed) > 0 && KVStorageGetSize(packed) < DATA_SIZE / 4);

  inflate = newKVPkDecompressor();
  CHECK_INT(KV_ENGINE_DEFLATE, KVDecompressorGetTypeCode(inflate));
  CHECK_VB("Inflate", KVDecompressorGetTypeStringVB(inflate));
  out = newKVFile("data.out");
  /* With -1 the whole 50000 bytes must come back; the copy run further down passes a byte count
     instead. */
  CHECK_INT(0, KVDecompress(inflate, packed, out, -1));
  crcOut = KVStorageGetCrc32(out);
  /* Both values come from the library in the same uninverted form, so they can be compared
     directly. */
  CHECK(crcIn == crcOut);
  size = read_whole_file("data.out", back, sizeof back);
  CHECK_INT(DATA_SIZE, size);
  CHECK(memcmp(data, back, DATA_SIZE) == 0);

  copy = newKVCopyCompressor();
  CHECK_INT(KV_ENGINE_COPY, KVCompressorGetTypeCode(copy));
  CHECK_VB("Binary copy", KVCompressorGetTypeStringVB(copy));
  /* A null detail is accepted, and the call returns the code it was given. */
  CHECK_INT(KV_CRC_ERROR, KVCompressorSetError(copy, KV_CRC_ERROR, NULL));
  CHECK_INT(0, KVCompressorClearError(copy));
  deleteKVCompressor(copy);
  {
    KVDecompressor *unpack = newKVCopyDecompressor();
    KVStorage *stored = newKVFile("data.bin");
    KVStorage *first = newKVFile("first.bin");
    CHECK_INT(KV_ENGINE_COPY, KVDecompressorGetTypeCode(unpack));
    CHECK_INT(0, KVDecompress(unpack, stored, first, 1000)); /* the first 1000 bytes */
    CHECK_INT(1000, read_whole_file("first.bin", back, sizeof back));
    CHECK(memcmp(data, back, 1000) == 0);
    CHECK_VB("Success", KVDecompressorGetStatusStringVB(unpack));
    deleteKVStorage(first);
    deleteKVStorage(stored);
    deleteKVDecompressor(unpack);
  }

  deleteKVCompressor(deflate);
  deleteKVDecompressor(inflate);
  deleteKVStorage(source);
  deleteKVStorage(packed);
  deleteKVStorage(out);
  deleteKVCompressor(NULL);
  deleteKVDecompressor(NULL);
}

static int count_entries(KVEntryList *list) {
  int n = 0;
  KVEntry *entry;
  for (entry = KVEntryListGetFirstEntry(list); entry != NULL; entry = KVEntryGetNextEntry(entry))
    ++n;
  return n;
}

/* Compares names with their case, unlike the marking calls, where "HELLO.TXT" finds hello.txt.
   Returns NULL when no entry has the name, which callers check before using the result. */
static KVEntry *find_entry(KVEntryList *list, const char *name) {
  KVEntry *entry;
  for (entry = KVEntryListGetFirstEntry(list); entry != NULL; entry = KVEntryGetNextEntry(entry))
    if (strcmp(KVStorageGetName(KVEntryGetStorage(entry)), name) == 0) return entry;
  return NULL;
}

/* Works on data.bin and hello.txt from the earlier families and goes through one archive in order:
   create, read and extract in another folder, delete an entry, read again. Each step opens c.zip
   with a new object, so it depends on what the step before left on disk. */
static void archive_families(void) {
  PlatWindow *nameWindow = PlatWindowCreate("");
  PlatWindow *objectWindow = PlatWindowCreate("");
  PlatWindow *jobWindow = PlatWindowCreate("");
  KVMonitor *monitor = newKVSimpleMonitor(nameWindow, objectWindow, jobWindow);
  KVEntryList *list, *readList;
  KVArchive *archive, *destination;
  KVEntry *entry;
  KVZipDirEntry record;
  long size;

  CHECK(monitor != NULL);
  /* Create: level 9 (option 1, "maximum"), two files. */
  list = newKVListPkCompressFileTools(monitor, 9, KV_DEFAULT, KV_DEFAULT);
  CHECK(list != NULL);
  CHECK(KVEntryListGetFirstEntry(list) == NULL);
  /* One string holds both names, separated by a space; the result is the number of entries added. */
  CHECK_INT(2, KVEntryListAddWildCardFiles(list, "data.bin hello.txt", 0));
  CHECK_INT(2, count_entries(list));
  CHECK_INT(0, KVEntryListGetStatusCode(list));
  CHECK(strcmp("Success", KVEntryListGetStatusString(list)) == 0);
  CHECK(strcmp("No errors", KVEntryListGetStatusDetail(list)) == 0);
  CHECK_VB("Success", KVEntryListGetStatusStringVB(list));
  CHECK_VB("No errors", KVEntryListGetStatusDetailVB(list));
  entry = KVEntryListGetFirstEntry(list);
  CHECK_INT(1, KVEntryGetMark(entry));
  CHECK(KVEntryGetCompressor(entry) != NULL);
  CHECK(KVEntryGetDecompressor(entry) == NULL);
  /* The entry is itself in this list and must not count as its own duplicate. */
  CHECK_INT(0, KVEntryDuplicate(entry, list));

  archive = newKVPkArchive("c.zip");
  CHECK(archive != NULL);
  CHECK_INT(32, KVArchiveGetVersion(archive));
  CHECK_INT(0, KVArchiveSetComment(archive, "made by the C client"));
  /* A successful run returns the number of entries written, not 0, so the status is checked
     separately. */
  CHECK_INT(2, KVArchiveCreate(archive, list));
  CHECK_INT(0, KVArchiveGetStatusCode(archive));
  /* The windows keep the last texts the monitor set: the second file's name, and 100 for both the
     object and the job. */
  CHECK(strcmp("hello.txt", PlatWindowGetText(nameWindow)) == 0);
  CHECK(strcmp("100", PlatWindowGetText(jobWindow)) == 0);
  CHECK(strcmp("100", PlatWindowGetText(objectWindow)) == 0);
  entry = find_entry(list, "data.bin");
  CHECK(entry != NULL);
  if (entry != NULL) {
    CHECK(~KVEntryGetCrc32(entry) == crc32_of(data, DATA_SIZE));
    /* data.bin was added first, so its data starts the archive at position 0. */
    CHECK_INT(0, KVEntryGetCompressedPosition(entry));
    CHECK(KVEntryGetCompressedSize(entry) > 0);
    CHECK_INT(KVEntryGetCompressedSize(entry) * 100 / DATA_SIZE, KVEntryCompressionRatio(entry));
  }
  deleteKVEntryList(list);
  deleteKVArchive(archive);
  /* Has the archive tested by a separate program, which must be installed: unzip exits with 0 only
     if it found no errors. */
  CHECK_INT(0, system("unzip -tq c.zip > /dev/null"));

  /* Read the directory back, from another folder, and extract data.bin only. */
  CHECK_INT(0, mkdir("out", 0755));
  /* Extraction writes into the current folder, so working in the new one keeps the original
     data.bin and hello.txt untouched. */
  CHECK_INT(0, chdir("out"));
  archive = newKVPkArchive("../c.zip");
  readList = newKVListPkDecompressFileTools(NULL);
  CHECK_INT(0, KVArchiveReadDirectory(archive, readList));
  CHECK_INT(2, count_entries(readList));
  CHECK(strcmp("made by the C client", KVArchiveGetComment(archive)) == 0);
  CHECK_VB("made by the C client", KVArchiveGetCommentVB(archive));
  CHECK(KVArchiveGetStorage(archive) != NULL);
  entry = find_entry(readList, "data.bin");
  CHECK(entry != NULL);
  if (entry != NULL) {
    KVReadDirEntryVB(&record, entry);
    CHECK_INT(DATA_SIZE, record.Size);
    CHECK(~record.Crc == crc32_of(data, DATA_SIZE));
    /* The list's kit spawns its compressors with option 0 whatever the level, and the option
     * decides the directory's flags: level 1 (normal) even for deflate level 9. */
    CHECK_INT(1, record.Level);
    CHECK_INT(1, record.Mark);
    CHECK_INT(KV_ENGINE_DEFLATE, KVDecompressorGetTypeCode(KVEntryGetDecompressor(entry)));
    CHECK_INT(1, KVPkDecompressorLevel(KVEntryGetDecompressor(entry)));
  }
  /* Takes the mark from hello.txt, so the extraction below handles one entry and returns 1. */
  CHECK_INT(1, KVEntryListClearMarks(readList, "hello.*"));
  /* data.bin is already there as a hard link of a file elsewhere: Extract replaces the name,
   * and the file elsewhere keeps its bytes, mode and time (only the link goes). */
  write_whole_file("../elsewhere.bin", (const unsigned char *)"elsewhere", 9);
  CHECK_INT(0, chmod("../elsewhere.bin", 0640));
  {
    struct utimbuf old;
    /* A time far in the past, so that any write to the file would show as a newer time. */
    old.actime = old.modtime = 1000000000;
    CHECK_INT(0, utime("../elsewhere.bin", &old));
  }
  CHECK_INT(0, link("../elsewhere.bin", "data.bin"));
  CHECK_INT(1, KVArchiveExtract(archive, readList));
  size = read_whole_file("data.bin", back, sizeof back);
  CHECK_INT(DATA_SIZE, size);
  CHECK(memcmp(data, back, DATA_SIZE) == 0);
  CHECK(access("hello.txt", F_OK) != 0); /* unmarked: not extracted */
  size = read_whole_file("../elsewhere.bin", back, sizeof back);
  CHECK_INT(9, size);
  CHECK(memcmp("elsewhere", back, 9) == 0);
  {
    struct stat info;
    CHECK_INT(0, stat("../elsewhere.bin", &info));
    /* The mask leaves out the file type bits, which st_mode holds as well. */
    CHECK_INT(0640, info.st_mode & 07777);
    CHECK_INT(1000000000, info.st_mtime);
    /* The link made above raised the count to 2; it is 1 again only if extraction removed the name
       instead of writing through it. */
    CHECK_INT(1, info.st_nlink);
  }
  deleteKVEntryList(readList);
  deleteKVArchive(archive);
  CHECK_INT(0, chdir(".."));

  /* Delete hello.txt: the rest is copied into a temporary archive that takes the name. */
  archive = newKVPkArchive("c.zip");
  readList = newKVListPkCompressFileTools(NULL, KV_DEFAULT, KV_DEFAULT, KV_DEFAULT);
  CHECK_INT(0, KVArchiveReadDirectory(archive, readList));
  /* A null pattern stands for every entry. All marks are cleared first, so that the next call
     leaves hello.txt as the only one marked. */
  CHECK_INT(2, KVEntryListClearMarks(readList, NULL));
  CHECK_INT(1, KVEntryListSetMarks(readList, "HELLO.TXT"));
  destination = newKVPkArchive("");
  CHECK_INT(1, KVArchiveDelete(archive, readList, destination));
  CHECK_INT(1, KVEntryListDeleteUnmarked(readList)); /* data.bin was not marked */
  deleteKVArchive(destination);
  deleteKVEntryList(readList);
  deleteKVArchive(archive);
  CHECK(access("c.bak", F_OK) == 0); /* the old archive, kept as the backup */
  CHECK_INT(0, system("unzip -tq c.zip > /dev/null"));

  archive = newKVPkArchive("c.zip");
  readList = newKVListPkDecompressFileTools(NULL);
  CHECK_INT(0, KVArchiveReadDirectory(archive, readList));
  CHECK_INT(1, count_entries(readList));
  CHECK(find_entry(readList, "data.bin") != NULL);
  CHECK(strcmp("made by the C client", KVArchiveGetComment(archive)) == 0);
  /* The flag word: bit 0 owns the storage object, bit 1 strip on insert, bit 2 on extract. */
  CHECK_INT(3, KVArchiveSetStripOnInsert(archive, 1));
  /* The value 2 turns the strip bit off and the -1 below turns one on, so the argument is not
     simply tested for being nonzero. The results are flag words: 1 + 2 = 3, then 1, then 1 + 4 =
     5. */
  CHECK_INT(1, KVArchiveSetStripOnInsert(archive, 2));
  CHECK_INT(5, KVArchiveSetStripOnExtract(archive, -1));
  CHECK_INT(KV_USER_ABORT, KVArchiveSetError(archive, KV_USER_ABORT, "by the client"));
  CHECK_VB("User abort", KVArchiveGetStatusStringVB(archive));
  CHECK_VB("by the client", KVArchiveGetStatusDetailVB(archive));
  CHECK_INT(0, KVArchiveClearError(archive));
  CHECK_INT(0, KVEntryListClearError(readList));
  deleteKVEntryList(readList);
  deleteKVArchive(archive);

  deleteKVMonitor(monitor);
  deleteKVMonitor(NULL);
  deleteKVArchive(NULL);
  deleteKVEntryList(NULL);
  /* The windows go after the monitor that was given them. */
  PlatWindowDestroy(nameWindow);
  PlatWindowDestroy(objectWindow);
  PlatWindowDestroy(jobWindow);
}

static void entry_family(void) {
  KVEntryList *list = newKVListPkDecompressFileTools(NULL);
  KVZipDirEntry record, read;
  KVEntry *entry, *loose;
  KVStorage *replaced;

  /* Fields not set below stay 0, which the check of Hidden relies on after the record has gone
     through the entry. */
  memset(&record, 0, sizeof record);
  record.CompressedSize = 350;
  record.CompressedPosition = 99;
  record.Size = 1000;
  record.Crc = 0x01234567u;
  record.Mark = 1;
  record.Month = 2;
  record.Day = 29;
  record.Year = 2004;
  record.Hour = 12;
  record.Minute = 34;
  record.Second = 56;
  record.ReadOnly = 0xFF;
  record.Level = 3;
  KVWriteDirEntryVB(&record, "docs\\a.txt", "comment", list);
  entry = KVEntryListGetFirstEntry(list);
  CHECK(entry != NULL);
  if (entry == NULL) return;
  CHECK(strcmp("comment", KVEntryGetComment(entry)) == 0);
  CHECK_VB("comment", KVEntryGetCommentVB(entry));
  /* Compressed size as a percentage of the full size: 350 * 100 / 1000 = 35. */
  CHECK_INT(35, KVEntryCompressionRatio(entry));
  /* The record's level reaches the compressor, while the level read back from the entry comes from
     its decompressor and is 1. */
  CHECK_INT(3, KVPkCompressorLevel(KVEntryGetCompressor(entry)));
  KVReadDirEntryVB(&read, entry);
  CHECK_INT(350, read.CompressedSize);
  CHECK_INT(99, read.CompressedPosition);
  CHECK_INT(1000, read.Size);
  CHECK(read.Crc == 0x01234567u);
  CHECK_INT(2004, read.Year);
  CHECK_INT(29, read.Day);
  CHECK_INT(56, read.Second);
  CHECK_INT(0xFF, read.ReadOnly);
  CHECK_INT(0, read.Hidden);
  CHECK_INT(1, read.Level); /* the decompressor of a built entry has option 0 */

  CHECK(KVEntryClearMark(entry) == entry);
  CHECK_INT(0, KVEntryGetMark(entry));
  CHECK(KVEntrySetMarkState(entry, 0x1FFFF) == entry);
  /* Only the low 16 bits of 0x1FFFF are kept: 0xFFFF, which is -1 as a signed 16-bit number. */
  CHECK_INT(-1, KVEntryGetMark(entry));
  CHECK(KVEntrySetMark(entry) == entry);
  /* The result counts the entries changed, not those marked afterwards: the only entry loses its
     mark and the call still returns 1. */
  CHECK_INT(1, KVEntryListToggleMarks(list));
  CHECK_INT(0, KVEntryGetMark(entry));

  /* An entry made without a storage object joins no list. */
  loose = newKVEntry(list, NULL, newKVCopyCompressor(), NULL);
  CHECK(loose != NULL);
  CHECK_INT(1, count_entries(list));
  CHECK(KVEntryGetNextEntry(loose) == NULL);
  CHECK(KVEntrySetStorage(loose, newKVFile("b.txt")) == loose);
  CHECK(strcmp("b.txt", KVStorageGetName(KVEntryGetStorage(loose))) == 0);
  /* Fetched before the setter puts NULL in its place, since the entry could not name the object
     afterwards. */
  replaced = KVEntryGetStorage(loose);
  CHECK(KVEntrySetStorage(loose, NULL) == loose);
  deleteKVStorage(replaced); /* the setter handed it back */
  CHECK(KVEntrySetDecompressor(loose, newKVPkDecompressor()) == loose);
  CHECK(KVEntrySetCompressor(loose, KVEntryGetCompressor(loose)) == loose);
  deleteKVEntry(loose);
  deleteKVEntry(NULL);

  /* The toggle above left the entry unmarked, so it is the one removed and the list ends up empty. */
  CHECK_INT(1, KVEntryListDeleteUnmarked(list));
  CHECK(KVEntryListGetFirstEntry(list) == NULL);
  CHECK_INT(0, KVEntryListUnmarkDuplicates(list, list, NULL));
  deleteKVEntryList(list);
  deleteKVToolKit(NULL);
}

static void helpers_and_simplified_interface(void) {
  /* Disk names are matched with their case; KV_UPPER changes only the names handed out. */
  KVExpander *expander = newKVExpander("*.txt", 0, KV_UPPER);
  VBString notice;

  CHECK(expander != NULL);
  CHECK_VB("HELLO.TXT", KVExpanderGetNextFileVB(expander));
  /* The end of the names is an empty string, not null; check_vb would report a null as a failure. */
  CHECK_VB("", KVExpanderGetNextFileVB(expander));
  deleteKVExpander(expander);
  expander = newKVExpanderWithDelimiters("data.bin;hello.txt", ";", 0, KV_MIXED);
  CHECK_VB("data.bin", KVExpanderGetNextFileVB(expander));
  CHECK_VB("hello.txt", KVExpanderGetNextFileVB(expander));
  CHECK_VB("", KVExpanderGetNextFileVB(expander));
  deleteKVExpander(expander);
  deleteKVExpander(NULL);

  CHECK_VB("file.txt", StripPathVB("C:\\dir\\file.txt"));
  CHECK_VB("C:\\dir\\", StripFileNameVB("C:\\dir\\file.txt"));
  notice = KVReadCopyrightVB();
  CHECK(notice != NULL && PlatVBStringLength(notice) > 0);
  /* CHECK_VB cannot be used without an expected text, so the string is freed by hand; freeing null
     does nothing. */
  PlatVBStringFree(notice);

  CHECK_INT(0, KVCreate("s.zip", "*.txt, *.bin", 1, count_progress));
  CHECK(callback_calls > 0);
  CHECK_INT(0, system("unzip -tq s.zip > /dev/null"));
  /* hello.txt came into s.zip through "*.txt", so adding it again must be refused. */
  CHECK_INT(KV_DUPLICATE_ENTRY, KVAppend("s.zip", "hello.txt", 0, NULL));
  /* c.bak is the backup left by the deletion in archive_families, and neither pattern above
     matched it. This function therefore has to run after that one. */
  CHECK_INT(0, KVAppend("s.zip", "c.bak", 0, NULL));
  CHECK_INT(0, KVCreateVB("v.zip", "hello.txt", 0, NULL, NULL, NULL));
  CHECK_INT(0, KVAppendVB("v.zip", "data.bin", 0, NULL, NULL, NULL));
  CHECK_INT(0, system("unzip -tq v.zip > /dev/null"));
}

/* The families run in a fixed order because later ones use files left by earlier ones. Exit code 2
   means the folder could not be set up, 1 that checks failed. */
int main(void) {
  /* An array and not a pointer to a literal, because mkdtemp writes the final name over the X
     characters. */
  char folder[] = "/tmp/kvzip-c-client-XXXXXX";
  char command[64];

  if (mkdtemp(folder) == NULL || chdir(folder) != 0) {
    perror("temporary folder");
    return 2;
  }
  storage_family();
  storage_reaches_the_file();
  engine_families();
  archive_families();
  entry_family();
  helpers_and_simplified_interface();

  /* Leaves the folder before it is removed, so the process does not stay in a deleted one. */
  CHECK_INT(0, chdir("/"));
  snprintf(command, sizeof command, "rm -rf '%s'", folder);
  CHECK_INT(0, system(command));
  /* Tested only now, so that a failed removal counts too. */
  if (failures != 0) {
    fprintf(stderr, "%d checks failed\n", failures);
    return 1;
  }
  printf("all checks passed\n");
  return 0;
}
