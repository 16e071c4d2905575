// copy_engines.cpp - byte-by-byte copies through the storage objects' buffers.
#include "engines/copy_engines.h"

#include <new>

#include "storage/allocation.h"
#include "storage/storage.h"

namespace {

constexpr char kCopyTypeString[] = "Binary copy";

// Copies up to `length` bytes (-1: without limit) from `input` to `output`. A byte whose
// flush fails is dropped and the copy goes on, so the input is always read to its end.
void CopyBytes(KVStorage *input, KVStorage *output, int64_t length) {
  for (int64_t left = length; left != 0; left = left > 0 ? left - 1 : left) {
    int32_t c = input->ReadChar();
    if (c < 0) break;
    output->WriteChar(c);
  }
}

}  // namespace

KVCopyCompressor::KVCopyCompressor() : KVCompressor(KV_ENGINE_COPY, kCopyTypeString) {}

KVCopyCompressor::~KVCopyCompressor() = default;

std::unique_ptr<KVCompressor> KVCopyCompressor::Spawn(int32_t code) const {
  if (code != KV_ENGINE_ANY && code != KV_ENGINE_COPY) return nullptr;
  return KVMakeOwned<KVCopyCompressor>();
}

int32_t KVCopyCompressor::Compress(KVStorage *input, KVStorage *output) {
  KVTransferGuard guard(input, output);
  if (int32_t taken = TakeOverStorageError(input, output); taken != 0) return taken;
  input->InitCrc32(0xFFFFFFFFu);
  CopyBytes(input, output, -1);
  return FinishRun(input, output);
}

KVCopyDecompressor::KVCopyDecompressor() : KVDecompressor(KV_ENGINE_COPY, kCopyTypeString) {}

KVCopyDecompressor::~KVCopyDecompressor() = default;

std::unique_ptr<KVDecompressor> KVCopyDecompressor::Spawn(int32_t code) const {
  if (code != KV_ENGINE_ANY && code != KV_ENGINE_COPY) return nullptr;
  return KVMakeOwned<KVCopyDecompressor>();
}

int32_t KVCopyDecompressor::Decompress(KVStorage *input, KVStorage *output, int64_t length) {
  KVTransferGuard guard(input, output);
  if (int32_t taken = TakeOverStorageError(input, output); taken != 0) return taken;
  output->InitCrc32(0xFFFFFFFFu);
  CopyBytes(input, output, length);
  return FinishRun(input, output);
}
