// name.cpp - KVName: case rules, name edits and the wildcard match.
#include "storage/name.h"

#include <cstring>
#include <utility>

#include "storage/allocation.h"

namespace {

char ToUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char ToLower(char c) { return KVName::FoldCase(c); }

void LowerInPlace(char *text) {
  for (; *text != '\0'; ++text) *text = ToLower(*text);
}

// Outcomes of matching a pattern against a text.
enum Outcome { kSuccess, kTextLeftOver, kTextExhausted, kSetFailed, kLiteralFailed, kMalformed };

// Only sets are checked: "[]", an unterminated set, a '\' or '-' without its character.
bool ValidPattern(const char *p) {
  while (*p != '\0') {
    if (*p++ != '[') continue;
    if (*p == ']' || *p == '\0') return false;
    while (*p != ']') {
      if (*p == '\0') return false;
      if (*p == '\\') {
        // An escaped character is stepped over unread, so in "[\]]" the first ']' is a member of
        // the set and the second one closes it.
        if (*++p == '\0') return false;
        ++p;
      } else if (*p == '-') {
        // A '-' needs the end of its range after it: "[a-]" is refused, while "[a-z]" and "[a-\]]"
        // pass.
        ++p;
        if (*p == ']' || *p == '\0') return false;
        if (*p == '\\' && *++p == '\0') return false;
        ++p;
      } else {
        ++p;
      }
    }
    ++p;  // past ']'
  }
  return true;
}

Outcome Match(const char *p, const char *t);

// P stands at a '*'. Skips the run of '*' and '?' (each '?' takes one character), then
// tries the rest of the pattern at every position of the text where it can start.
Outcome StarSearch(const char *p, const char *t) {
  // For "*?*?x" this loop takes two characters of the text and leaves 'x' as the first thing to
  // search for. The order of '*' and '?' within the run makes no difference.
  while (*p == '*' || *p == '?') {
    if (*p == '?') {
      if (*t == '\0') return kTextExhausted;
      ++t;
    }
    ++p;
  }
  if (*p == '\0') return kSuccess;
  const char c = *p;
  Outcome outcome = kLiteralFailed;
  for (;;) {
    // Match is called just where its first pattern character can fit; a set may fit anything, so
    // it is tried at each position. For "*.c" on "a.b.c" the try at the first '.' fails on 'b' and
    // the try at the second succeeds.
    if (*t == c || c == '[') outcome = Match(p, t);
    if (*t == '\0')
      outcome = kTextExhausted;
    else
      ++t;
    // kTextExhausted ends the search because a later start would leave even less text. A failed
    // literal, a failed set or leftover text moves on to the next start.
    if (outcome == kSuccess || outcome == kTextExhausted || outcome == kMalformed) return outcome;
  }
}

// Walks pattern and text side by side, one character a round, until a '*' hands the rest to
// StarSearch, which calls back here. The recursion goes no deeper than the number of '*' runs in
// the pattern. The kind of failure returned tells StarSearch whether a later start is worth
// trying.
Outcome Match(const char *p, const char *t) {
  for (;;) {
    if (*p == '\0') return *t == '\0' ? kSuccess : kTextLeftOver;
    // A single final '*' accepts the empty run, so "abc*" matches "abc". With other pattern text
    // left, the text was too short.
    if (*t == '\0') return (p[0] == '*' && p[1] == '\0') ? kSuccess : kTextExhausted;
    switch (*p) {
      case '*':
        return StarSearch(p, t);
      case '?':
        break;
      case '[': {
        ++p;
        bool inverted = false;
        if (*p == '!' || *p == '^') {
          inverted = true;
          ++p;
        }
        if (*p == ']') return kMalformed;
        // Set members are compared as signed values whatever the platform's char is, so bytes from
        // 0x80 up sort below the ASCII characters: 0xE9 counts as -23.
        const signed char ch = static_cast<signed char>(*t);
        bool matched = false;
        while (*p != ']') {
          signed char low = static_cast<signed char>(*p);
          if (*p == '\\') {
            ++p;
            low = static_cast<signed char>(*p);
          }
          // This test comes after the escape step, so an unterminated set and a '\' at the very
          // end are both caught before p moves past the terminator.
          if (*p == '\0') return kMalformed;
          ++p;
          signed char high = low;
          if (*p == '-') {
            ++p;
            if (*p == '\0' || *p == ']') return kMalformed;
            if (*p == '\\') {
              ++p;
              if (*p == '\0') return kMalformed;
            }
            high = static_cast<signed char>(*p);
            ++p;
          }
          if (low > high) std::swap(low, high);
          if (ch >= low && ch <= high) {
            matched = true;
            break;
          }
        }
        if (inverted == matched) return kSetFailed;
        // The scan stopped at the hit, so the rest of the set is stepped over here, escapes
        // included. Without a hit the loop above has already brought p to the ']'.
        if (matched) {
          while (*p != ']') {
            if (*p == '\0') return kMalformed;
            if (*p == '\\') {
              ++p;
              if (*p == '\0') return kMalformed;
            }
            ++p;
          }
        }
        break;  // p stands at the set's ']'
      }
      default:
        if (*p != *t) return kLiteralFailed;
        break;
    }
    ++p;
    ++t;
  }
}

}  // namespace

