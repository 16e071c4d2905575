/* count_members ARCHIVE: prints the number of members of a ZIP archive. It calls the
 * library only, nothing of libkvplatform, so that a link with --as-needed leaves the
 * platform library to libkvzip32.so.1 to find. */
#include <stdio.h>
#include "kvzip32.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: count_members ARCHIVE\n");
    return 2;
  }
  KVEntryList *list = newKVListPkDecompressFileTools(NULL);
  KVArchive *archive = newKVPkArchive(argv[1]);
  int32_t status = KVArchiveReadDirectory(archive, list);
  long members = 0;
  for (KVEntry *e = KVEntryListGetFirstEntry(list); e != NULL; e = KVEntryGetNextEntry(e)) members++;
  deleteKVEntryList(list);
  deleteKVArchive(archive);
  if (status < 0) {
    fprintf(stderr, "count_members: %s: status %ld\n", argv[1], (long)status);
    return 1;
  }
  printf("%ld\n", members);
  return 0;
}
