/* ext_header_client.c - kvzip32_ext.h is C99 and libkvzip32.so exports it: a strict C99
 * program that includes both headers, holds functions of the companion header in pointers of
 * their declared types, and, linked with the shared library, calls companion functions on a
 * real archive in a fresh folder. Exits with 0 only when every check passed. */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "kvzip32.h"
#include "kvzip32_ext.h"

static int failures = 0;

#define CHECK(condition)                                                            \
  do {                                                                              \
    if (!(condition)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                                   \
    }                                                                               \
  } while (0)

static void write_file(const char *name, const char *text) {
  FILE *file = fopen(name, "w");
  CHECK(file != NULL);
  if (file == NULL) return;
  fputs(text, file);
  fclose(file);
}

int main(void) {
  /* The declared types, as a C99 compiler sees them. */
  int32_t (*setComment)(KVEntry *, const char *) = KVEntrySetComment;
  VBString (*hostName)(KVEntry *, int32_t) = KVEntryGetHostNameVB;
  int32_t (*utcTime)(KVEntry *, int64_t *) = KVEntryGetUtcTime;
  int32_t (*update)(KVArchive *, KVEntryList *, KVEntryList *) = KVArchiveUpdate;
  int32_t (*deleteWithoutBackup)(KVArchive *, KVEntryList *, KVArchive *) = KVArchiveDeleteWithoutBackup;
  KVStorage *(*memoryFor)(KVStorage *) = newKVMemoryFor;
  int32_t (*seek64)(KVStorage *, int64_t) = KVStorageSeek64;
  int32_t (*fileHostName)(KVStorage *, const char *) = KVFileSetHostName;
  (void)setComment, (void)hostName, (void)utcTime, (void)update, (void)deleteWithoutBackup;
  (void)memoryFor, (void)seek64, (void)fileHostName;

  char folder[] = "/tmp/kv-ext-client.XXXXXX";
  if (mkdtemp(folder) == NULL || chdir(folder) != 0) {
    perror("temporary folder");
    return 1;
  }
  write_file("a.txt", "companion functions of libkvzip32.so\n");
  write_file("b.txt", "");

  CHECK(KVDeflateThreadLimit() >= 1);

  /* An archive of two files added by name, the empty one stored. */
  KVEntryList *files = newKVListPkCompressFileTools(NULL, KV_DEFAULT, KV_DEFAULT, KV_DEFAULT);
  CHECK(KVEntryListAddFile(files, "a.txt") != NULL);
  KVEntry *b = KVEntryListAddFile(files, "b.txt");
  CHECK(b != NULL);
  CHECK(KVEntrySetComment(b, "empty") == KV_SUCCESS);
  KVArchive *archive = newKVPkArchive("two.zip");
  CHECK(KVArchiveSetStoreIncompressible(archive, 1) == KV_SUCCESS);
  CHECK(KVArchiveCreate(archive, files) == 2);
  deleteKVArchive(archive);
  deleteKVEntryList(files);

  /* Read back: 64-bit sizes, the stored method, the Unix mode, and a test of every member. */
  KVEntryList *members = newKVListPkDecompressFileTools(NULL);
  archive = newKVPkArchive("two.zip");
  CHECK(KVArchiveReadDirectory(archive, members) == KV_SUCCESS);
  CHECK(KVArchiveGetSize64(archive) > 0);
  int seen = 0;
  for (KVEntry *entry = KVEntryListGetFirstEntry(members); entry != NULL; entry = KVEntryGetNextEntry(entry)) {
    const char *name = KVStorageGetName(KVEntryGetStorage(entry));
    CHECK((KVEntryGetUnixMode(entry) & KV_MODE_TYPE_MASK) == KV_MODE_REGULAR);
    CHECK(KVEntryGetCompressedPosition64(entry) >= 0);
    CHECK(strcmp(KVEntryGetNameUtf8(entry), name) == 0);
    if (strcmp(name, "a.txt") == 0) {
      const char *text = "companion functions of libkvzip32.so\n";
      CHECK(KVEntryGetSize64(entry) == (int64_t)strlen(text));
      void *data = NULL;
      int64_t size = -1;
      CHECK(KVArchiveReadMemberAllocated(archive, entry, &data, &size) == KV_SUCCESS);
      CHECK(data != NULL && size == (int64_t)strlen(text) && memcmp(data, text, strlen(text)) == 0);
      KVFree(data);
      seen |= 1;
    } else if (strcmp(name, "b.txt") == 0) {
      CHECK(KVEntryGetSize64(entry) == 0);
      CHECK(KVEntryGetFormatMethod(entry) == 0);
      CHECK(strcmp(KVEntryGetComment(entry), "empty") == 0);
      seen |= 2;
    }
  }
  CHECK(seen == 3);
  CHECK(KVArchiveTest(archive, members) == 2);
  deleteKVArchive(archive);
  deleteKVEntryList(members);

  unlink("a.txt");
  unlink("b.txt");
  unlink("two.zip");
  if (chdir("/") != 0 || rmdir(folder) != 0) {
    fprintf(stderr, "%s is left\n", folder);
    ++failures;
  }
  if (failures != 0) fprintf(stderr, "%d checks failed\n", failures);
  return failures == 0 ? 0 : 1;
}
