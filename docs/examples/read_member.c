/* read_member ARCHIVE MEMBER: lists the members of a ZIP archive on standard error and writes
 * the bytes of one member, read into memory, to standard output. Only kvzip32.h functions. */
#include <stdio.h>
#include <string.h>
#include "kvzip32.h"

/* Expands the marked member into its storage object, then reads it back into a byte array.
 * The exported functions make no memory storage object, so the bytes pass through a
 * temporary file in the current folder, which is deleted afterwards. */
static VBByteArray *read_member(KVArchive *archive, KVEntryList *list, KVEntry *entry) {
  KVStorage *member = KVEntryGetStorage(entry);
  VBByteArray *bytes = NULL;
  /* 2147483647 stands for that size or more: more than one byte-array read moves. */
  if (KVStorageGetSize(member) == INT32_MAX) {
    fprintf(stderr, "read_member: not read: %s has 2 GiB or more\n", KVStorageGetName(member));
    return NULL;
  }
  KVStorageSetName(member, "read_member.tmp");
  if (KVArchiveExtract(archive, list) == 1 && KVStorageGetStatusCode(member) == 0 &&
      KVStorageOpen(member) == 0) {
    int32_t size = KVStorageGetSize(member);
    bytes = PlatVBByteArrayCreate((uint32_t)size);
    if (bytes != NULL && KVStorageReadBufferVB32(member, &bytes, size) != size) {
      PlatVBByteArrayDestroy(bytes);
      bytes = NULL;
    }
    KVStorageClose(member);
  }
  if (bytes == NULL) {
    VBString detail = KVStorageGetStatusDetailVB(member);
    fprintf(stderr, "read_member: not read: %s\n", detail);
    PlatVBStringFree(detail);
  }
  KVStorageDelete(member);
  return bytes;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: read_member ARCHIVE MEMBER\n");
    return 2;
  }
  KVEntryList *list = newKVListPkDecompressFileTools(NULL);
  KVArchive *archive = newKVPkArchive(argv[1]);
  KVEntry *found = NULL;
  if (KVArchiveReadDirectory(archive, list) >= 0) {
    KVEntryListClearMarks(list, NULL); /* extract only the member asked for */
    for (KVEntry *e = KVEntryListGetFirstEntry(list); e != NULL; e = KVEntryGetNextEntry(e)) {
      KVStorage *s = KVEntryGetStorage(e);
      fprintf(stderr, "%10ld  %s\n", (long)KVStorageGetSize(s), KVStorageGetName(s));
      if (found == NULL && strcmp(KVStorageGetName(s), argv[2]) == 0) found = e;
    }
  }
  int status = 1;
  if (found != NULL) {
    KVEntrySetMark(found);
    VBByteArray *bytes = read_member(archive, list, found);
    void *data = NULL;
    if (bytes != NULL && PlatVBByteArrayAccessData(bytes, &data) == 0) {
      fwrite(data, 1, PlatVBByteArrayCount(bytes), stdout); /* the member, in memory */
      PlatVBByteArrayUnaccessData(bytes);
      status = 0;
    }
    PlatVBByteArrayDestroy(bytes);
  } else {
    fprintf(stderr, "read_member: %s has no member %s\n", argv[1], argv[2]);
  }
  deleteKVEntryList(list);
  deleteKVArchive(archive);
  return status;
}
