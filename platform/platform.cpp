// The platform stand-ins: message pump hook, text windows, Visual Basic strings and byte
// arrays, dynamic loading.
//
// Every function here is called from C: no exception leaves one. Where a std::string copies a
// text, running out of memory (std::bad_alloc) is caught in the function and gives its failure
// value.

#include "kvplatform.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

// ---- Message pump ------------------------------------------------------------------------

namespace {
// Hook and context belong to the thread that set them: a thread that has set none pumps nothing.
thread_local PlatPumpHook pumpHook = nullptr;
thread_local void *pumpContext = nullptr;
}  // namespace

// Replaces both values together. To nest, save the pair with PlatGetPumpHook and set it again
// afterwards; a null hook turns pumping off.
void PlatSetPumpHook(PlatPumpHook hook, void *context) {
  pumpHook = hook;
  pumpContext = context;
}

PlatPumpHook PlatGetPumpHook(void **context) {
  if (context) *context = pumpContext;
  return pumpHook;
}

void PlatPumpMessages(void) {
  if (pumpHook) pumpHook(pumpContext);
}

// ---- Windows -----------------------------------------------------------------------------

struct PlatWindow {
  // PlatWindowGetText hands out a pointer into this string, so that pointer lasts only until the
  // next change of text or PlatWindowDestroy.
  std::string text;
  PlatWindowChangeHandler handler = nullptr;
  void *context = nullptr;
};

PlatWindow *PlatWindowCreate(const char *text) {
  PlatWindow *window = new (std::nothrow) PlatWindow;
  if (window && text) {
    try {
      window->text = text;
    } catch (const std::bad_alloc &) {
      delete window;
      return nullptr;
    }
  }
  return window;
}

void PlatWindowDestroy(PlatWindow *window) { delete window; }

void PlatWindowSetText(PlatWindow *window, const char *text) {
  if (!window) return;
  try {
    window->text = text ? text : "";
  } catch (const std::bad_alloc &) {
    return;  // the text stays as it was, and nothing changed to notify
  }
  // Called after the text is stored, so the handler reads the new text. It runs even when the text
  // is equal to the old one.
  if (window->handler) window->handler(window, window->context);
}

const char *PlatWindowGetText(const PlatWindow *window) {
  return window ? window->text.c_str() : "";
}

void PlatWindowSetChangeHandler(PlatWindow *window, PlatWindowChangeHandler handler,
                                void *context) {
  if (!window) return;
  window->handler = handler;
  window->context = context;
}

// ---- Visual Basic strings ----------------------------------------------------------------
// Layout: [uint32_t length][bytes...][NUL]; the string points at the first byte.

VBString PlatVBStringAlloc(const char *bytes, uint32_t length) {
  // Keeps 4 + length + 1 within 32 bits: the longest text allowed, 4294967290 bytes, needs a block
  // of 4294967295.
  if (length > UINT32_MAX - sizeof(uint32_t) - 1) return nullptr;
  char *block = static_cast<char *>(std::malloc(sizeof(uint32_t) + length + 1));
  if (!block) return nullptr;
  std::memcpy(block, &length, sizeof length);
  char *string = block + sizeof(uint32_t);
  if (bytes)
    std::memcpy(string, bytes, length);
  else
    std::memset(string, 0, length);
  // The NUL is not counted in the length. "AB" takes 7 bytes: 4 for the length 2, then 'A', 'B'
  // and NUL.
  string[length] = '\0';
  return string;
}

void PlatVBStringFree(VBString string) {
  // The block began four bytes before the string, so only pointers made by PlatVBStringAlloc may
  // be passed.
  if (string) std::free(string - sizeof(uint32_t));
}

uint32_t PlatVBStringLength(const char *string) {
  if (!string) return 0;
  uint32_t length;
  // The stored length counts embedded NULs, so it can be greater than strlen gives.
  std::memcpy(&length, string - sizeof(uint32_t), sizeof length);
  return length;
}

// ---- Visual Basic byte arrays ------------------------------------------------------------

struct VBByteArray {
  uint32_t count = 0;
  uint32_t locks = 0;
  unsigned char *data = nullptr;
};

VBByteArray *PlatVBByteArrayCreate(uint32_t count) {
  VBByteArray *array = new (std::nothrow) VBByteArray;
  if (!array) return nullptr;
  array->count = count;
  // calloc may return null for zero bytes, which would look like a lack of memory; an empty array
  // therefore gets one byte.
  array->data = static_cast<unsigned char *>(std::calloc(count ? count : 1, 1));
  if (!array->data) {
    delete array;
    return nullptr;
  }
  return array;
}

int PlatVBByteArrayDestroy(VBByteArray *array) {
  if (!array) return 0;
  // Data still accessed is not freed: the array stays whole, and the caller must release each
  // access and destroy again.
  if (array->locks) return -1;
  std::free(array->data);
  delete array;
  return 0;
}

uint32_t PlatVBByteArrayCount(const VBByteArray *array) { return array ? array->count : 0; }

int PlatVBByteArrayAccessData(VBByteArray *array, void **data) {
  if (!array || !data) return -1;
  // Accesses nest: two of them need two calls of PlatVBByteArrayUnaccessData before the array can
  // be destroyed.
  ++array->locks;
  *data = array->data;
  return 0;
}

int PlatVBByteArrayUnaccessData(VBByteArray *array) {
  // Without the zero test the unsigned count would wrap to 4294967295 and the array could no
  // longer be destroyed.
  if (!array || array->locks == 0) return -1;
  --array->locks;
  return 0;
}

uint32_t PlatVBByteArrayLockCount(const VBByteArray *array) { return array ? array->locks : 0; }

// ---- Dynamic loading ---------------------------------------------------------------------

namespace {
thread_local std::string loadError;
// The last failure could not be copied into loadError for want of memory.
thread_local bool loadErrorLost = false;

// dlerror forgets its message once read, so it is copied here for PlatLoadError. Successful calls
// leave the last noted message in place.
void NoteLoadError() {
  const char *message = dlerror();
  try {
    loadError = message ? message : "";
    loadErrorLost = false;
  } catch (const std::bad_alloc &) {
    loadError.clear();
    loadErrorLost = true;
  }
}
}  // namespace

void *PlatLoadLibrary(const char *path) {
  if (!path) return nullptr;
  // RTLD_NOW makes an unresolved function fail here rather than at its first call.
  void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!library) NoteLoadError();
  return library;
}

void *PlatGetProcAddress(void *library, const char *name) {
  if (!library || !name) return nullptr;
  // Drops any older message, so that a failure notes the one of this lookup.
  dlerror();
  void *symbol = dlsym(library, name);
  if (!symbol) NoteLoadError();
  return symbol;
}

int PlatFreeLibrary(void *library) {
  if (!library) return -1;
  if (dlclose(library) != 0) {
    NoteLoadError();
    return -1;
  }
  return 0;
}

const char *PlatLoadError(void) {
  return loadErrorLost ? "out of memory while noting the load error" : loadError.c_str();
}

const char *PlatProgramFolder(void) {
  static thread_local std::string folder;
  char path[PATH_MAX];
  // readlink writes no terminator, hence the byte kept free for it.
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) {
    folder.clear();
    return folder.c_str();
  }
  path[length] = '\0';
  try {
    folder = path;
    std::string::size_type slash = folder.rfind('/');
    // "/opt/kv/app" gives "/opt/kv"; for "/app" the slash is at 0 and one character is kept,
    // giving "/".
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash ? slash : 1);
  } catch (const std::bad_alloc &) {
    folder.clear();
  }
  return folder.c_str();
}
