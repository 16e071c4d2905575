// internal_header_client.cpp - a program outside the library that includes one internal
// header (KV_INTERNAL_HEADER, given on the command line). Without KVZIP_BUILDING_LIBRARY the
// header must stop the compile with its #error; with it, the file must compile.
#include KV_INTERNAL_HEADER

int main() { return 0; }
