// layer_source.cpp - a source of one layer of the library: compiled with that layer's
// include root, it includes one header (KV_LAYER_HEADER, given on the command line). A header
// of the same or a lower layer is found; a header of a higher layer is not.
#include KV_LAYER_HEADER

int main() { return 0; }
