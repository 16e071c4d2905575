/* unload_client.c - a program that loads libkvzip32.so at run time, as the record programs
 * do, extracts an archive through it, and unloads it again: the library must really leave the
 * process, so that a later load finds the file anew (or finds it missing). */
#define _XOPEN_SOURCE 700
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kvzip32.h"

typedef int32_t (*CreateFn)(const char *, const char *, int32_t, KVSimpleMonitorCallback);
typedef KVArchive *(*NewArchiveFn)(const char *);
typedef KVEntryList *(*NewListFn)(KVMonitor *);
typedef int32_t (*ArchiveListFn)(KVArchive *, KVEntryList *);
typedef void (*DeleteArchiveFn)(KVArchive *);
typedef void (*DeleteListFn)(KVEntryList *);

static void *Bind(void *library, const char *name) {
  void *function = dlsym(library, name);
  if (function == NULL) {
    fprintf(stderr, "unload_client: %s not found\n", name);
    exit(1);
  }
  return function;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: unload_client LIBRARY (run in an empty folder)\n");
    return 2;
  }
  void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "unload_client: %s\n", dlerror());
    return 1;
  }
  FILE *file = fopen("in.txt", "w");
  if (file == NULL || fputs("some text to archive\n", file) < 0 || fclose(file) != 0) return 1;
  CreateFn create;
  *(void **)&create = Bind(library, "KVCreate");
  if (create("u.zip", "in.txt", 0, NULL) < 0) return 1;
  NewArchiveFn newArchive;
  NewListFn newList;
  ArchiveListFn readDirectory, extract;
  DeleteArchiveFn deleteArchive;
  DeleteListFn deleteList;
  *(void **)&newArchive = Bind(library, "newKVPkArchive");
  *(void **)&newList = Bind(library, "newKVListPkDecompressFileTools");
  *(void **)&readDirectory = Bind(library, "KVArchiveReadDirectory");
  *(void **)&extract = Bind(library, "KVArchiveExtract");
  *(void **)&deleteArchive = Bind(library, "deleteKVArchive");
  *(void **)&deleteList = Bind(library, "deleteKVEntryList");
  char archiveName[4096];
  if (realpath("u.zip", archiveName) == NULL) return 1;
  KVArchive *archive = newArchive(archiveName);
  KVEntryList *list = newList(NULL);
  if (archive == NULL || list == NULL) return 1;
  if (readDirectory(archive, list) < 0) return 1;
  /* The member is created below out/, as an extraction creates every member. */
  if (mkdir("out", 0777) != 0 || chdir("out") != 0 || extract(archive, list) != 1) return 1;
  deleteList(list);
  deleteArchive(archive);
  if (dlclose(library) != 0) return 1;
  if (dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD) != NULL) {
    fprintf(stderr, "unload_client: the library stayed loaded after dlclose\n");
    return 1;
  }
  printf("1 passed, 0 failed\n");
  return 0;
}
