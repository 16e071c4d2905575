/* read_member ARCHIVE MEMBER: writes the bytes of one member of a ZIP archive to standard
 * output. The member is expanded in memory and its CRC checked; no file is written. */
#include <stdio.h>
#include <string.h>
#include "kvzip32.h"
#include "kvzip32_ext.h"

/* Reports a failure by the detail of the object's status. */
static int report(VBString detail) {
  fprintf(stderr, "read_member: %s\n", detail);
  PlatVBStringFree(detail);
  return 1;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: read_member ARCHIVE MEMBER\n");
    return 2;
  }
  KVEntryList *list = newKVListPkDecompressFileTools(NULL);
  KVArchive *archive = newKVPkArchive(argv[1]);
  int status = 0;
  if (KVArchiveReadDirectory(archive, list) != KV_SUCCESS) {
    status = report(KVArchiveGetStatusDetailVB(archive));
  } else {
    KVEntry *e = KVEntryListGetFirstEntry(list);
    while (e != NULL && strcmp(KVEntryGetNameUtf8(e), argv[2]) != 0) e = KVEntryGetNextEntry(e);
    if (e == NULL) {
      fprintf(stderr, "read_member: %s has no member %s\n", argv[1], argv[2]);
      status = 1;
    } else if (KVArchiveReadMemberToDescriptor(archive, e, 1) != KV_SUCCESS) {
      status = report(KVStorageGetStatusDetailVB(KVEntryGetStorage(e)));
    }
  }
  deleteKVArchive(archive);
  deleteKVEntryList(list);
  return status;
}
