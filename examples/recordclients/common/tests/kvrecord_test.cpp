// The shared module of the record programs, against the real library loaded from a fresh
// folder: binding by name, the directory array and its growth, the record procedures judged
// by Python's zipfile and unzip, the progress boxes, the About window and the busy rule.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <memory>
#include <vector>

#include "about_form.h"
#include "dir_entries.h"
#include "progress_box.h"
#include "progress_panel.h"
#include "pump_hook.h"
#include "record_form.h"
#include "record_library.h"
#include "record_test_folder.h"
#include "window_binding.h"

using namespace recordclients;
using recordtest::RecordTestFolder;

namespace {

// A zip of `count` deflated members m00.txt ... with comments c0 ..., dated 7 March 1997
// 09:05:00, and the archive comment "archive comment", made by Python's zipfile.
QString MakeArchive(const QString &name, int count, bool stored = false) {
  // The capital words are placeholders, and the script needs no other input. With count 2 the
  // members are m00.txt, holding "member 0 " 40 times, and m01.txt, holding "member 1 " 41 times,
  // so tests can work out sizes and contents from the index alone.
  QString script = QStringLiteral(
      "import zipfile\n"
      "with zipfile.ZipFile('NAME', 'w') as z:\n"
      "    for i in range(COUNT):\n"
      "        info = zipfile.ZipInfo('m%02d.txt' % i, (1997, 3, 7, 9, 5, 0))\n"
      "        info.compress_type = METHOD\n"
      "        info.comment = b'c%d' % i\n"
      "        z.writestr(info, (b'member %d ' % i) * (40 + i))\n"
      "    z.comment = b'archive comment'\n");
  // The replacements run one after another over the whole text, so a name containing COUNT or
  // METHOD would itself be rewritten, and a single quote would end the Python string. Method 8 is
  // deflate and 0 is stored.
  return script.replace("NAME", name)
      .replace("COUNT", QString::number(count))
      .replace("METHOD", stored ? "0" : "8");
}

bool Python(const RecordTestFolder &folder, const QString &script, QString *output = nullptr) {
  return folder.Python(script, output) == 0;
}

// A main window that exposes the common steps, to test the close rule.
class TestForm : public RecordForm {
 public:
  // The base gets the folder first, then LoadCommon loads the library from it. A failed load does
  // not throw; tests ask Loaded().
  explicit TestForm(const QString &folder) : RecordForm(folder) { LoadCommon(); }
  // The call is made here because a virtual call from the base destructor would no longer reach
  // this class's Unload.
  ~TestForm() override { UnloadOnce(); }
  // Read by the busy test: still 0 after a refused close, 1 after the close that goes through.
  int unloads = 0;

