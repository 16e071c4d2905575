// status.cpp - KVStatus: the status table and the detail text.
#include "storage/status.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kvzip32_ext.h"
#include "storage/allocation.h"

namespace {
// Texts of the error run, indexed by code - KV_FIRST_ERROR.
const char *const kErrorTexts[] = {
    "Can't allocate buffer",                   // -1200
    "Memory allocation failure",               // -1199
    "Can't create compression engine",         // -1198
    "Can't create storage object",             // -1197
    "Error renaming file",                     // -1196
    "Can't open file",                         // -1195
    "Seek error",                              // -1194
    "Read error",                              // -1193
    "Write error",                             // -1192
    "File deletion error",                     // -1191
    "Illegal parameter",                       // -1190
    "Internal error",                          // -1189
    "User abort",                              // -1188
    "Server not present",                      // -1187
    "Mismatch in compression type",            // -1186
    "Missing length parameter",                // -1185
    "CRC Error",                               // -1184
    "Comparison error",                        // -1183
    "Unknown compression type",                // -1182
    "Unknown type of storage object",          // -1181
    "Invalid archive",                         // -1180
    "Logic error",                             // -1179
    "Could not create backup",                 // -1178
    "Error getting selections from list box",  // -1177
    "Duplicate entry",                         // -1176
};
// StatusString indexes the table by code - KV_FIRST_ERROR, so a code added without its text must
// not compile: -1200 to -1176 needs 25 texts. The order of the texts is not checked here.
static_assert(sizeof(kErrorTexts) / sizeof(kErrorTexts[0]) == KV_LAST_ERROR - KV_FIRST_ERROR + 1);

// Formatting goes through a staging area of this size; longer messages are cut there.
constexpr size_t kStagingSize = 256;
}  // namespace

KVStatus::KVStatus() : code(KV_SUCCESS), detailSize(KV_STATUS_DETAIL_SIZE), detail(nullptr) {}

// The delegated constructor sets `detail` to null first, since the assignment reads it to decide
// whether a block exists.
KVStatus::KVStatus(const KVStatus &other) : KVStatus() { *this = other; }

KVStatus &KVStatus::operator=(const KVStatus &other) {
  if (this == &other) return *this;
  if (other.detail != nullptr) {
    // An existing block is reused for the new text. If a needed allocation fails, the code below
    // is still taken over, without the detail.
    StoreDetail(other.detail);
  } else {
    KVRelease(detail);
    detail = nullptr;
  }
  code = other.code;
  return *this;
}

KVStatus::~KVStatus() { KVRelease(detail); }

// The block is allocated once at its full size and kept for later messages, so a further error
// needs no memory while a detail is held.
void KVStatus::StoreDetail(const char *message) {
  if (detail == nullptr) {
    detail = static_cast<char *>(KVAllocate(static_cast<size_t>(detailSize)));
    if (detail == nullptr) return;  // the message is lost; the code stays
  }
  size_t limit = static_cast<size_t>(detailSize) - 1;
  size_t length = std::strlen(message);
  // A message of 200 characters keeps its first 128; the last byte of the block is for the
  // terminator.
  if (length > limit) length = limit;
  std::memmove(detail, message, length);
  detail[length] = '\0';
}

int32_t KVStatus::SetError(int32_t newCode, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  SetErrorV(newCode, format, arguments);
  va_end(arguments);
  return code;
}

int32_t KVStatus::SetErrorV(int32_t newCode, const char *format, va_list arguments) {
  code = newCode;
  // The format is not read in this case, so `arguments` stays untouched.
  if (format == nullptr) {
    KVRelease(detail);
    detail = nullptr;
    return code;
  }
  // Formatting into a separate area lets the arguments point into the present detail, as when a
  // new message quotes GetStatusDetail(); StoreDetail overwrites that text only afterwards.
  char staging[kStagingSize];
  int written = std::vsnprintf(staging, sizeof staging, format, arguments);
  // When formatting fails the detail becomes an empty text, so what the area held before is not
  // read.
  if (written < 0) staging[0] = '\0';
  StoreDetail(staging);
  return code;
}

int32_t KVStatus::SetErrorText(int32_t newCode, const char *text) {
  if (text == nullptr) return SetError(newCode, nullptr);
  // The text is passed as an argument and not as the format, so a '%' in a file name, for example,
  // is stored as it stands.
  return SetError(newCode, "%s", text);
}

int32_t KVStatus::ClearError() { return SetError(KV_SUCCESS, nullptr); }

int32_t KVStatusHolder::ReportError(int32_t code, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  // Hands its argument list to SetErrorV, because a variadic call cannot be forwarded to SetError
  // itself.
  status.SetErrorV(code, format, arguments);
  va_end(arguments);
  return code;
}

const char *KVStatus::GetStatusDetail() const {
  if (detail != nullptr) return detail;
  return code == KV_SUCCESS ? "No errors" : "Unable to allocate memory for error detail message";
}

const char *KVStatus::StatusString(int32_t statusCode) {
  if (statusCode == KV_SUCCESS) return "Success";
  if (statusCode == KV_END_OF_FILE) return "End of file";
  // The range test guards the table index: -1184 gives index 16, "CRC Error". Codes outside the
  // run are compared one by one.
  if (statusCode >= KV_FIRST_ERROR && statusCode <= KV_LAST_ERROR)
    return kErrorTexts[statusCode - KV_FIRST_ERROR];
  if (statusCode == KV_WRONG_PASSWORD) return "Wrong password";
  return "Unknown error";
}
