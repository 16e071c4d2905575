/* ext_header_client.c - kvzip32_ext.h is C99: a strict C99 program that includes it and
 * holds each of its functions in a pointer of the declared type. */
#include "kvzip32_ext.h"

int main(void) {
  int32_t (*setComment)(KVEntry *, const char *) = KVEntrySetComment;
  int32_t (*formatMethod)(KVEntry *) = KVEntryGetFormatMethod;
  int32_t (*formatFlags)(KVEntry *) = KVEntryGetFormatFlags;
  VBString (*hostName)(KVEntry *, int32_t) = KVEntryGetHostNameVB;
  uint32_t (*unixMode)(KVEntry *) = KVEntryGetUnixMode;
  int32_t (*utcTime)(KVEntry *, int64_t *) = KVEntryGetUtcTime;
  int32_t (*test)(KVArchive *, KVEntryList *) = KVArchiveTest;
  VBString (*backupName)(const char *) = KVFileBackupNameVB;
  VBString (*temporaryName)(const char *) = KVFileTemporaryNameVB;
  int32_t (*backupInTheWay)(const char *) = KVFileBackupInTheWay;
  int32_t (*deleteWithoutBackup)(KVArchive *, KVEntryList *, KVArchive *) = KVArchiveDeleteWithoutBackup;
  int32_t (*changeUnfinished)(const char *) = KVFileChangeUnfinished;
  int32_t (*fileHostName)(KVStorage *, const char *) = KVFileSetHostName;
  int32_t (*update)(KVArchive *, KVEntryList *, KVEntryList *) = KVArchiveUpdate;
  int32_t (*threadLimit)(void) = KVDeflateThreadLimit;
  KVStorage *(*memoryFor)(KVStorage *) = newKVMemoryFor;
  (void)setComment, (void)formatMethod, (void)formatFlags, (void)hostName, (void)unixMode;
  (void)utcTime, (void)test, (void)backupName, (void)temporaryName, (void)backupInTheWay, (void)deleteWithoutBackup,
      (void)changeUnfinished, (void)fileHostName, (void)update, (void)threadLimit, (void)memoryFor;
  return 0;
}
