/*
 * kvplatform.h - the small set of desktop services that kvzip32 and its programs share:
 * a per-thread message pump hook, text windows with a change handler, Visual Basic style
 * strings and byte arrays, and dynamic loading.
 *
 * One shared library (libkvplatform.so) holds these, so that every module of a process sees
 * the same pump hook and the same kind of window. The header is C99 and C++.
 */
#ifndef KVPLATFORM_H
#define KVPLATFORM_H

#include <stdint.h>

#if defined(__GNUC__)
#define PLAT_API __attribute__((visibility("default")))
#else
#define PLAT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Message pump ------------------------------------------------------------------------
 * A program with a user interface installs a hook that handles every event already waiting
 * for the calling thread and returns at once when none waits (a Qt program calls
 * QCoreApplication::processEvents()). The hook is kept per thread. PlatPumpMessages() runs
 * the calling thread's hook, or returns at once when none is installed. */
typedef void (*PlatPumpHook)(void *context);
PLAT_API void PlatSetPumpHook(PlatPumpHook hook, void *context);
PLAT_API PlatPumpHook PlatGetPumpHook(void **context);
PLAT_API void PlatPumpMessages(void);

/* ---- Windows -----------------------------------------------------------------------------
 * A window handle stands for a control that shows a text. Setting the text stores a copy and
 * then calls the change handler before returning, as a text box notifies its parent.
 * The client that made a window destroys it. When memory runs out, PlatWindowCreate returns
 * null and PlatWindowSetText leaves the text as it was and calls no handler. */
typedef struct PlatWindow PlatWindow;
typedef void (*PlatWindowChangeHandler)(PlatWindow *window, void *context);
PLAT_API PlatWindow *PlatWindowCreate(const char *text);
PLAT_API void PlatWindowDestroy(PlatWindow *window);
PLAT_API void PlatWindowSetText(PlatWindow *window, const char *text);
/* The window's text; never null. Valid until the text next changes. */
PLAT_API const char *PlatWindowGetText(const PlatWindow *window);
PLAT_API void PlatWindowSetChangeHandler(PlatWindow *window, PlatWindowChangeHandler handler,
                                         void *context);

/* ---- Visual Basic strings ----------------------------------------------------------------
 * A VBString points at the first byte of a block that holds a 32-bit byte length, the bytes
 * unchanged and a NUL. The caller of a function that returns one owns it and frees it with
 * PlatVBStringFree. PlatVBStringAlloc with null bytes gives a string of `length` zero bytes. */
typedef char *VBString;
PLAT_API VBString PlatVBStringAlloc(const char *bytes, uint32_t length);
PLAT_API void PlatVBStringFree(VBString string);
PLAT_API uint32_t PlatVBStringLength(const char *string);

/* ---- Visual Basic byte arrays ------------------------------------------------------------
 * A one-dimensional array of bytes. Access locks the data and returns its address;
 * every access is matched by one unaccess. An array cannot be destroyed while locked.
 * The int results are 0 on success and -1 on failure. */
typedef struct VBByteArray VBByteArray;
PLAT_API VBByteArray *PlatVBByteArrayCreate(uint32_t count);
PLAT_API int PlatVBByteArrayDestroy(VBByteArray *array);
PLAT_API uint32_t PlatVBByteArrayCount(const VBByteArray *array);
PLAT_API int PlatVBByteArrayAccessData(VBByteArray *array, void **data);
PLAT_API int PlatVBByteArrayUnaccessData(VBByteArray *array);
PLAT_API uint32_t PlatVBByteArrayLockCount(const VBByteArray *array);

/* ---- Dynamic loading ---------------------------------------------------------------------
 * Thin wrappers over dlopen, dlsym and dlclose. PlatLoadError() describes the last failure
 * of the calling thread (empty when none; a fixed text when memory ran out while noting it). */
PLAT_API void *PlatLoadLibrary(const char *path);
PLAT_API void *PlatGetProcAddress(void *library, const char *name);
PLAT_API int PlatFreeLibrary(void *library);
PLAT_API const char *PlatLoadError(void);
/* The folder of the running program (the directory of /proc/self/exe), without a trailing
 * separator; empty when it cannot be found (or memory runs out). */
PLAT_API const char *PlatProgramFolder(void);

#ifdef __cplusplus
}
#endif

#endif /* KVPLATFORM_H */