void KVName::ApplyCase(char *text, int32_t caseMode) {
  if (text == nullptr) return;
  if (caseMode == KV_UPPER) {
    for (; *text != '\0'; ++text) *text = ToUpper(*text);
  } else if (caseMode == KV_LOWER) {
    LowerInPlace(text);
  }
}

KVName::KVName(const char *text, int32_t caseModeIn)
    : current(KVCopyText(text)), old(nullptr), caseMode(caseModeIn) {
  ApplyCase(current, caseMode);
}

KVName::KVName(const KVName &other)
    : current(KVCopyText(other.GetName())), old(nullptr), caseMode(other.caseMode) {
  ApplyCase(current, caseMode);
}

KVName::KVName(KVName &&other) noexcept
    : current(other.current), old(other.old), caseMode(other.caseMode) {
  // The moved-from name gets a fresh empty text, so it stays usable and its destructor frees
  // nothing that now belongs to this one.
  other.current = KVCopyText("");
  other.old = nullptr;
}

KVName &KVName::operator=(const KVName &other) {
  // Goes through the text, so this name keeps its own case rule and its current text becomes the
  // old name.
  if (this != &other) *this = other.GetName();
  return *this;
}

KVName &KVName::operator=(const char *text) {
  if (text == nullptr) text = "";
  if (current != nullptr && text == current) return *this;
  // The copy is made before Replace frees the old text, so `text` may point into this name's own
  // texts, as in assigning GetOldName().
  char *copy = KVCopyText(text);
  ApplyCase(copy, caseMode);
  Replace(copy);
  return *this;
}

KVName::~KVName() {
  KVRelease(current);
  KVRelease(old);
}

void KVName::Replace(char *replacement) {
  // A null replacement, left by a failed allocation, is installed too: the name then reads "" and
  // the text before it stays reachable as the old name.
  KVRelease(old);
  old = current;
  current = replacement;
}

// The pointers change places, so nothing is allocated and neither text goes through the case rule
// again.
void KVName::SwapWithOld() { std::swap(current, old); }

void KVName::ChangeExtension(const char *extension) {
  if (extension == nullptr) extension = "";
  const char *previous = GetName();
  size_t length = std::strlen(previous);
  // Room for the longest result, the one without a dot, where the extension is appended to the
  // whole text.
  char *room = static_cast<char *>(KVAllocate(length + std::strlen(extension) + 1));
  if (room != nullptr) std::memcpy(room, previous, length + 1);
  Replace(room);
  if (room == nullptr) return;
  char *dot = std::strrchr(room, '.');
  std::strcpy(dot != nullptr ? dot : room + length, extension);
  ApplyCase(room, caseMode);
}

