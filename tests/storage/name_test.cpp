// Tests of KVName: case rules, edits and the wildcard match.
#include "storage/name.h"

#include <gtest/gtest.h>

#include <string>

#include "storage/allocation.h"

namespace {

// Assigning a new text moves the current one into the old name, and both are held as the case rule
// stored them, not as they were passed. In the first row "a.txt" is stored as A.TXT by the
// constructor, so the assignment of "B.txt" leaves B.TXT as current and A.TXT as old.
TEST(NameTest, CaseRulesApplyToStoredTexts) {
  struct Case {
    int32_t mode;
    const char *first;
    const char *second;
    const char *current;
    const char *old;
  };
  constexpr Case kCases[] = {
      {KV_UPPER, "a.txt", "B.txt", "B.TXT", "A.TXT"},
      {KV_LOWER, "A.Txt", "B.TXT", "b.txt", "a.txt"},
      {KV_MIXED, "A.Txt", "b.TXT", "b.TXT", "A.Txt"},
      {KV_MIXED_NOCASE, "A.Txt", "b.TXT", "b.TXT", "A.Txt"},
      {KV_UPPER, "\xe4x", "", "", "\xe4X"},  // only ASCII letters change case
  };
  for (const Case &c : kCases) {
    KVName name(c.first, c.mode);
    name = c.second;
    EXPECT_STREQ(c.current, name.GetName()) << c.mode;
    EXPECT_STREQ(c.old, name.GetOldName()) << c.mode;
  }
}

TEST(NameTest, NullAndSelfAssignment) {
  KVName name(nullptr, KV_MIXED);
  EXPECT_STREQ("", name.GetName());
  EXPECT_STREQ("", name.GetOldName());
  name = "abc";
  // An assignment that went ahead here would push "abc" into the old name, so the empty old name
  // two lines below is what proves that nothing moved.
  name = name.GetName();  // the very text it holds: nothing changes
  EXPECT_STREQ("abc", name.GetName());
  EXPECT_STREQ("", name.GetOldName());
  // The cast gives the null a character pointer type, so the assignment from text is the one
  // chosen. Null counts as an empty text and still moves "abc" into the old name.
  name = static_cast<const char *>(nullptr);
  EXPECT_STREQ("", name.GetName());
  EXPECT_STREQ("abc", name.GetOldName());
}

TEST(NameTest, CopiesAndConcatenation) {
  KVName name("Dir\\File", KV_LOWER);
  KVName copy(name);
  EXPECT_STREQ("dir\\file", copy.GetName());
  EXPECT_STREQ("", copy.GetOldName());
  // Concatenate leaves its object alone and returns a new name with the same case mode, which is
  // why ".ZIP" arrives as ".zip".
  KVName joined = name.Concatenate(".ZIP");
  EXPECT_STREQ("dir\\file.zip", joined.GetName());
  EXPECT_EQ(KV_LOWER, joined.GetCaseMode());
  EXPECT_STREQ("dir\\file", name.GetName());
  KVName other("x", KV_MIXED);
  other = name;
  EXPECT_STREQ("dir\\file", other.GetName());
  EXPECT_STREQ("x", other.GetOldName());
}

// The cut is made at the last dot of the whole text, with no regard to separators: "C:\my.dir\arc"
// has its last dot inside the directory part, so everything from ".dir" on is replaced. Without a
// dot the extension is appended. The given extension brings its own dot and goes through the case
// rule like the rest.
TEST(NameTest, ChangeExtension) {
  struct Case {
    const char *text;
    const char *extension;
    int32_t mode;
    const char *result;
  };
  constexpr Case kCases[] = {
      {"C:\\data\\arc.zip", ".bak", KV_MIXED, "C:\\data\\arc.bak"},
      {"C:\\my.dir\\arc", ".bak", KV_MIXED, "C:\\my.bak"},
      {"arc", ".bak", KV_MIXED, "arc.bak"},
      {"arc.", ".bak", KV_MIXED, "arc.bak"},
      {"", ".bak", KV_MIXED, ".bak"},
      {"a.b.c", ".d", KV_MIXED, "a.b.d"},
      {"arc.zip", ".bak", KV_UPPER, "ARC.BAK"},
      {"ARC.ZIP", ".Bak", KV_MIXED_NOCASE, "ARC.Bak"},
  };
  for (const Case &c : kCases) {
    KVName name(c.text, c.mode);
    // Taken from the object, since the case rule may have altered c.text: the KV_UPPER row has
    // "ARC.ZIP" as its old name, not "arc.zip". It is a copy because the edit replaces the text
    // GetName() points to.
    std::string before = name.GetName();
    name.ChangeExtension(c.extension);
    EXPECT_STREQ(c.result, name.GetName()) << c.text;
    EXPECT_EQ(before, name.GetOldName()) << c.text;
  }
}

// With at least one character after the dot, the last character is replaced. With no dot, or with
// nothing after it, the character becomes a one-letter extension, so "arc" and "arc." both end as
// "arc.$". The new character follows the case rule too: 'x' is stored as 'X' under KV_UPPER.
TEST(NameTest, ChangeTrailingChar) {
  struct Case {
    const char *text;
    int32_t c;
    int32_t mode;
    const char *result;
  };
  constexpr Case kCases[] = {
      {"arc.zip", '$', KV_MIXED, "arc.zi$"},
      {"arc", '$', KV_MIXED, "arc.$"},
      {"arc.", '$', KV_MIXED, "arc.$"},
      {"", '_', KV_MIXED, "._"},
      {"arc.zip", 'x', KV_UPPER, "ARC.ZIX"},
      {"ARC.ZIP", 'X', KV_LOWER, "arc.zix"},
      {"arc.zip", 0x100 + '_', KV_MIXED, "arc.zi_"},  // low 8 bits
  };
  for (const Case &c : kCases) {
    KVName name(c.text, c.mode);
    std::string before = name.GetName();
    name.ChangeTrailingChar(c.c);
    EXPECT_STREQ(c.result, name.GetName()) << c.text;
    EXPECT_EQ(before, name.GetOldName()) << c.text;
  }
}

// The two strips do not agree on separators. StripPath falls back to a slash only when the text
// has no backslash, so "a\b/c" leaves "b/c". StripFileName ignores slashes, so "dir/file.txt" is
// cut to nothing. Both stop at a drive colon.
TEST(NameTest, StripPathAndStripFileName) {
  struct Case {
    const char *text;
    const char *path;
    const char *fileName;
  };
  constexpr Case kCases[] = {
      {"C:\\dir\\file.txt", "file.txt", "C:\\dir\\"},
      {"dir/file.txt", "file.txt", ""},
      {"C:file.txt", "file.txt", "C:"},
      {"file.txt", "file.txt", ""},
      {"a/b\\c", "c", "a/b\\"},
      {"a\\b/c", "b/c", "a\\"},
      {"dir\\", "", "dir\\"},
      {"", "", ""},
  };
  for (const Case &c : kCases) {
    KVName strip(c.text, KV_MIXED);
    strip = c.text;  // gives it an old name that the strips must keep
    strip.StripPath();
    EXPECT_STREQ(c.path, strip.GetName()) << c.text;
    EXPECT_STREQ(c.text, strip.GetOldName()) << c.text;
    KVName cut(c.text, KV_MIXED);
    // The strips edit in place without recording an old name, unlike ChangeExtension and
    // ChangeTrailingChar. This object was never assigned to, so its old name must still be empty.
    cut.StripFileName();
    EXPECT_STREQ(c.fileName, cut.GetName()) << c.text;
    EXPECT_STREQ("", cut.GetOldName()) << c.text;
  }
}

TEST(NameTest, WildCardMatch) {
  struct Case {
    int32_t mode;
    const char *pattern;
    const char *name;
    int32_t match;
  };
  // The less usual rules among these rows: a final ".*" after other text also matches a name
  // without a dot, while ".*" alone requires a leading dot. A star that ends the pattern matches
  // nothing at all, but one with more pattern behind it fails once the name is used up, hence
  // "a**" against "a". A set without a proper end matches nothing, and a backslash escapes only
  // inside a set.
  constexpr Case kCases[] = {
      {KV_MIXED_NOCASE, "*.TXT", "c:\\dir\\A.txt", 1},
      {KV_MIXED_NOCASE, "a?c", "ABC", 1},
      {KV_MIXED_NOCASE, "[a-c]*", "Beta", 1},
      {KV_MIXED_NOCASE, "[!a-c]*", "Beta", 0},
      {KV_MIXED_NOCASE, "[^a-c]*", "delta", 1},
      {KV_MIXED, "*.txt", "A.TXT", 0},
      {KV_MIXED, "*.TXT", "A.TXT", 1},
      {KV_UPPER, "*.txt", "a.txt", 1},  // stored as A.TXT, pattern made upper case
      {KV_LOWER, "*.TXT", "A.txt", 1},
      {KV_MIXED, "readme.*", "readme", 1},
      {KV_MIXED, "readme.*", "readme.txt", 1},
      {KV_MIXED, "readme.*", "readmeX", 1},
      {KV_MIXED, ".*", ".profile", 1},
      {KV_MIXED, ".*", "profile", 0},
      {KV_MIXED, ".*", "a.b", 0},
      {KV_MIXED, "[]x", "]x", 0},
      {KV_MIXED, "[]x", "x", 0},
      {KV_MIXED, "[a-", "a", 0},
      {KV_MIXED, "[a", "a", 0},
      {KV_MIXED, "[a-]", "a", 0},
      {KV_MIXED, "[\\", "\\", 0},
      {KV_MIXED, "a\\b", "a\\b", 1},
      {KV_MIXED, "a\\b", "ab", 0},
      {KV_MIXED, "[z-a]", "m", 1},
      {KV_MIXED, "[a-z]", "M", 0},
      {KV_MIXED, "a**", "a", 0},
      {KV_MIXED, "a**", "ab", 1},
      {KV_MIXED, "a*", "a", 1},
      {KV_MIXED, "a*?", "a", 0},
      {KV_MIXED, "a*?", "ab", 1},
      {KV_MIXED, "*", "", 1},
      {KV_MIXED, "", "", 1},
      {KV_MIXED, "", "a", 0},
      {KV_MIXED, "?", "", 0},
      {KV_MIXED, "*a*b", "xxaxxb", 1},
      {KV_MIXED, "*a*b", "xxaxxbc", 0},
      {KV_MIXED, "*.c", "dir.x/file.c", 1},
      {KV_MIXED, "dir?file", "dir/file", 1},  // '?' matches a separator
      {KV_MIXED, "*[0-9]", "file7", 1},
      {KV_MIXED, "*[0-9]", "file", 0},
      {KV_MIXED, "[\\]]", "]", 1},
      {KV_MIXED, "[a\\-z]", "-", 1},
      {KV_MIXED, "[a\\-z]", "b", 0},
      {KV_MIXED, "[!]", "!", 0},
      {KV_MIXED, "[abc]d", "bd", 1},
      {KV_MIXED, "[\x80-\x7f]", "a", 1},  // signed: 0x80 sorts below 0x7f
      {KV_MIXED, "[a-\x80]", "a", 1},  // the same range written high-to-low
      {KV_MIXED, "[a-\x80]", "b", 0},
      {KV_MIXED, "ab", "abc", 0},
      {KV_MIXED, "abc", "ab", 0},
  };
  for (const Case &c : kCases) {
    KVName name(c.name, c.mode);
    EXPECT_EQ(c.match, name.WildCardMatch(c.pattern))
        << "pattern \"" << c.pattern << "\" name \"" << c.name << "\" mode " << c.mode;
  }
}

// Only the mode decides here, as no name object is involved: KV_UPPER compares without regard to
// case just as KV_MIXED_NOCASE does.
TEST(NameTest, SameTextFollowsTheCaseRule) {
  EXPECT_TRUE(KVName::SameText("a.zip", "A.ZIP", KV_MIXED_NOCASE));
  EXPECT_TRUE(KVName::SameText("a.zip", "A.ZIP", KV_UPPER));
  EXPECT_FALSE(KVName::SameText("a.zip", "A.ZIP", KV_MIXED));
  EXPECT_FALSE(KVName::SameText("a.zip", "a.zi", KV_MIXED_NOCASE));
  EXPECT_TRUE(KVName::SameText(nullptr, "", KV_MIXED));
}

TEST(NameTest, AllocationFailuresLeaveAnAbsentName) {
  KVFailAllocations(0);
  KVName name("abc", KV_MIXED);
  EXPECT_FALSE(name.IsValid());
  EXPECT_STREQ("", name.GetName());

  // Built without resetting the injection: KVFailAllocations(0) fails one allocation and is then
  // spent, so it has to be armed again before each step that should fail.
  KVName edited("abc.zip", KV_MIXED);
  KVFailAllocations(0);
  edited.ChangeExtension(".bak");
  EXPECT_STREQ("", edited.GetName());
  // The old text is moved aside before the new one is allocated, so a failed edit loses the
  // current name but not the previous one.
  EXPECT_STREQ("abc.zip", edited.GetOldName());

  KVName matcher("abc", KV_MIXED);
  KVFailAllocations(0);
  // Matching needs memory of its own, so a result of 0 can also mean that the allocation failed.
  // The same match succeeds once the injection is off.
  EXPECT_EQ(0, matcher.WildCardMatch("*"));
  KVFailAllocations(-1);
  EXPECT_EQ(1, matcher.WildCardMatch("*"));
}

}  // namespace
