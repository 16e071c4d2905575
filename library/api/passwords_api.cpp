// passwords_api.cpp - the "Passwords" functions of kvzip32_ext.h: entry lists whose kits
// decrypt or encrypt members, and the cipher of a member read from a directory.
#include <cstdint>
#include <string>

#include "api/api_support.h"
#include "archive/entry.h"
#include "archive/entry_list.h"
#include "kits/tool_kit.h"
#include "kvzip32_ext.h"
#include "storage/allocation.h"

using kvapi::Guarded;

namespace {

bool IsCipher(int32_t cipher) { return cipher >= KV_CIPHER_AES128 && cipher <= KV_CIPHER_ZIPCRYPTO; }

// The data of the WinZip AES field (0x9901) of an extra field, at least its 7 bytes (vendor
// version, "AE", strength, actual method), or null when it has none (a field cut short
// counts as none).
const uint8_t *AesField(const std::string &extra) {
  const auto *bytes = reinterpret_cast<const uint8_t *>(extra.data());
  for (size_t at = 0; at + 4 <= extra.size();) {
    const uint32_t id = bytes[at] | bytes[at + 1] << 8;
    const size_t size = bytes[at + 2] | bytes[at + 3] << 8;
    if (at + 4 + size > extra.size()) return nullptr;
    if (id == 0x9901 && size >= 7) return bytes + at + 4;
    at += 4 + size;
  }
  return nullptr;
}

// The methods and levels newKVMethodCompressor takes.
bool CanCompress(int32_t method, int32_t level) {
  KVCompressor *probe = newKVMethodCompressor(method, level);
  if (probe == nullptr) return false;
  deleteKVCompressor(probe);
  return true;
}

}  // namespace

extern "C" {

KVAPI KVEntryList *KVCALL newKVListDecryptTools(KVMonitor *monitor, const char *password, int32_t length) {
  if (password == nullptr || length < 0) return nullptr;
  return Guarded<KVEntryList *>(nullptr, [&] {
    return KVMakeOwned<KVEntryList>(monitor, KVMakeDecryptToolKit(password, length)).release();
  });
}

KVAPI KVEntryList *KVCALL newKVListEncryptCompressTools(KVMonitor *monitor, int32_t method, int32_t level,
                                                        const char *password, int32_t length, int32_t cipher) {
  if (password == nullptr || length < 0 || !IsCipher(cipher) || !CanCompress(method, level)) return nullptr;
  return Guarded<KVEntryList *>(nullptr, [&] {
    return KVMakeOwned<KVEntryList>(monitor, KVMakeEncryptCompressToolKit(method, level, password, length, cipher))
        .release();
  });
}

KVAPI int32_t KVCALL KVEntryGetCipher(KVEntry *entry) {
  const int32_t flags = entry->GetFormatFlags();
  if (flags < 0) return -1;
  if ((flags & 1) == 0) return 0;
  if (const uint8_t *aes = AesField(entry->GetFormatRecord().centralExtra); aes != nullptr)
    return aes[4] >= 1 && aes[4] <= 3 ? aes[4] : -1;
  if ((flags & 0x40) != 0) return -1;
  return KV_CIPHER_ZIPCRYPTO;
}

KVAPI int32_t KVCALL KVEntryGetInnerMethod(KVEntry *entry) {
  const int32_t method = entry->GetFormatMethod();
  if (method != 99) return method;
  const uint8_t *aes = AesField(entry->GetFormatRecord().centralExtra);
  return aes != nullptr ? aes[5] | aes[6] << 8 : -1;
}

}  // extern "C"
