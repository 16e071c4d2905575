// status.h - KVStatus: the status member that every storage object, engine, entry list and
// archive carries: a code and an optional detail text.
//
// Codes are those of kvzip32.h: 0 is success, -1 the end of data (returned by reads, never
// kept), -1200 to -1176 the errors; any other value reads "Unknown error". A negative code
// is sticky: the storage operations that reach the medium return it at once until the
// client clears it (ClearError, or SetError with 0).
//
// The detail text is allocated (KV_STATUS_DETAIL_SIZE = 129 bytes) at the first detailed
// error and holds at most 128 characters; a longer message is cut. Without memory for it the
// code is still set and GetStatusDetail() reads "Unable to allocate memory for error detail
// message".
//
// KVStatusHolder is the status of an object that others work with (storage objects, engines,
// entry lists, archives, an archive's journal): the object's own code changes it directly,
// other code reads it (GetStatus is const) and changes it only through the holder's named
// operations: ReportError and ReportErrorText set it, ClearStatus clears it, and TakeOver,
// the one way a status is copied into an object, takes over another status (the failure of
// an object worked on, or one set aside and put back).
#ifndef KV_STORAGE_STATUS_H
#define KV_STORAGE_STATUS_H

#ifndef KVZIP_BUILDING_LIBRARY
#error "an internal header of kvzip32: programs include kvzip32.h (and kvzip32_ext.h)"
#endif

#include <cstdarg>
#include <cstdint>

#include "kvzip32.h"

class KVStatus {
 public:
  KVStatus();
  // Copies code and detail as the assignment does.
  KVStatus(const KVStatus &other);
  // Takes over `other`'s code and detail: with a detail there this one gets its own copy;
  // without one this one's detail is freed. This is how an object takes over the failure of
  // another it worked on.
  KVStatus &operator=(const KVStatus &other);
  ~KVStatus();

  // Sets `code`. With a null `format` the detail is freed; otherwise the printf-formatted
  // message (cut at 255 characters while formatting, then at 128) becomes the detail.
  // Returns `code`.
  int32_t SetError(int32_t code, const char *format, ...) __attribute__((format(printf, 3, 4)));
  // SetError with the arguments of the format in `arguments`.
  int32_t SetErrorV(int32_t code, const char *format, va_list arguments) __attribute__((format(printf, 3, 0)));
  // Sets `code` and makes `text` the detail literally (no format directives are read);
  // a null text leaves no detail. Returns `code`. This is the exported SetError.
  int32_t SetErrorText(int32_t code, const char *text);
  // Code 0 and no detail. Returns 0.
  int32_t ClearError();

  int32_t GetStatusCode() const { return code; }
  bool IsError() const { return code < 0; }
  // The fixed text of this status's code (static text, never null).
  const char *GetStatusString() const { return StatusString(code); }
  // The detail if present; else "No errors" for code 0 and "Unable to allocate memory for
  // error detail message" for any other code. Points into this object or to static text.
  const char *GetStatusDetail() const;

  // True when a detail text is held (GetStatusDetail then returns it).
  bool HasDetail() const { return detail != nullptr; }
  // The size of the detail's storage: always KV_STATUS_DETAIL_SIZE.
  int32_t GetDetailSize() const { return detailSize; }

  // The fixed text of any code: the table text, or "Unknown error".
  static const char *StatusString(int32_t code);

 private:
  int32_t code;
  int32_t detailSize;  // always KV_STATUS_DETAIL_SIZE
  char *detail;        // null until the first detailed error

  // Stores at most 128 characters of `message` as the detail (allocating it if absent).
  void StoreDetail(const char *message);
};

// The status of an object, as the code of other objects reaches it.
class KVStatusHolder {
 public:
  const KVStatus &GetStatus() const { return status; }
  int32_t GetStatusCode() const { return status.GetStatusCode(); }

  // KVStatus::SetError on this object's status: `code`, and the printf-formatted detail
  // (none with a null `format`). Returns `code`.
  int32_t ReportError(int32_t code, const char *format, ...) __attribute__((format(printf, 3, 4)));
  // KVStatus::SetErrorText: `code`, and `text` literally as the detail. Returns `code`.
  int32_t ReportErrorText(int32_t code, const char *text) { return status.SetErrorText(code, text); }
  // Code 0 and no detail. Returns 0.
  int32_t ClearStatus() { return status.ClearError(); }
  // Takes over `other`'s code and detail (a copy, as KVStatus's assignment). Returns the code.
  int32_t TakeOver(const KVStatus &other) {
    status = other;
    return status.GetStatusCode();
  }

 protected:
  KVStatus status;
};

#endif  // KV_STORAGE_STATUS_H
