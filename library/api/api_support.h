// api_support.h - helpers shared by the exported functions of library/api.
//
// Every exported function is a thin wrapper over a class operation. The wrappers keep two
// promises of the C interface: no C++ exception ever leaves an extern "C" function (the body
// runs inside Guarded, which turns an escaped exception into the function's failure value),
// and every text returned to Visual Basic callers is a fresh VBString holding exactly the
// bytes of the text, never null. This is also the one place where objects the library made
// leave its ownership (std::unique_ptr::release) for the client's hands, and where the
// objects a client hands over are taken into it.
#ifndef KV_API_API_SUPPORT_H
#define KV_API_API_SUPPORT_H

#ifndef KVZIP_BUILDING_LIBRARY
#error "an internal header of kvzip32: programs include kvzip32.h (and kvzip32_ext.h)"
#endif

#include <cstdint>
#include <cstring>
#include <new>

#include "kvplatform.h"
#include "kvzip32.h"
#include "storage/allocation.h"
#include "storage/status.h"

namespace kvapi {

// Runs `body` and returns its result; an exception that escapes it gives `fallback`.
template <typename R, typename F>
R Guarded(R fallback, F &&body) noexcept {
  try {
    return body();
  } catch (...) {
    return fallback;
  }
}

// Runs `body`, which returns nothing; an exception that escapes it is dropped.
template <typename F>
void GuardedVoid(F &&body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

// A new VBString of the bytes of `text` (its C-string length; null counts as ""). Null only
// when the platform cannot allocate the string.
inline VBString MakeVBString(const char *text) noexcept {
  if (text == nullptr) text = "";
  return PlatVBStringAlloc(text, static_cast<uint32_t>(std::strlen(text)));
}

// The result of a VB text function whose body failed by exception: an empty string.
inline VBString EmptyVBString() noexcept { return MakeVBString(""); }

// Runs `body`, which gives a C string (null counts as ""), and returns it as a new VBString.
template <typename F>
VBString GuardedVB(F &&body) noexcept {
  try {
    return MakeVBString(body());
  } catch (...) {
    return EmptyVBString();
  }
}

// Runs `body`, which makes a VBString itself; an exception that escapes it gives an empty
// string.
template <typename F>
VBString GuardedVBString(F &&body) noexcept {
  try {
    return body();
  } catch (...) {
    return EmptyVBString();
  }
}

// The status functions that every family with a status exports: the three readers over its
// KVStatus, the two writers through the named operations of its object.
inline int32_t StatusCode(const KVStatus &status) noexcept { return status.GetStatusCode(); }
inline VBString StatusStringVB(const KVStatus &status) noexcept {
  return MakeVBString(status.GetStatusString());
}
inline VBString StatusDetailVB(const KVStatus &status) noexcept {
  return MakeVBString(status.GetStatusDetail());
}
inline int32_t SetErrorText(KVStatusHolder &holder, int32_t code, const char *text) noexcept {
  return Guarded<int32_t>(code, [&] { return holder.ReportErrorText(code, text); });
}
inline int32_t ClearError(KVStatusHolder &holder) noexcept {
  return Guarded<int32_t>(0, [&] { return holder.ClearStatus(); });
}

// A size or position of the library (64-bit inside) as a 32-bit call gives it: a value past
// 2147483647 gives 2147483647; every other value, -1 for unknown included, is itself.
constexpr int32_t Clamp32(int64_t value) noexcept {
  return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

// Destroys `object` through its (virtual) destructor; null is ignored.
template <typename T>
void Destroy(T *object) noexcept {
  GuardedVoid([&] { delete object; });
}

}  // namespace kvapi

#endif  // KV_API_API_SUPPORT_H
