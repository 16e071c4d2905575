// engine.cpp - the parts of the run contract that every engine shares.
#include "engines/engine.h"

#include "storage/storage.h"

KVEngine::KVEngine(int32_t typeCode, const char *typeString)
    : typeCode(typeCode), typeString(typeString) {}

KVEngine::~KVEngine() = default;

int32_t KVEngine::WriteObjectData(KVStorage *storage) {
  storage->WriteVxShort(0);
  return storage->GetStatusCode();
}

int32_t KVEngine::ReadObjectData(KVStorage *storage) {
  int16_t dropped = 0;
  storage->ReadVxShort(&dropped);
  return storage->GetStatusCode();
}

int32_t KVEngine::TakeOverStorageError(KVStorage *input, KVStorage *output) {
  if (input->GetStatus().IsError()) return TakeOver(input->GetStatus());
  if (output->GetStatus().IsError()) return TakeOver(output->GetStatus());
  return 0;
}

int32_t KVEngine::FinishRun(KVStorage *input, KVStorage *output) {
  // A file gathers flushed blocks before it sends them; send the rest now, so that a write
  // that fails shows in this run's result rather than only at a later Close. (An owner that
  // writes many runs in a row, as an archive its members, may hold them in the file instead
  // and send them itself: KVFile::HoldStagedAtCommit.)
  output->Commit();
  int32_t taken = TakeOverStorageError(input, output);
  return taken != 0 ? taken : status.GetStatusCode();
}

const char *KVDecompressor::StreamErrorMessage() const {
  return "Not extracted, invalid compressed data: %s";
}
