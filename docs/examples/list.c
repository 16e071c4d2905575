/* list ARCHIVE: one line for each member of a ZIP archive, its size and its name in UTF-8
 * (a name stored in the old DOS code page is converted). */
#include <inttypes.h>
#include <stdio.h>
#include "kvzip32.h"
#include "kvzip32_ext.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: list ARCHIVE\n");
    return 2;
  }
  KVEntryList *list = newKVListPkDecompressFileTools(NULL);
  KVArchive *archive = newKVPkArchive(argv[1]);
  int status = 0;
  if (KVArchiveReadDirectory(archive, list) != KV_SUCCESS) {
    VBString detail = KVArchiveGetStatusDetailVB(archive);
    fprintf(stderr, "list: %s\n", detail);
    PlatVBStringFree(detail);
    status = 1;
  }
  for (KVEntry *e = KVEntryListGetFirstEntry(list); e != NULL; e = KVEntryGetNextEntry(e))
    printf("%12" PRId64 "  %s\n", KVEntryGetSize64(e), KVEntryGetNameUtf8(e));
  deleteKVArchive(archive);
  deleteKVEntryList(list);
  return status;
}