void KVName::ChangeTrailingChar(int32_t c) {
  char ch = static_cast<char>(c & 0xFF);
  if (caseMode == KV_UPPER) ch = ToUpper(ch);
  if (caseMode == KV_LOWER) ch = ToLower(ch);
  const char *previous = GetName();
  size_t length = std::strlen(previous);
  // Three bytes beyond the length cover the longest case: an added '.', the character and the
  // terminator.
  char *room = static_cast<char *>(KVAllocate(length + 3));
  if (room != nullptr) std::memcpy(room, previous, length + 1);
  Replace(room);
  if (room == nullptr) return;
  char *dot = std::strrchr(room, '.');
  if (dot == nullptr) {
    room[length] = '.';
    room[length + 1] = ch;
    room[length + 2] = '\0';
  } else if (dot == room + length - 1) {
    room[length] = ch;
    room[length + 1] = '\0';
  } else {
    room[length - 1] = ch;
  }
}

const char *KVName::PathStripped(const char *text) {
  // The separators are tried by rank, not by which stands last: in "a\b/c" the '\' decides and
  // "b/c" remains.
  const char *cut = std::strrchr(text, '\\');
  if (cut == nullptr) cut = std::strrchr(text, '/');
  if (cut == nullptr) cut = std::strrchr(text, ':');
  return cut != nullptr ? cut + 1 : text;
}

void KVName::StripPath() {
  if (current == nullptr) return;
  const char *kept = PathStripped(current);
  // Source and target overlap in the same buffer, hence memmove; the extra byte carries the
  // terminator along.
  if (kept != current) std::memmove(current, kept, std::strlen(kept) + 1);
}

void KVName::StripFileName() {
  if (current == nullptr) return;
  char *cut = std::strrchr(current, '\\');
  if (cut == nullptr) cut = std::strrchr(current, ':');
  if (cut != nullptr)
    cut[1] = '\0';
  else
    current[0] = '\0';
}

KVName KVName::Concatenate(const char *suffix) const {
  if (suffix == nullptr) suffix = "";
  const char *text = GetName();
  size_t length = std::strlen(text);
  size_t suffixLength = std::strlen(suffix);
  char *joined = static_cast<char *>(KVAllocate(length + suffixLength + 1));
  if (joined == nullptr) {
    // The failed result is built as a normal name and then stripped of its text, so that IsValid()
    // on it reports the failure.
    KVName result("", caseMode);
    KVRelease(result.current);
    result.current = nullptr;
    return result;
  }
  std::memcpy(joined, text, length);
  std::memcpy(joined + length, suffix, suffixLength + 1);
  KVName result(joined, caseMode);
  KVRelease(joined);
  return result;
}

bool KVName::SameText(const char *text, const char *other, int32_t caseMode) {
  if (text == nullptr) text = "";
  if (other == nullptr) other = "";
  if (caseMode == KV_MIXED) return std::strcmp(text, other) == 0;
  // Texts of different length part where one has its terminator and the other a character, so
  // reaching a terminator here means both ended together.
  for (;; ++text, ++other) {
    if (ToLower(*text) != ToLower(*other)) return false;
    if (*text == '\0') return true;
  }
}

int32_t KVName::WildCardMatch(const char *patternIn) const {
  char *pattern = KVCopyText(patternIn);
  char *text = KVCopyText(GetName());
  int32_t result = 0;
  if (pattern != nullptr && text != nullptr) {
    // Under KV_UPPER and KV_LOWER the stored text already has its case, so converting the pattern
    // is enough; KV_MIXED_NOCASE stores texts unchanged, so both copies are lowered.
    if (caseMode == KV_UPPER || caseMode == KV_LOWER) {
      ApplyCase(pattern, caseMode);
    } else if (caseMode == KV_MIXED_NOCASE) {
      LowerInPlace(pattern);
      LowerInPlace(text);
    }
    size_t length = std::strlen(pattern);
    // "*.*" becomes "**" and so matches "README". "arc.*" becomes "arc*", which matches "arc" and
    // "arc.zip" but also "archive".
    if (length >= 3 && pattern[length - 2] == '.' && pattern[length - 1] == '*') {
      pattern[length - 2] = '*';
      pattern[length - 1] = '\0';
    }
    if (ValidPattern(pattern) && Match(pattern, text) == kSuccess) result = 1;
  }
  KVRelease(pattern);
  KVRelease(text);
  return result;
}
