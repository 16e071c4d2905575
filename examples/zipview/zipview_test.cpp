// Tests of zipview: the real windows, driven headless, on archives made in a fresh folder,
// with Info-ZIP's unzip and Python's zipfile judging what Write Directory leaves on disk.
#include <QApplication>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "about_form.h"
#include "file_list.h"
#include "form1.h"
#include "pump_hook.h"
#include "test_zip_writer.h"
#include "zip_formats.h"

using zipview_test::Member;
using zipview_test::ReadFile;
using zipview_test::WriteFile;
using zipview_test::ZipBytes;

namespace {

// The two windows as the program makes them, in the current folder.
struct Windows {
  // Declared before the form, which takes its address: members are built in this order and
  // destroyed in reverse, so the About window outlives the form that points to it.
  zipview::AboutForm about;
  zipview::Form1 form{&about};
  Windows() { form.show(); }

  // Looks in the main window first, then in the About window; null when neither has the child.
  // Both windows have a Button1, so Child("Button1") gives the main window's, and a test that
  // wants the OK button must ask `about` itself.
  template <class T> T *Child(const char *name) {
    T *child = form.findChild<T *>(QString::fromLatin1(name));
    if (!child)
      child = about.findChild<T *>(QString::fromLatin1(name));
    return child;
  }
  QListWidget *Archives() { return Child<QListWidget>("ArchiveListBox"); }
  QListWidget *Contents() { return Child<QListWidget>("ArchiveContents"); }
  QLineEdit *Edit(const char *name) { return Child<QLineEdit>(name); }
  QString Text(const char *name) { return Edit(name)->text(); }

