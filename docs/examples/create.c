/* create ARCHIVE FILE...: writes a new ZIP archive of the named files, deflated, under the
 * names given. A name that is no file stops it before anything is written. */
#include <stdio.h>
#include "kvzip32.h"
#include "kvzip32_ext.h"

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: create ARCHIVE FILE...\n");
    return 2;
  }
  KVEntryList *list = newKVListPkCompressFileTools(NULL, KV_DEFAULT, KV_DEFAULT, KV_DEFAULT);
  KVArchive *archive = newKVPkArchive(argv[1]);
  int status = 0;
  if (KVEntryListAddFiles(list, (const char *const *)argv + 2, argc - 2, 0) < 0) {
    fprintf(stderr, "create: %s\n", KVEntryListGetStatusDetail(list));
    status = 1;
  } else if (KVArchiveCreate(archive, list) < 0) {
    VBString detail = KVArchiveGetStatusDetailVB(archive);
    fprintf(stderr, "create: %s\n", detail);
    PlatVBStringFree(detail);
    status = 1;
  }
  deleteKVArchive(archive);
  deleteKVEntryList(list);
  return status;
}
