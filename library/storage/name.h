// name.h - KVName: a name, the name it had before, and a case rule.
//
// Case rules (kvzip32.h): KV_UPPER and KV_LOWER convert every new text to upper or lower
// case and compare without regard to case; KV_MIXED stores texts unchanged and compares
// exactly; KV_MIXED_NOCASE stores unchanged and compares without regard to case. Only the
// ASCII letters change case.
//
// The name owns both texts; every assignment makes a fresh copy. After an allocation
// failure the current text is absent and reads as "". Names carry no status.
#ifndef KV_STORAGE_NAME_H
#define KV_STORAGE_NAME_H

#ifndef KVZIP_BUILDING_LIBRARY
#error "an internal header of kvzip32: programs include kvzip32.h (and kvzip32_ext.h)"
#endif

#include <cstdint>

#include "kvzip32.h"

class KVName {
 public:
  // `text` (null counts as "") with the case rule applied; no old name.
  explicit KVName(const char *text = "", int32_t caseMode = KV_MIXED);
  // A copy of `other`'s current text under `other`'s case rule; no old name.
  KVName(const KVName &other);
  KVName(KVName &&other) noexcept;
  // Assigns `other`'s current text (as operator=(const char *)).
  KVName &operator=(const KVName &other);
  // Assigns `text` (null counts as ""): the current text becomes the old name and a copy of
  // `text` under the case rule becomes current. Assigning the very pointer that GetName()
  // returns changes nothing.
  KVName &operator=(const char *text);
  ~KVName();

  // The current text, or "" when absent. Valid until the name next changes.
  const char *GetName() const { return current ? current : ""; }
  // The previous text, or "" when there is none.
  const char *GetOldName() const { return old ? old : ""; }
  int32_t GetCaseMode() const { return caseMode; }
  // True while the current text is present (false only after an allocation failure).
  bool IsValid() const { return current != nullptr; }

  // Replaces everything from the last '.' (anywhere in the text) with `extension` (given
  // with its dot, e.g. ".bak"), or appends it when there is no dot. The previous text
  // becomes the old name; the case rule applies to the result.
  void ChangeExtension(const char *extension);
  // Replaces the last character of the extension with `c` (low 8 bits): "arc.zip" gives
  // "arc.zi$", "arc" gives "arc.$", "arc." gives "arc.$". The previous text becomes the old
  // name.
  void ChangeTrailingChar(int32_t c);
  // In place, old name untouched: keeps what follows the last '\' (else the last '/', else
  // the last ':').
  void StripPath();
  // What StripPath keeps of `text` (not null): a pointer into it just after its last '\'
  // (else its last '/', else its last ':'), or `text` itself when it has none of them.
  static const char *PathStripped(const char *text);
  // In place, old name untouched: cuts just after the last '\' (else the last ':'; '/' is
  // not considered); the text becomes "" when there is neither.
  void StripFileName();
  // A new name: this text followed by `suffix`, same case rule, no old name.
  KVName Concatenate(const char *suffix) const;
  // The current and old texts swap (completing an undo of a rename).
  void SwapWithOld();

  // 1 when the whole current text (path included) matches `pattern`, else 0 (also for a
  // malformed pattern or when memory for the copies is lacking). '*' matches any run, '?'
  // one character, "[...]" a set ("[!...]" or "[^...]" inverted, ranges "a-z" in either
  // order, '\' escapes inside sets); a pattern of three or more characters ending in ".*"
  // also matches names without an extension. Case as the case rule says.
  int32_t WildCardMatch(const char *pattern) const;
  // True when `other` equals the current text under the case rule (exactly under KV_MIXED,
  // without regard to ASCII case under the others).
  bool SameAs(const char *other) const { return SameText(GetName(), other, caseMode); }
  // The same comparison of two texts under `caseMode` (null counts as "").
  static bool SameText(const char *a, const char *b, int32_t caseMode);
  // A character as the case-blind comparisons see it: ASCII letters lowered, every other
  // byte as it is.
  static char FoldCase(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }

  // Converts `text` in place to upper (KV_UPPER) or lower (KV_LOWER) case; other rules leave
  // it unchanged.
  static void ApplyCase(char *text, int32_t caseMode);

  char *current;     // owned; null only after an allocation failure
  char *old;         // owned; null when there is none
  int32_t caseMode;

 private:
  // Frees `old`, moves `current` to `old` and makes `replacement` (owned) current.
  void Replace(char *replacement);
};

#endif  // KV_STORAGE_NAME_H