  // A click on row `row` of `list`, as the user makes it.
  static void ClickRow(QListWidget *list, int row) {
    // A failed QVERIFY in a helper returns from the helper only; the test records the failure but
    // its remaining lines still run.
    QListWidgetItem *item = list->item(row);
    QVERIFY(item);
    // Brings the row into view first, since visualItemRect of a row scrolled out of sight lies
    // outside the viewport and the click would miss it.
    list->scrollToItem(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
  }
  void SelectArchive(const QString &name) {
    // Exactly one match is required: a missing name would leave first() without an item, and a
    // double one would make the clicked row ambiguous.
    const QList<QListWidgetItem *> found = Archives()->findItems(name, Qt::MatchExactly);
    QVERIFY2(found.size() == 1, qPrintable(name));
    ClickRow(Archives(), Archives()->row(found.first()));
  }
  void SelectEntry(int row) { ClickRow(Contents(), row); }
  void Click(const char *button) { QTest::mouseClick(Child<QPushButton>(button), Qt::LeftButton); }
  // Replaces the text of an edit box by typing.
  void Type(const char *edit, const QString &text) {
    // Sends real key events instead of calling setText, so the box sees an edit by the user.
    // Delete removes the selected old text, which also makes an empty `text` clear the box.
    QLineEdit *box = Edit(edit);
    box->setFocus();
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Delete);
    QTest::keyClicks(box, text);
  }
  QStringList ContentNames() {
    QStringList names;
    for (int i = 0; i < Contents()->count(); ++i)
      names << Contents()->item(i)->text();
    return names;
  }
};

// What Python's zipfile reads: the archive comment, and each member's name, comment and the
// SHA-256 of its expanded bytes (zipfile checks every CRC while it reads).
QJsonObject PythonView(const QString &archive) {
  // Comments are decoded as Latin-1, one character per byte, so that bytes of any encoding survive
  // the trip through JSON and the length in characters equals the length in bytes.
  static const char *script =
      "import hashlib, json, sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "print(json.dumps({'comment': z.comment.decode('latin-1'), 'members': ["
      "[i.filename, i.comment.decode('latin-1'), hashlib.sha256(z.read(i)).hexdigest()]"
      " for i in z.infolist()]}))\n";
  QProcess python;
  python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(script), archive});
  python.waitForFinished(60000);
  // A failure of the script only warns here. Its output is then no JSON and the returned object is
  // empty, so a test that expects a comment fails at its own comparison.
  if (python.exitCode() != 0)
    qWarning("python3: %s", python.readAllStandardError().constData());
  return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// Returns standard output only; what the program writes to standard error is dropped. The wait is
// limited to 60 seconds.
QString Run(const QString &program, const QStringList &arguments, int *exitCode = nullptr) {
  QProcess process;
  process.start(program, arguments);
  process.waitForFinished(60000);
  if (exitCode)
    *exitCode = process.exitCode();
  return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// Lower-case hexadecimal, the same form as Python's hexdigest, so the two strings can be compared
// directly.
QString Sha256(const std::string &data) {
  return QString::fromLatin1(
      QCryptographicHash::hash(QByteArray(data.data(), qsizetype(data.size())),
                               QCryptographicHash::Sha256).toHex());
}

// Data whose CRC-32 begins with a zero nibble, found by counting up.
std::string DataWithSmallCrc() {
  // A value below 0x10000000 has 0 as its first of eight digits, which about one CRC in 16 does,
  // so the unbounded loop ends after few tries. The result is the same on every run.
  for (int i = 0;; ++i) {
    std::string data = "small crc " + std::to_string(i);
    if (zipview_test::Crc32(data) < 0x10000000u)
      return data;
  }
}

// Captures what is written to standard error while it lives.
class StderrCapture {
 public:
  explicit StderrCapture(const QString &path) : path(path) {
    // Text still buffered belongs to the old target and must leave before descriptor 2 is
    // switched. dup keeps that target in `saved` for Restore; once dup2 has made 2 refer to the
    // file, `fd` is no longer needed.
    std::fflush(stderr);
    saved = dup(2);
    const int fd = open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  ~StderrCapture() { Restore(); }
  // Ends the capture before reading, so that buffered text has reached the file. What is written
  // to standard error after this call goes to the old target again.
  QString Text() {
    Restore();
    return QString::fromStdString(ReadFile(path.toStdString()));
  }

 private:
  // Called by both Text and the destructor; -1 in `saved` marks the work as done, so the second
  // call does nothing. The flush must come before dup2, or the last captured text would land in
  // the restored target.
  void Restore() {
    if (saved < 0)
      return;
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    saved = -1;
  }
  QString path;
  int saved = -1;
};

}  // namespace

// Qt Test runs the private slots one by one, with init before and cleanup after each. The tests
// name their files relative to the current folder, which is state of the whole process: init moves
// it to a fresh temporary folder and cleanup puts it back. Each test writes its archives, then
// makes its own Windows, so no window or file passes from one test to the next.
class ZipViewTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void formatsTable();
  void listsTheEntriesInOrder();
  void showsEveryFieldCommentFirst();
  void datesTimesAndCrcsInTheirFormats();
  void levelsOfStoredAndDeflatedEntries();
  void editedCommentsAreWrittenAndMembersStayExact();
  void notAZipFileListsNothingAndWritesNothing();
  void archiveWithoutEntriesShowsAndWritesItsComment();
  void aboutWindowHoldsTheFourLines();
  void exitWithTheAboutWindowOpenEndsTheProgram();
  void secondSelectionDuringAReadDoesNothing();
  void pumpHookLivesWithTheMainWindow();
  void badArchivesListNothingAndStayUnchanged();
  void fileThatDisappearedBeforeSelection();
  void tooManyEntriesGiveNoArray();
  void failedWriteReachesStandardError();
  void commentsKeepTheirBytes();
  void cp437NamesShowAsOnDisk();
  void commentEditKeepsModesAndBit11();
  void screenshots();

 private:
  // A pointer, so that cleanup can delete the folder with its files at a chosen moment and init
  // can make a new one for the next test.
  std::unique_ptr<QTemporaryDir> folder;
  QString savedFolder;
};

void ZipViewTest::init() {
  savedFolder = QDir::currentPath();
  folder = std::make_unique<QTemporaryDir>();
  QVERIFY(folder->isValid());
  QVERIFY(QDir::setCurrent(folder->path()));
}

void ZipViewTest::cleanup() {
  // Leaves the folder before it is deleted, so that the process is not left standing in a folder
  // that no longer exists.
  QDir::setCurrent(savedFolder);
  folder.reset();
}

void ZipViewTest::formatsTable() {
  struct DateCase { int month, day, year; const char *text; };
  // 1980 and 2107 are the first and last years a ZIP stamp can hold: seven bits counted from 1980,
  // 1980 + 127 = 2107.
  constexpr DateCase kDates[] = {
      {3, 7, 1997, " 3/ 7/1997"}, {1, 1, 1980, " 1/ 1/1980"}, {12, 31, 2107, "12/31/2107"},
      {10, 5, 2024, "10/ 5/2024"}};
  for (const DateCase &c : kDates)
    QCOMPARE(zipview::FormatDate(c.month, c.day, c.year), std::string(c.text));
  struct TimeCase { int hour, minute, second; const char *text; };
  constexpr TimeCase kTimes[] = {
      {9, 5, 0, "09:05:00"}, {0, 0, 0, "00:00:00"}, {23, 59, 58, "23:59:58"}, {12, 0, 9, "12:00:09"}};
  for (const TimeCase &c : kTimes)
    QCOMPARE(zipview::FormatTime(c.hour, c.minute, c.second), std::string(c.text));
  struct CrcCase { uint32_t reg; const char *text; };
  // The inputs are registers, so they are written as complements: ~0x0000ABCD is 0xFFFF5432, and
  // FormatCrc turns it back into "0000ABCD" with its leading zeros.
  constexpr CrcCase kCrcs[] = {
      {~0x0000ABCDu, "0000ABCD"}, {~0u, "00000000"}, {0u, "FFFFFFFF"}, {~0x1234ABCDu, "1234ABCD"}};
  for (const CrcCase &c : kCrcs)
    QCOMPARE(zipview::FormatCrc(c.reg), std::string(c.text));
}

void ZipViewTest::listsTheEntriesInOrder() {
  std::vector<Member> members(4);
  // Deliberately neither ascending nor descending, so a list that sorted its rows would fail the
  // comparison below.
  const char *names[] = {"zeta.txt", "alpha.txt", "sub/mid.txt", "beta.txt"};
  for (int i = 0; i < 4; ++i) {
    members[i].name = names[i];
    members[i].data = std::string(100 + i, char('a' + i));
  }
  WriteFile("order.zip", ZipBytes(members, ""));
  WriteFile("other.zip", ZipBytes({members[1]}, ""));
  Windows w;
  QCOMPARE(w.Archives()->count(), 2);
  w.SelectArchive("order.zip");
  QCOMPARE(w.ContentNames(), QStringList({"zeta.txt", "alpha.txt", "sub/mid.txt", "beta.txt"}));
  QCOMPARE(w.form.CurrentCount(), 4);
  // Another file replaces the list.
  w.SelectArchive("other.zip");
  QCOMPARE(w.ContentNames(), QStringList({"alpha.txt"}));
}

void ZipViewTest::showsEveryFieldCommentFirst() {
  // Stands in front of the tested member so that its position is not 0. It is stored, so its size
  // in the file is simply the length of its data.
  Member first;
  first.name = "first.txt";
  first.data = "padding before the member that is looked at";
  first.method = 0;
  Member m;
  m.name = "look.txt";
  m.data = std::string(5000, 'x') + "tail";
  m.comment = "a comment of look.txt";
  m.dosAttributes = 0x01 | 0x02 | 0x04 | 0x20;  // read-only, hidden, system, archive
  m.year = 1997; m.month = 3; m.day = 7; m.hour = 9; m.minute = 5; m.second = 0;
  const std::string bytes = ZipBytes({first, m}, "the archive");
  WriteFile("fields.zip", bytes);
  const std::string packed = zipview_test::RawDeflate(m.data, 6);
  // Where the second local header starts: 30 fixed header bytes, 9 of the name "first.txt" and 43
  // of stored data give 82. The box shows the position of the header, not of the packed data,
  // which is why entry 0 shows 0 further down.
  const int position = 30 + int(first.name.size()) + int(first.data.size());

  Windows w;
  w.SelectArchive("fields.zip");
  QCOMPARE(w.Text("ArchiveComment"), QString("the archive"));
  // When the comment changes, no other field has been shown yet.
  QString sizeWhenCommentShown;
  // The handler runs inside SelectEntry, at the moment the comment box changes, and notes what the
  // Size box shows just then.
  QObject::connect(w.Edit("Comment"), &QLineEdit::textChanged,
                   [&] { sizeWhenCommentShown = w.Text("Size"); });
  w.SelectEntry(1);
  // Until an entry has been shown the Size box holds the word "Size" as its text; finding it here
  // proves that the comment was filled in before the size.
  QCOMPARE(sizeWhenCommentShown, QString("Size"));
  QCOMPARE(w.Text("Comment"), QString("a comment of look.txt"));
  QCOMPARE(w.Text("Size"), QString::number(m.data.size()));
  QCOMPARE(w.Text("CompressedSize"), QString::number(packed.size()));
  QCOMPARE(w.Text("CompressedPosition"), QString::number(position));
  QCOMPARE(w.Text("Crc"), QString::asprintf("%08X", zipview_test::Crc32(m.data)));
  QCOMPARE(w.Text("Date"), QString(" 3/ 7/1997"));
  QCOMPARE(w.Text("Time"), QString("09:05:00"));
  QCOMPARE(w.Text("Level"), QString("1"));
  QVERIFY(w.Child<QCheckBox>("r")->isChecked());
  QVERIFY(w.Child<QCheckBox>("a")->isChecked());
  QVERIFY(w.Child<QCheckBox>("s")->isChecked());
  QVERIFY(w.Child<QCheckBox>("h")->isChecked());
  QVERIFY(!w.Child<QCheckBox>("d")->isChecked());
  // The other entry clears what it does not have.
  w.SelectEntry(0);
  QCOMPARE(w.Text("Comment"), QString(""));
  QCOMPARE(w.Text("Level"), QString("0"));
  QCOMPARE(w.Text("CompressedPosition"), QString("0"));
  QVERIFY(!w.Child<QCheckBox>("r")->isChecked());
  QVERIFY(!w.Child<QCheckBox>("h")->isChecked());
  QVERIFY(!w.Child<QCheckBox>("s")->isChecked());
  QVERIFY(w.Child<QCheckBox>("a")->isChecked());
}

void ZipViewTest::datesTimesAndCrcsInTheirFormats() {
  Member old;
  old.name = "old.txt";
  old.data = "written at the start of the format's time";
  // The earliest stamp the format can hold, with both blank padding in the date and zero padding
  // in the time.
  old.year = 1980; old.month = 1; old.day = 1; old.hour = 0; old.minute = 0; old.second = 0;
  Member small;
  small.name = "small.txt";
  small.data = DataWithSmallCrc();
  small.year = 2009; small.month = 11; small.day = 23; small.hour = 17; small.minute = 41;
  // An even number on purpose: ZIP stamps count seconds in steps of two, so 59 could not be
  // stored.
  small.second = 58;
  WriteFile("stamps.zip", ZipBytes({old, small}, ""));
  Windows w;
  w.SelectArchive("stamps.zip");
  w.SelectEntry(0);
  QCOMPARE(w.Text("Date"), QString(" 1/ 1/1980"));
  QCOMPARE(w.Text("Time"), QString("00:00:00"));
  w.SelectEntry(1);
  QCOMPARE(w.Text("Date"), QString("11/23/2009"));
  QCOMPARE(w.Text("Time"), QString("17:41:58"));
  const QString crc = w.Text("Crc");
  // The leading zero must be kept; a CRC printed without padding would have seven digits or fewer
  // here.
  QCOMPARE(crc.size(), 8);
  QVERIFY(crc.startsWith('0'));
  QCOMPARE(crc, QString::asprintf("%08X", zipview_test::Crc32(small.data)));
}

void ZipViewTest::levelsOfStoredAndDeflatedEntries() {
  // One archive per level, as a packer set to each level makes them.
  struct LevelCase { int method, option, zlibLevel; const char *shown; };
  // A stored member shows 0, and a deflated one shows its option plus 1: option 0 gives "1",
  // option 3 gives "4".
  constexpr LevelCase kLevels[] = {
      {0, 0, 0, "0"}, {8, 0, 6, "1"}, {8, 1, 9, "2"}, {8, 2, 1, "3"}, {8, 3, 1, "4"}};
  int n = 0;
  for (const LevelCase &c : kLevels) {
    Member m;
    m.name = "member.txt";
    m.data = std::string(3000, 'q') + std::to_string(n);
    m.method = c.method;
    m.option = c.option;
    m.zlibLevel = c.zlibLevel;
    WriteFile("level" + std::to_string(n++) + ".zip", ZipBytes({m}, ""));
  }
  Windows w;
  for (int i = 0; i < n; ++i) {
    // The files were numbered in table order, so level3.zip belongs to kLevels[3] and must show
    // "3".
    w.SelectArchive(QString("level%1.zip").arg(i));
    w.SelectEntry(0);
    QCOMPARE(w.Text("Level"), QString(kLevels[i].shown));
  }
}

void ZipViewTest::editedCommentsAreWrittenAndMembersStayExact() {
  std::vector<Member> members(3);
  for (int i = 0; i < 3; ++i) {
    members[i].name = "file" + std::to_string(i) + ".dat";
    // The step i + 3 gives each member its own byte pattern: member 0 runs 0, 3, 6 and member 1
    // runs 0, 4, 8. Data swapped between members would therefore change the hashes.
    for (int k = 0; k < 20000; ++k)
      members[i].data += char((k * (i + 3)) % 251);
    // The middle member is stored and its neighbours deflated, so both methods have to survive the
    // rewriting of the directory.
    members[i].method = i == 1 ? 0 : 8;
    members[i].comment = "old comment " + std::to_string(i);
  }
  WriteFile("edit.zip", ZipBytes(members, "old archive comment"));
  Windows w;
  w.SelectArchive("edit.zip");
  w.SelectEntry(0);
  w.Type("Comment", "first entry, new");
  // Moving to another entry must keep the typed comment of entry 0 in its record; the test comes
  // back to look for it below.
  w.SelectEntry(2);
  QCOMPARE(w.Text("Comment"), QString("old comment 2"));
  w.Type("Comment", "third entry, new");
  w.Type("ArchiveComment", "new archive comment");
  // Going back shows the edit kept in memory; nothing is on disk yet.
  w.SelectEntry(0);
  QCOMPARE(w.Text("Comment"), QString("first entry, new"));
  // Reads the file from outside the program: the edits made so far live only in the directory
  // array, and Write Directory is what puts them on disk.
  QCOMPARE(PythonView("edit.zip")["comment"].toString(), QString("old archive comment"));
  w.Click("WriteDir");

  const QJsonObject view = PythonView("edit.zip");
  QCOMPARE(view["comment"].toString(), QString("new archive comment"));
  const QJsonArray got = view["members"].toArray();
  QCOMPARE(got.size(), 3);
  const char *comments[] = {"first entry, new", "old comment 1", "third entry, new"};
  for (int i = 0; i < 3; ++i) {
    const QJsonArray member = got[i].toArray();
    QCOMPARE(member[0].toString(), QString::fromStdString(members[i].name));
    QCOMPARE(member[1].toString(), QString(comments[i]));
    // zipfile expands the member to hash it, so this checks both that the data is unchanged and
    // that the directory still leads to it.
    QCOMPARE(member[2].toString(), Sha256(members[i].data));
  }
  int code = -1;
  QVERIFY(Run("unzip", {"-z", "edit.zip"}).contains("new archive comment"));
  // unzip -t expands all members and checks their CRCs; exit code 0 means it found no error or
  // warning.
  Run("unzip", {"-tq", "edit.zip"}, &code);
  QCOMPARE(code, 0);
  // The array stays: a second edit and write work too.
  w.Type("ArchiveComment", "second write");
  w.Click("WriteDir");
  QCOMPARE(PythonView("edit.zip")["comment"].toString(), QString("second write"));
}

void ZipViewTest::notAZipFileListsNothingAndWritesNothing() {
  const std::string text = "this is not an archive\n" + std::string(6000, '.');
  WriteFile("notes.zip", text);
  Member m;
  m.name = "real.txt";
  m.data = "real";
  WriteFile("real.zip", ZipBytes({m}, "real comment"));
  Windows w;
  // A good archive is read first, so that there is a list and an array which the failed read of
  // notes.zip has to clear.
  w.SelectArchive("real.zip");
  QCOMPARE(w.Contents()->count(), 1);
  w.SelectArchive("notes.zip");
  QCOMPARE(w.Contents()->count(), 0);
  QVERIFY(w.form.CurrentArray() == nullptr);
  QVERIFY(!w.form.IsBusy());
  // The archive comment box keeps its text; edits and Write Directory reach no file.
  QCOMPARE(w.Text("ArchiveComment"), QString("real comment"));
  w.Type("ArchiveComment", "typed with no archive");
  w.Type("Comment", "typed with no entry");
  w.Click("WriteDir");
  QCOMPARE(ReadFile("notes.zip"), text);
  // The archive read earlier must not be written either: its comment box still shows real.zip's
  // text, now edited, but its array is gone.
  QCOMPARE(PythonView("real.zip")["comment"].toString(), QString("real comment"));
}

void ZipViewTest::archiveWithoutEntriesShowsAndWritesItsComment() {
  WriteFile("empty.zip", ZipBytes({}, "nothing but a comment"));
  Windows w;
  w.SelectArchive("empty.zip");
  QCOMPARE(w.Contents()->count(), 0);
  // An archive without entries still has an array, whose slot 0 is the closing record with the
  // archive comment. Null is kept for archives that could not be read, and here Write Directory
  // has to work.
  QVERIFY(w.form.CurrentArray() != nullptr);
  QCOMPARE(w.form.CurrentCount(), 0);
  QCOMPARE(w.Text("ArchiveComment"), QString("nothing but a comment"));
  w.Type("ArchiveComment", "a new comment for no entries");
  w.Click("WriteDir");
  const QJsonObject view = PythonView("empty.zip");
  QCOMPARE(view["comment"].toString(), QString("a new comment for no entries"));
  QCOMPARE(view["members"].toArray().size(), 0);
  QVERIFY(Run("unzip", {"-z", "empty.zip"}).contains("a new comment for no entries"));
}

void ZipViewTest::aboutWindowHoldsTheFourLines() {
  Windows w;
  QVERIFY(!w.about.isVisible());
  QCOMPARE(w.about.windowTitle(), QString("AboutForm"));
  // Before the first click on Button1 the memo holds only the text "Memo1"; the four lines replace
  // it when the window is opened.
  QCOMPARE(w.about.MemoText(), QString("Memo1"));
  w.Click("Button1");
  QVERIFY(w.about.isVisible());
  QVERIFY(!w.about.isModal());
  const QStringList lines = w.about.MemoText().split('\n');
  QCOMPARE(lines, QStringList({"ZIPVIEW demos the simplified interface.  Double click",
                               "on a zip file to display its contents.  Double click on a",
                               "particular file to display its attributes.  You can change",
                               "the zip file comment, as well as individual file comments."}));
  // The memo never keeps the focus; OK hides the window, About shows it again.
  w.about.activateWindow();
  // A widget holds the application's focus only while its window is active, so the focus check
  // below has to wait for this.
  QVERIFY(QTest::qWaitForWindowActive(&w.about));
  w.about.findChild<QPlainTextEdit *>("Memo1")->setFocus();
  // The focus given to the memo is passed straight on to the OK button of the same window.
  QCOMPARE(QApplication::focusWidget(), w.about.findChild<QPushButton *>("Button1"));
  QTest::mouseClick(w.about.findChild<QPushButton *>("Button1"), Qt::LeftButton);
  QVERIFY(!w.about.isVisible());
  w.Click("Button1");
  QVERIFY(w.about.isVisible());
  // Opening the window a second time must not add the lines again: four, not eight.
  QCOMPARE(w.about.MemoText().split('\n').size(), 4);
  // The form's own Exit closes the main window.
  w.Click("Exit");
  QVERIFY(!w.form.isVisible());
}

// The About window is a window of its own; Exit (or closing the main window) while it is
// open must leave no window at all, so that the program ends.
void ZipViewTest::exitWithTheAboutWindowOpenEndsTheProgram() {
  // Both ways out are tried, each with new windows: the Exit button and closing the main window
  // directly.
  for (const bool byExit : {true, false}) {
    Windows w;
    QVERIFY(QTest::qWaitForWindowExposed(&w.form));
    w.Click("Button1");
    QVERIFY(w.about.isVisible());
    if (byExit)
      w.Click("Exit");
    else
      QVERIFY(w.form.close());
    QVERIFY(!w.form.isVisible());
    QVERIFY2(!w.about.isVisible(), byExit ? "Exit" : "close");
    // Looks at all top-level widgets of the application, because one window left visible would
    // keep the event loop running after the main window has closed.
    for (QWidget *window : QApplication::topLevelWidgets())
      QVERIFY2(!window->isVisible(), qPrintable(window->objectName()));
  }
}

void ZipViewTest::secondSelectionDuringAReadDoesNothing() {
  // A long directory gives the library reason to call its event pump during the read; the rise of
  // PumpCount below confirms that it did.
  std::vector<Member> many(400);
  for (size_t i = 0; i < many.size(); ++i) {
    many[i].name = "entry" + std::to_string(i) + ".txt";
    many[i].data = std::string(50, 'z');
  }
  WriteFile("a.zip", ZipBytes(many, "a"));
  WriteFile("b.zip", ZipBytes({many[0]}, "b"));
  Windows w;
  // Looked up beforehand, so that the queued handler has only the click itself to make.
  const int rowB = w.Archives()->row(w.Archives()->findItems("b.zip", Qt::MatchExactly).first());
  bool busyDuringEvent = false;
  bool eventRan = false;
  // A click on b.zip that is waiting when the read of a.zip begins: the library's pump
  // delivers it inside the read.
  QMetaObject::invokeMethod(
      w.Archives(),
      [&] {
        // The flags tell the cases apart: eventRan alone would also be true if the click came
        // before or after the read, while IsBusy being true here shows that it came during it.
        eventRan = true;
        busyDuringEvent = w.form.IsBusy();
        Windows::ClickRow(w.Archives(), rowB);
      },
      Qt::QueuedConnection);
  const KVQtPumpHook *pump = KVQtPumpHook::Current();
  QVERIFY(pump);
  const long pumpsBefore = pump->PumpCount();
  w.SelectArchive("a.zip");
  QVERIFY(pump->PumpCount() > pumpsBefore);
  QVERIFY(eventRan);
  QVERIFY(busyDuringEvent);
  // 400 rows and the comment "a" mean that the click on b.zip was ignored: b.zip has one entry and
  // would have replaced both.
  QCOMPARE(w.Contents()->count(), 400);
  QCOMPARE(w.Text("ArchiveComment"), QString("a"));
  QCOMPARE(w.form.CurrentCount(), 400);
}

// The main window installs the pump hook as it is made and removes it as it goes, so that the
// program's main() need not.
void ZipViewTest::pumpHookLivesWithTheMainWindow() {
  // Holds at the start because the windows of the earlier tests were locals and have been
  // destroyed.
  QVERIFY(KVQtPumpHook::Current() == nullptr);
  {
    // The block ends the life of the windows, so that the last check sees the state after their
    // destruction.
    Windows w;
    QVERIFY(KVQtPumpHook::Current() != nullptr);
  }
  QVERIFY(KVQtPumpHook::Current() == nullptr);
}

void ZipViewTest::badArchivesListNothingAndStayUnchanged() {
  Member m;
  m.name = "victim.txt";
  m.data = std::string(9000, 'v');
  const std::string good = ZipBytes({m, m}, "comment");
  // The end record has 22 fixed bytes and is followed by the 7 bytes of "comment", so it starts 29
  // bytes before the end of the file.
  const size_t end = good.size() - 22 - 7;  // the end record
  struct BadCase { const char *file; std::string bytes; };
  std::string countTooLarge = good;
  // Bytes 8 to 11 of the end record hold the entry count twice, in two bytes each. All four set to
  // FF claim 65,535 entries where there are 2.
  countTooLarge[end + 8] = countTooLarge[end + 10] = char(0xFF);
  countTooLarge[end + 9] = countTooLarge[end + 11] = char(0xFF);
  std::string directoryOutside = good;
  // Byte 19 is the highest of the four little-endian bytes of the directory's offset; 7F there
  // puts the directory at 0x7F000000 or beyond, far past the end of this small file.
  directoryOutside[end + 19] = char(0x7F);
  // half.zip loses its whole directory end. noend.zip keeps 19 of its last 29 bytes, fewer than
  // the 22 an end record needs. zero.zip is an empty file.
  const BadCase kCases[] = {
      {"half.zip", good.substr(0, good.size() / 2)},
      {"noend.zip", good.substr(0, good.size() - 10)},
      {"zero.zip", std::string()},
      {"count.zip", countTooLarge},
      {"outside.zip", directoryOutside},
  };
  for (const BadCase &c : kCases)
    WriteFile(c.file, c.bytes);
  Windows w;
  for (const BadCase &c : kCases) {
    w.SelectArchive(c.file);
    QVERIFY2(w.Contents()->count() == 0, c.file);
    QVERIFY2(w.form.CurrentArray() == nullptr, c.file);
    QVERIFY(!w.form.IsBusy());
    w.Click("WriteDir");
    // Clicking Write Directory after a failed read must leave the file byte for byte as it was.
    QVERIFY2(ReadFile(c.file) == c.bytes, c.file);
  }
}

void ZipViewTest::fileThatDisappearedBeforeSelection() {
  Member m;
  m.name = "x.txt";
  m.data = "x";
  WriteFile("gone.zip", ZipBytes({m}, ""));
  WriteFile("stays.zip", ZipBytes({m}, "stays"));
  Windows w;
  w.SelectArchive("stays.zip");
  QCOMPARE(w.Contents()->count(), 1);
  // Removed after the windows were made, so the list still offers the name although the file is
  // gone.
  QVERIFY(QFile::remove("gone.zip"));
  w.SelectArchive("gone.zip");
  QCOMPARE(w.Contents()->count(), 0);
  QVERIFY(w.form.CurrentArray() == nullptr);
  w.Click("WriteDir");
  // Write Directory must not create the missing file anew.
  QVERIFY(!QFile::exists("gone.zip"));
  QCOMPARE(PythonView("stays.zip")["comment"].toString(), QString("stays"));

  // A folder that is gone lists nothing, and the program runs on.
  QDir().mkdir("vanished");
  QVERIFY(QDir::setCurrent("vanished"));
  // Removes the folder the process is standing in, so the second pair of windows starts with a
  // current folder that does not exist.
  QVERIFY(QDir(folder->path()).rmdir("vanished"));
  Windows inGone;
  QCOMPARE(inGone.Archives()->count(), 0);
  inGone.Click("WriteDir");
  // Goes back to a folder that exists before both pairs of windows are destroyed.
  QVERIFY(QDir::setCurrent(folder->path()));
}

void ZipViewTest::tooManyEntriesGiveNoArray() {
  // One more than fits. The limit of 16,376 entries plus the closing record makes 16,377 pointers,
  // 65,508 bytes at four bytes each, just under the 65,512 of the limit's rule; one entry more
  // would reach 65,512.
  std::vector<Member> members(zipview::kMaxDirEntries + 1);
  for (size_t i = 0; i < members.size(); ++i) {
    members[i].name = std::to_string(i);
    members[i].method = 0;
  }
  const std::string over = ZipBytes(members, "too many");
  WriteFile("over.zip", over);
  // Without its last member the same list sits exactly on the limit, so the two files test both
  // sides of the boundary.
  members.pop_back();
  WriteFile("limit.zip", ZipBytes(members, "just fits"));
  Windows w;
  w.SelectArchive("limit.zip");
  QCOMPARE(w.Contents()->count(), zipview::kMaxDirEntries);
  QCOMPARE(w.Text("ArchiveComment"), QString("just fits"));
  w.SelectArchive("over.zip");
  QCOMPARE(w.Contents()->count(), 0);
  QVERIFY(w.form.CurrentArray() == nullptr);
  // The failed read leaves the archive comment box alone, so it still shows the text of limit.zip.
  QCOMPARE(w.Text("ArchiveComment"), QString("just fits"));
  w.Click("WriteDir");
  QVERIFY(ReadFile("over.zip") == over);
}

void ZipViewTest::failedWriteReachesStandardError() {
  Member m;
  m.name = "kept.txt";
  m.data = std::string(4000, 'k');
  m.comment = "entry comment";
  const std::string bytes = ZipBytes({m}, "before");
  WriteFile("fails.zip", bytes);
  Windows w;
  w.SelectArchive("fails.zip");
  w.Type("ArchiveComment", "never written");
  // The archive's name now holds a folder: the directory cannot be written there.
  QVERIFY(QFile::rename("fails.zip", "moved.zip"));
  QVERIFY(QDir().mkdir("fails.zip"));
  QString text;
  {
    // Captures during the click only. Text() has already ended the capture when the block closes,
    // so messages of the checks below go to the real standard error.
    StderrCapture capture(folder->filePath("stderr.txt"));
    w.Click("WriteDir");
    text = capture.Text();
  }
  // Checks only that the status is negative; which code the library gives is left open.
  QVERIFY2(text.contains("zipview: the directory of fails.zip was not written: status -"),
           qPrintable(text));
  QVERIFY(!w.form.IsBusy());
  // A failed write keeps the array, so the edits are not lost.
  QVERIFY(w.form.CurrentArray() != nullptr);
  QCOMPARE(ReadFile("moved.zip"), bytes);
}

void ZipViewTest::commentsKeepTheirBytes() {
  // Bytes that are not UTF-8 (a CP437 comment) and a long comment over several lines:
  // showing them and writing again changes none.
  Member m;
  m.name = "bytes.txt";
  m.data = "data";
  // The length is given because the bytes are meant as raw data: 63 61 66 82 20 9C. A lone 82 is
  // no valid UTF-8, so the box shows this comment through the Latin-1 fallback.
  m.comment = std::string("caf\x82 \x9c", 6);
  std::string longComment;
  // Stops soon after 30,000 bytes, well within the 65,535 that the two-byte length of a ZIP
  // comment allows. Every seventh piece ends in CR LF, line breaks that a one-line edit box could
  // easily alter.
  for (int i = 0; longComment.size() < 30000; ++i)
    longComment += "line " + std::to_string(i) + (i % 7 == 6 ? "\r\n" : " ");
  WriteFile("bytes.zip", ZipBytes({m}, longComment));
  Windows w;
  w.SelectArchive("bytes.zip");
  w.SelectEntry(0);
  // Nothing was typed, so the write must put back the very bytes that were read.
  w.Click("WriteDir");
  const std::string after = ReadFile("bytes.zip");
  QVERIFY(after.find(longComment) != std::string::npos);
  QVERIFY(after.find(m.comment) != std::string::npos);
  const QJsonObject view = PythonView("bytes.zip");
  // PythonView gives one character per byte, so equal sizes mean that no byte was added, dropped
  // or re-encoded into two.
  QCOMPARE(view["comment"].toString().size(), qsizetype(longComment.size()));
  QCOMPARE(view["members"].toArray()[0].toArray()[1].toString(),
           QString::fromLatin1(m.comment.data(), 6));
}

// A name without the UTF-8 flag that is not UTF-8 is CP437 (0x82 is e acute), as the library
// decodes it for the file it extracts; a name that is UTF-8 shows as UTF-8.
void ZipViewTest::cp437NamesShowAsOnDisk() {
  Member cp437;
  // 82 is a UTF-8 continuation byte with no lead byte before it, so the name cannot pass as UTF-8
  // and is read as CP437.
  cp437.name = "caf\x82.txt";
  cp437.data = "coffee";
  Member utf8 = cp437;
  utf8.name = "na\xc3\xafve.txt";
  Member box = cp437;
  // The literal is split because a hexadecimal escape takes all the hex digits that follow:
  // "\x9c5" would be read as one escape. The bytes C9 CD BB and 9C are box-drawing characters and
  // the pound sign in CP437.
  box.name = "\xc9\xcd\xbb \x9c" "5.txt";
  WriteFile("names.zip", ZipBytes({cp437, utf8, box}, ""));
  Windows w;
  w.SelectArchive("names.zip");
  QCOMPARE(w.ContentNames(), QStringList({QString::fromUtf8("caf\xc3\xa9.txt"),
                                          QString::fromUtf8("na\xc3\xafve.txt"),
                                          QString::fromUtf8("\u2554\u2550\u2557 \u00a35.txt")}));
}

void ZipViewTest::commentEditKeepsModesAndBit11() {
  // Members made on Unix with their modes (by Python's zipfile); a UTF-8 comment typed for
  // the ASCII-named script. Written, the members keep their modes, and both headers of each
  // agree on the UTF-8 flag (unzip -t checks that).
  int code = -1;
  // create_system 3 marks the members as made on Unix, where the upper 16 bits of external_attr
  // hold the mode; 0o100000 is the regular-file bit, so run.sh carries 0o100755.
  Run("python3", {"-c",
                  "import zipfile\nz = zipfile.ZipFile('modes.zip', 'w')\n"
                  "for name, mode in (('run.sh', 0o755), ('secret.txt', 0o600)):\n"
                  "  i = zipfile.ZipInfo(name, (2026, 1, 2, 3, 4, 6))\n"
                  "  i.create_system = 3\n"
                  "  i.external_attr = (0o100000 | mode) << 16\n"
                  "  z.writestr(i, name * 10)\n"
                  "z.close()\n"},
      &code);
  QCOMPARE(code, 0);
  Windows w;
  w.SelectArchive("modes.zip");
  w.SelectEntry(0);
  // keyClicks types ASCII only: the u with umlaut comes as a key event of its own text.
  w.Type("Comment", "gr");
  QTest::sendKeyEvent(QTest::Click, w.Edit("Comment"), Qt::Key_Udiaeresis, QString::fromUtf8("\xC3\xBC"),
                      Qt::NoModifier);
  QTest::keyClicks(w.Edit("Comment"), "n");
  QCOMPARE(w.Text("Comment"), QString::fromUtf8("gr\xC3\xBCn"));
  w.Click("WriteDir");
  const QString tested = Run("unzip", {"-t", "modes.zip"}, &code);
  // The exit code and the word "mismatch" are checked separately, so a warning about differing
  // headers is caught even if unzip ends with 0.
  QVERIFY2(code == 0, qPrintable(tested));
  QVERIFY2(!tested.contains("mismatch"), qPrintable(tested));
  const QString listed = Run("unzip", {"-Z", "modes.zip"});
  // unzip -Z lists modes the way ls does: 0o755 reads -rwxr-xr-x and 0o600 reads -rw-------. "unx"
  // shows that the Unix mark survived too.
  QVERIFY2(listed.contains(QRegularExpression("-rwxr-xr-x.* unx .*run\\.sh")), qPrintable(listed));
  QVERIFY2(listed.contains(QRegularExpression("-rw-------.* unx .*secret\\.txt")), qPrintable(listed));
  const QString python = Run("python3", {"-c",
                                         "import zipfile\nfor i in zipfile.ZipFile('modes.zip').infolist():\n"
                                         "  print(i.filename, i.create_system, oct(i.external_attr >> 16), "
                                         "i.comment.decode('utf-8'))\n"});
  // The second line ends in a blank because print puts a separator before the empty comment of
  // secret.txt.
  QCOMPARE(python, QString::fromUtf8("run.sh 3 0o100755 gr\xC3\xBCn\nsecret.txt 3 0o100600 \n"));
}

void ZipViewTest::screenshots() {
  Member readme;
  readme.name = "readme.txt";
  readme.data = std::string(2000, 'r');
  readme.comment = "read me first";
  // 0x21 is 0x20 + 0x01, archive and read-only. `notes` and `menu` are copied from this record and
  // inherit it, as they do the comment.
  readme.dosAttributes = 0x21;
  Member picture;
  picture.name = "images/logo.bmp";
  picture.data = std::string(7000, 'p');
  picture.option = 1;
  picture.zlibLevel = 9;
  Member notes = readme;
  notes.name = "notes.txt";
  notes.method = 0;
  // A CP437 name (no UTF-8 flag) shows as the library names the file it extracts.
  Member menu = notes;
  menu.name = "caf\x82-menu.txt";
  WriteFile("project.zip", ZipBytes({readme, picture, notes, menu}, "Project files, March 1997"));
  WriteFile("backup.zip", ZipBytes({notes}, ""));
  Windows w;
  // An archive chosen and no entry yet: the field boxes still show what they are.
  w.SelectArchive("project.zip");
  w.Click("Button1");
  // Every control lies inside its window and clear of the others.
  for (QWidget *window : {static_cast<QWidget *>(&w.form), static_cast<QWidget *>(&w.about)}) {
    // Direct children only, because geometry() is relative to the parent: the parts inside a list
    // or memo are placed in other coordinates and would seem to overlap.
    const QList<QWidget *> controls = window->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (QWidget *c : controls) {
      if (!c->isVisible())
        continue;
      QVERIFY2(window->rect().contains(c->geometry()), qPrintable(c->objectName()));
      // A control narrower than its minimum size hint would cut off its text.
      QVERIFY2(c->width() >= c->minimumSizeHint().width(), qPrintable(c->objectName()));
      for (QWidget *other : controls)
        if (other != c && other->isVisible())
          QVERIFY2(!c->geometry().intersects(other->geometry()),
                   qPrintable(c->objectName() + " and " + other->objectName()));
    }
  }
  const QPixmap main = w.form.grab();
  const QPixmap about = w.about.grab();
  QVERIFY(!main.isNull() && !about.isNull());
  // Saved for the README when asked for (KV_SCREENSHOT_DIR=$PWD/docs/images).
  const QString pictures = qEnvironmentVariable("KV_SCREENSHOT_DIR");
  // Without the variable the test checks the layout and saves nothing. The named folder must
  // already exist, since save() does not create it and its failure fails the test.
  if (!pictures.isEmpty()) {
    QVERIFY(main.save(pictures + QStringLiteral("/zipview.png")));
    QVERIFY(about.save(pictures + QStringLiteral("/zipview-about.png")));
  }
}

// Supplies main() with a QApplication, which widgets need. The moc include after it is required
// because the Q_OBJECT class is defined in this source file instead of a header.
QTEST_MAIN(ZipViewTest)
#include "zipview_test.moc"