 protected:
  void Unload() override {
    ++unloads;
    RecordForm::Unload();
  }
};

}  // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for its
// namesake. In the tests that use both, the folder is declared before the form, so the form goes
// first and has unloaded the library by the time the folder restores the previous current folder
// and is deleted.
class KvRecordTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls this after each test function and each data row, also when a check failed and
  // the function returned early, so a library left loaded does not carry over into the next test.
  void cleanup() { FreeLibrary(); }

  void LoadsFromProgramFolderAndBindsOnFirstCall() {
    RecordTestFolder folder;
    QVERIFY(folder.Ok());
    // The path is relative, so which library gets loaded depends on the current folder at that
    // moment. That is why the form must move to its program folder before loading.
    QCOMPARE(QString::fromStdString(LibraryPath()), QStringLiteral("./libkvzip32.so"));
    QVERIFY(Python(folder, MakeArchive("a.zip", 2)));
    TestForm form(folder.Path());
    // The canonical path is compared because the temporary folder may be reached through a
    // symbolic link, while the current folder is reported resolved.
    QCOMPARE(QDir::currentPath(), QDir(folder.Path()).canonicalPath());
    QVERIFY(form.Loaded());
    QVERIFY(LibHandle() != nullptr);
    // Loading alone looks up no routine. The count rises once ReadZipDirectory below makes the
    // first calls.
    QCOMPARE(BoundRoutines(), 0);
    DirEntries entries;
    // Both start at -1 so that the expected values can come only from the call having written
    // them.
    int32_t count = -1, status = -1;
    ReadZipDirectory(entries, "a.zip", count, status);
    QCOMPARE(status, 0);
    QCOMPARE(count, 2);
    QVERIFY(BoundRoutines() > 0);
    QVERIFY(FreeZipDirectory(entries));
  }

  // Every record program's window installs the pump hook as it is made, before it loads the
  // library, and removes it as it goes, after it has freed the library.
  void PumpHookLivesWithTheWindow() {
    RecordTestFolder folder;
    QVERIFY(folder.Ok());
    QVERIFY(KVQtPumpHook::Current() == nullptr);
    {
      // The inner block ends the form's life before the checks that follow it, which look at what
      // its destructor left behind.
      TestForm form(folder.Path());
      QVERIFY(form.Loaded());
      QVERIFY(KVQtPumpHook::Current() != nullptr);
    }
    QVERIFY(LibHandle() == nullptr);
    QVERIFY(KVQtPumpHook::Current() == nullptr);
  }

  void MissingLibraryLeavesEveryOperationInert() {
    RecordTestFolder folder(false);
    QVERIFY(folder.Ok());
    // The archive is real and has three members, so the count of 0 below comes from the absent
    // library and not from a bad file.
    QVERIFY(Python(folder, MakeArchive("a.zip", 3)));
    TestForm form(folder.Path());
    QVERIFY(!form.Loaded());
    QVERIFY(LibHandle() == nullptr);

    DirEntries entries;
    int32_t count = -1, status = -1;
    ReadZipDirectory(entries, "a.zip", count, status);
    QCOMPARE(count, 0);
    QCOMPARE(status, 0);
    QCOMPARE(entries.UpperBound(), 0);
    QVERIFY(entries.Closing().ArchiveHandle() == nullptr);
    // Without the library these calls return 0, the same value as success. A caller cannot tell
    // the two apart by the result, which is why the test also looks for new.zip on disk.
    QCOMPARE(WriteZipDirectory(entries), 0);
    QCOMPARE(ExtractMarked(entries, 0, nullptr, nullptr, nullptr), 0);
    QCOMPARE(DeleteMarked(entries, nullptr, nullptr, nullptr), 0);
    QCOMPARE(kvlib::KVCreateVB("new.zip", "*.zip", 0, nullptr, nullptr, nullptr), 0);
    QVERIFY(!folder.Exists("new.zip"));
    QVERIFY(FreeZipDirectory(entries));
    QCOMPARE(BoundRoutines(), 0);
  }

  // The array starts at ten elements, grows by ten before an entry would not fit, and ends
  // with one element more than there are entries.
  void GrowsInStepsOfTen_data() {
    QTest::addColumn<int>("members");
    QTest::addColumn<QList<int>>("bounds");
    // Each list holds the upper bounds in the order they are set. The first is 9, for ten
    // elements, and the last equals the number of entries, since the closing record sits after
    // them at that index.
    QTest::newRow("empty") << 0 << QList<int>{9, 0};
    QTest::newRow("ten") << 10 << QList<int>{9, 10};
    // Entries 0 to 9 fill the first ten elements. The eleventh needs index 10, so the bound goes
    // to 19, and the final cut to 11 leaves eleven entries and the closing record.
    QTest::newRow("eleven") << 11 << QList<int>{9, 19, 11};
    QTest::newRow("twenty-five") << 25 << QList<int>{9, 19, 29, 25};
  }
  void GrowsInStepsOfTen() {
    QFETCH(int, members);
    QFETCH(QList<int>, bounds);
    RecordTestFolder folder;
    QVERIFY(folder.Ok());
    QVERIFY(Python(folder, MakeArchive("a.zip", members)));
    TestForm form(folder.Path());
    DirEntries entries;
    QList<int> seen;
    // The observer has to be in place before the read, because the first bound, 9, is set during
    // it.
    entries.SetRedimObserver([&](int32_t upper) { seen << upper; });
    int32_t count = -1, status = -1;
    ReadZipDirectory(entries, "a.zip", count, status);
    QCOMPARE(seen, bounds);
    QCOMPARE(count, members);
    QCOMPARE(entries.UpperBound(), members);
    for (int i = 0; i < members; ++i)
      QCOMPARE(QString::fromStdString(entries[i].Name), QString::asprintf("m%02d.txt", i));
    // The record after the last entry describes the archive itself: Size -1 marks the end of the
    // entries, Name and Comment are the archive's own, and it holds the handle that later calls
    // work through.
    const DirEntry &closing = entries.Closing();
    QCOMPARE(closing.Size, -1);
    QCOMPARE(closing.Name, std::string("a.zip"));
    QCOMPARE(closing.Comment, std::string("archive comment"));
    QVERIFY(closing.ArchiveHandle() != nullptr);
    QVERIFY(FreeZipDirectory(entries));
    // Freeing leaves one blank element, not an empty array. Its Size is 0 and no longer the -1 end
    // mark.
    QCOMPARE(entries.UpperBound(), 0);
    QVERIFY(entries.Closing().ArchiveHandle() == nullptr);
    QCOMPARE(entries.Closing().Size, 0);
  }

  void RecordsCarryTheStoredFields() {
    RecordTestFolder folder;
    QVERIFY(folder.Ok());
    QVERIFY(Python(folder, MakeArchive("d.zip", 2)));
    QVERIFY(Python(folder, MakeArchive("s.zip", 1, true)));
    QString crc;
    QVERIFY(
        Python(folder, "import zipfile; print(zipfile.ZipFile('d.zip').infolist()[1].CRC)", &crc));
    TestForm form(folder.Path());
    DirEntries entries;
    int32_t count = 0, status = 0;
    ReadZipDirectory(entries, "d.zip", count, status);
    QCOMPARE(count, 2);
    const DirEntry &e = entries[1];
    QCOMPARE(e.Comment, std::string("c1"));
    // Member 1 is the nine bytes "member 1 " written 41 times, 369 bytes in all.
    QCOMPARE(e.Size, 9 * 41);
    // The record holds the CRC with its bits inverted compared with the one zipfile reports, so
    // code that compares the two must complement one of them.
    QCOMPARE(e.Crc, ~static_cast<uint32_t>(crc.trimmed().toULongLong()));
    // Entries come out of a read already marked. A caller that wants to extract or delete just
    // some of them has to clear the other marks first.
    QCOMPARE(e.Mark, int16_t(1));
    QCOMPARE(e.Year, int16_t(1997));
    QCOMPARE(e.Month, int16_t(3));
    QCOMPARE(e.Day, int16_t(7));
    QCOMPARE(e.Hour, int16_t(9));
    QCOMPARE(e.Minute, int16_t(5));
    QCOMPARE(e.Second, int16_t(0));
    // A deflated member gives 1 here, and the stored one in s.zip gives 0.
    QCOMPARE(e.Level, uint8_t(1));
    QVERIFY(e.CompressedSize > 0 && e.CompressedSize < e.Size);
    QVERIFY(FreeZipDirectory(entries));
    // The same array can take another archive once the first has been freed.
    ReadZipDirectory(entries, "s.zip", count, status);
    QCOMPARE(count, 1);
    QCOMPARE(entries[0].Level, uint8_t(0));
    QVERIFY(FreeZipDirectory(entries));
  }

  // A stored member of 2 GiB + 1 MiB (a Zip64 member) and a small one after it: the 32-bit
  // fields of a record give 2147483647 where the member's value is larger, and the true value
  // where it fits. A directory written from the records (a comment changed) still gives both
  // members their true values, as zipfile and unzip find them.
  void RecordsOfAMemberPastTwoGiBGiveTheLimit() {
    RecordTestFolder folder;
    QVERIFY(folder.Ok());
    // The 2049 pieces of 1 MiB make 2148532224 bytes, 1 MiB more than 2 GiB, without holding them
    // in memory at once. The size is not known when the member is opened, so force_zip64 is
    // needed: zipfile raises an error when a member opened without it passes 2 GiB.
    QVERIFY(Python(folder, QStringLiteral(
        "import zipfile\n"
        "with zipfile.ZipFile('big.zip', 'w') as z:\n"
        "    info = zipfile.ZipInfo('lead.raw', (1997, 3, 7, 9, 5, 0))\n"
        "    with z.open(info, 'w', force_zip64=True) as f:\n"
        "        for i in range(2049): f.write(bytes(1 << 20))\n"
        "    z.writestr(zipfile.ZipInfo('after.txt', (1997, 3, 7, 9, 5, 0)), b'hello\\n')\n")));
    TestForm form(folder.Path());
    DirEntries entries;
    int32_t count = 0, status = 0;
    ReadZipDirectory(entries, "big.zip", count, status);
    QCOMPARE(status, 0);
    QCOMPARE(count, 2);
    const DirEntry &lead = entries[0];
    QCOMPARE(lead.Name, std::string("lead.raw"));
    // 2148532224 does not fit a signed 32-bit field. It is held at 2147483647 and does not wrap to
    // a negative number, which matters because Size -1 means the end of the entries.
    QCOMPARE(lead.Size, INT32_MAX);
    QCOMPARE(lead.CompressedSize, intptr_t{INT32_MAX});
    QCOMPARE(lead.CompressedPosition, 0);
    QCOMPARE(lead.Level, uint8_t(0));
    const DirEntry &after = entries[1];
    QCOMPARE(after.Name, std::string("after.txt"));
    QCOMPARE(after.Size, 6);
    QCOMPARE(after.CompressedSize, intptr_t{6});
    // This member is small, but it starts beyond 2 GiB, so its position is limited while its sizes
    // stay exact. Each field is limited on its own.
    QCOMPARE(after.CompressedPosition, INT32_MAX);
    QCOMPARE(after.Year, int16_t(1997));

    // The records now hold limited values for both members. Writing them back must change the
    // comment without putting 2147483647 into the archive's directory.
    entries[1].Comment = "the one after";
    QCOMPARE(WriteZipDirectory(entries), 0);
    QVERIFY(FreeZipDirectory(entries));
    QString judged;
    QVERIFY(Python(folder, QStringLiteral(
        "import zipfile\n"
        "for i in zipfile.ZipFile('big.zip').infolist():\n"
        "    print(i.filename, i.header_offset, i.compress_size, i.file_size, i.comment.decode())\n"),
        &judged));
    // The second offset is the first member's 2148532224 bytes plus 58 for its local header: 30
    // fixed bytes, 8 for the name and 20 for the Zip64 extra field. The space that ends the first
    // line is print's separator before an empty comment.
    QCOMPARE(judged, QStringLiteral("lead.raw 0 2148532224 2148532224 \n"
                                    "after.txt 2148532282 6 6 the one after\n"));
    QString tested;
    QVERIFY2(folder.UnzipTest("big.zip", &tested), qPrintable(tested));
  }

  // Not a ZIP file, a truncated one, a missing one: the array is the closing record alone and
  // it holds the archive, which FreeZipDirectory deletes.
  void UnreadableArchiveLeavesTheClosingRecord_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("not zip") << "text";
    QTest::newRow("truncated") << "truncated";
    QTest::newRow("missing") << "missing";
  }
  void UnreadableArchiveLeavesTheClosingRecord() {
    QFETCH(QString, kind);
    RecordTestFolder folder;
    QVERIFY(folder.Ok());
    // The "missing" row matches neither branch, so x.zip is never created.
    if (kind == "text") QVERIFY(folder.Write("x.zip", recordtest::Content(1, 3000)));
    if (kind == "truncated") {
      QVERIFY(Python(folder, MakeArchive("full.zip", 4)));
      QByteArray bytes = folder.Read("full.zip");
      // The end record takes 22 bytes plus 15 for the archive comment, 37 together. Cutting 30
      // leaves 7 of them, so the members are intact but no complete end record can be found.
      QVERIFY(folder.Write("x.zip", bytes.left(bytes.size() - 30)));
    }
    TestForm form(folder.Path());
    DirEntries entries;
    // Here status starts at 0, so a negative value has to come from the read.
    int32_t count = -1, status = 0;
    ReadZipDirectory(entries, "x.zip", count, status);
    QVERIFY(status < 0);
    QCOMPARE(count, 0);
    QCOMPARE(entries.UpperBound(), 0);
    QCOMPARE(entries.Closing().Size, -1);
    // A failed read still leaves a handle in the closing record, so callers must free the array
    // whatever the status says.
    QVERIFY(entries.Closing().ArchiveHandle() != nullptr);
    QVERIFY(FreeZipDirectory(entries));
  }

  void WritesCommentsAndKeepsMembers() {
    RecordTestFolder folder;
    QVERIFY(folder.Ok());
    QVERIFY(Python(folder, MakeArchive("a.zip", 3)));
    TestForm form(folder.Path());
    DirEntries entries;
    int32_t count = 0, status = 0;
    ReadZipDirectory(entries, "a.zip", count, status);
    QCOMPARE(count, 3);
    // A member's comment is changed in its own record, the archive's comment in the closing
    // record, and one WriteZipDirectory call stores both.
    entries[1].Comment = "new member comment";
    entries.Closing().Comment = "new archive comment";
    QCOMPARE(WriteZipDirectory(entries), 0);
    // The array and the archive stay for further edits.
    QCOMPARE(entries.UpperBound(), 3);
    QVERIFY(FreeZipDirectory(entries));
    QString out;
    // The assert makes Python exit with an error if the data of a member changed, which fails this
    // check before the comments are compared.
    QVERIFY(Python(folder,
                   "import zipfile\n"
                   "z = zipfile.ZipFile('a.zip')\n"
                   "print(z.comment.decode())\n"
                   "for i, info in enumerate(z.infolist()):\n"
                   "    assert z.read(info) == (b'member %d ' % i) * (40 + i)\n"
                   "    print(info.filename, info.comment.decode())\n",
                   &out));
    QCOMPARE(out.split('\n', Qt::SkipEmptyParts),
             QStringList({"new archive comment", "m00.txt c0", "m01.txt new member comment",
                          "m02.txt c2"}));
    QVERIFY(folder.UnzipTest("a.zip"));
  }

  void ExtractsAndDeletesOnlyTheMarked() {
    RecordTestFolder folder;
    QVERIFY(folder.Ok());
    QVERIFY(Python(folder, MakeArchive("a.zip", 5)));
    TestForm form(folder.Path());
    DirEntries entries;
    int32_t count = 0, status = 0;
    ReadZipDirectory(entries, "a.zip", count, status);
    QCOMPARE(count, 5);
    // The read marked all five, so each mark is set outright: 1 for members 1 and 3, 0 for the
    // rest.
    for (int i = 0; i < count; ++i) entries[i].Mark = (i == 1 || i == 3) ? 1 : 0;
    // The files land in the current folder, which is the test folder since the form was made.
    QCOMPARE(ExtractMarked(entries, 0, nullptr, nullptr, nullptr), 0);
    for (int i = 0; i < count; ++i) {
      const QString name = QString::asprintf("m%02d.txt", i);
      QCOMPARE(folder.Exists(name), i == 1 || i == 3);
      if (i == 1 || i == 3)
        QCOMPARE(folder.Read(name),
                 QByteArray("member ").append(QByteArray::number(i)).append(' ').repeated(40 + i));
    }
    // The marks still stand after extracting, so the same two members are now deleted from the
    // archive.
    QCOMPARE(DeleteMarked(entries, nullptr, nullptr, nullptr), 0);
    QVERIFY(FreeZipDirectory(entries));
    QString names;
    // The -Z1 option makes unzip print bare member names, one on each line.
    QCOMPARE(recordtest::Run("unzip", {"-Z1", "a.zip"}, folder.Path(), &names), 0);
    QCOMPARE(names.split('\n', Qt::SkipEmptyParts), QStringList({"m00.txt", "m02.txt", "m04.txt"}));
    QVERIFY(folder.UnzipTest("a.zip"));
  }

  void ProgressBoxSetsThePanelFromTheLeadingNumber() {
    struct Case {
      const char *text;
      double percent;
    };
    // Leading blanks are skipped and reading stops at the first character that is not part of the
    // number. "x9" follows 63, so it also shows that text without a leading number sets the panel
    // back to 0 and does not keep the last value.
    constexpr Case kCases[] = {{"42", 42}, {"7abc", 7}, {"  63", 63},
                               {"x9", 0},  {"", 0},     {"100", 100}};
    QLineEdit box;
    KVQtProgressPanel panel;
    ProgressBox progress(&box, &panel);
    QVERIFY(box.isHidden());
    QVERIFY(!box.isEnabled());
    for (const Case &c : kCases) {
      // The text goes in through the window handle, the same kind of handle that the programs pass
      // to the library for its progress reports.
      PlatWindowSetText(progress.Window(), c.text);
      QCOMPARE(box.text(), QString::fromUtf8(c.text));
      QCOMPARE(panel.Percent(), c.percent);
    }
  }

  void AboutJoinsPiecesAndOkClosesIt() {
    QWidget parent;
    bool checked = false;
    // ShowPieces does not return until the dialog closes, so the checks are queued beforehand and
    // run inside the dialog's own event loop.
    QTimer::singleShot(0, [&] {
      auto *about = qobject_cast<AboutForm *>(QApplication::activeModalWidget());
      QVERIFY(about);
      QCOMPARE(about->windowTitle(), QStringLiteral("About"));
      // The pieces are joined with nothing between them, so each has to carry its own spaces.
      QCOMPARE(about->Text1(), QStringLiteral("One.  Two and three."));
      QVERIFY(about->findChild<QLabel *>("Label2")->text() == "Korvane 2.0");
      QVERIFY(about->findChild<QLabel *>("Label1")->text() == "Visual Basic Example");
      QVERIFY(about->OkButton()->isDefault());
      // The text box must not take the focus from the button. The second half of the check lets it
      // pass where the window system gives focus to neither widget.
      about->TextBox()->setFocus();
      QVERIFY(about->OkButton()->hasFocus() || !about->TextBox()->hasFocus());
      // Closing the dialog is what lets ShowPieces return.
      QTest::keyClick(about, Qt::Key_Escape);
      checked = true;
    });
    AboutForm::ShowPieces(&parent, {"One.", "  Two", " and three."});
    QVERIFY(checked);
    QVERIFY(!QApplication::activeModalWidget());
  }

  // Inside a long call (the library pumps through the hook) nothing may free what the call
  // uses: the library, an archive, or the window that would unload them.
  void BusyCallRefusesFreeingAndClosing() {
    RecordTestFolder folder;
    QVERIFY(folder.Ok());
    QVERIFY(folder.Write("input1.dat", recordtest::Content(3, 300000)));
    QVERIFY(Python(folder, MakeArchive("a.zip", 2)));
    auto form = folder.Start<TestForm>();
    DirEntries entries;
    int32_t count = 0, status = 0;
    ReadZipDirectory(entries, "a.zip", count, status);
    // Kept to show later that a refused free leaves the very same handle in the array.
    KVArchive *archive = entries.Closing().ArchiveHandle();
    QVERIFY(archive != nullptr);

    QLineEdit nameBox;
    KVQtWindowBinding name(&nameBox);
    int inside = 0;
    // The library writes the current file's name to this window during the call, so the function
    // runs while the library is still at work.
    connect(&name, &KVQtWindowBinding::Changed, [&] {
      ++inside;
      QVERIFY(Busy());
      QVERIFY(!FreeLibrary());
      QVERIFY(!FreeZipDirectory(entries));
      QCOMPARE(entries.Closing().ArchiveHandle(), archive);
      // close() returns false when the window refuses the close event.
      QVERIFY(!form->close());
      int32_t c = 0, s = 0;
      ReadZipDirectory(entries, "a.zip", c, s);  // refused: the array stays
      QCOMPARE(entries.UpperBound(), 2);
    });
    // The pattern matches input1.dat alone, so the name is reported once. The count of 1 also
    // proves that the checks inside the call really ran.
    QCOMPARE(kvlib::KVCreateVB("out.zip", "input*.dat", 0, name.Window(), nullptr, nullptr), 0);
    QCOMPARE(inside, 1);
    QVERIFY(!Busy());
    QVERIFY(form->isVisible());
    QCOMPARE(form->unloads, 0);
    // The archive is freed while the library is still loaded, because closing the form unloads it.
    QVERIFY(FreeZipDirectory(entries));
    QVERIFY(form->close());
    QCOMPARE(form->unloads, 1);
    QVERIFY(!LibraryLoaded());
    // The refused calls must not have disturbed the archive being written.
    QVERIFY(folder.UnzipTest("out.zip"));
  }
};

// Supplies a main function with a QApplication, which the widgets need. The generated moc code is
// included after it because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(KvRecordTest)
#include "kvrecord_test.moc"
