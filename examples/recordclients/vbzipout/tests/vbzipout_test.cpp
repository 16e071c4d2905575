// vbzipout driven headless: the program started in a fresh folder (its copy, the library's
// copy and archives made by Python's zipfile), real clicks, and unzip and zipfile as judges.
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "about_form.h"
#include "file_list.h"
#include "form1.h"
#include "progress_panel.h"
#include "record_test_folder.h"
#include "screenshot.h"

using recordtest::RecordTestFolder;
using recordtest::ZipNames;

namespace {

// Two members lie in folders, one and two levels deep, so stored paths are tested too. The order
// matters: lines of List1, records and marks are all compared by position.
const QStringList kFive = {"one.txt", "sub/two.txt", "three.dat", "sub/deep/four.txt", "five.bin"};

// A Python script that writes archive `name` with deflated members of `size` bytes each.
QString MakeZip(const QString &name, const QStringList &members, int size = 20000) {
  // Each member's data is its name and a space, repeated and then cut to length: "one.txt " has 8
  // bytes, so 20000 repeats give 160000 bytes, of which the first 20000 are kept. The names go
  // into quoted Python text as they are, so they must not contain a single quote or a backslash.
  QString script = "import zipfile\nz = zipfile.ZipFile('" + name + "', 'w', zipfile.ZIP_DEFLATED)\n";
  for (const QString &member : members)
    script += "z.writestr('" + member + "', (b'" + member + " ' * " + QString::number(size) +
              ")[:" + QString::number(size) + "])\n";
  return script + "z.close()\n";
}

QStringList Items(const QListWidget *list) {
  QStringList items;
  for (int row = 0; row < list->count(); ++row) items << list->item(row)->text();
  return items;
}

void ClickItem(QListWidget *list, const QString &text, Qt::KeyboardModifiers modifiers = {}) {
  const QList<QListWidgetItem *> found = list->findItems(text, Qt::MatchExactly);
  // This returns from the helper only, so after a failure the calling test goes on without the
  // click.
  QVERIFY2(found.size() == 1, qPrintable(text));
  // A line out of view has no place that a click could hit, so it is scrolled in before its
  // rectangle is taken. That rectangle is in viewport coordinates, which is why the click goes to
  // the viewport and not to the list.
  list->scrollToItem(found.first());
  QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers,
                    list->visualItemRect(found.first()).center());
}

// True when file `name` of the folder holds exactly member `name` of `archive`.
bool SameAsMember(const RecordTestFolder &folder, const QString &archive, const QString &name) {
  // Python exits with a nonzero code on a failed assert and also when the file or the member does
  // not exist, so these cases all come back as false.
  return folder.Python("import zipfile\nz = zipfile.ZipFile('" + archive + "')\n"
                       "assert z.read('" + name + "') == open('" + name + "', 'rb').read()\n") == 0;
}

QList<int16_t> Marks(vbzipout::Form1 &form) {
  QList<int16_t> marks;
  recordclients::DirEntries &entries = form.Entries();
  // The record at the upper bound is the closing one and is left out: five entries give an upper
  // bound of 5 and marks for records 0 to 4.
  for (int32_t i = 0; i < entries.UpperBound(); ++i) marks << entries[i].Mark;
  return marks;
}

}  // namespace

class VbZipOutTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs this after each test function and each data row, also after a failure. The form
  // goes first, since it may still hold an archive and the library from the folder.
  void cleanup() {
    form.reset();
    folder.reset();
  }

  void StartShowsEveryControlWithItsText() {
    Open();
    QCOMPARE(form->windowTitle(), QStringLiteral("vbzipout"));
    QCOMPARE(form->size(), QSize(250, 319));
    QCOMPARE(form->ExtractButton()->text(), QStringLiteral("Extract"));
    QCOMPARE(form->DeleteButton()->text(), QStringLiteral("Delete"));
    QCOMPARE(form->AboutButton()->text(), QStringLiteral("About"));
    QCOMPARE(form->ExitButton()->text(), QStringLiteral("Exit"));
    QCOMPARE(form->ExitButton()->objectName(), QStringLiteral("Command1"));
    QCOMPARE(form->JobProgress()->text(), QStringLiteral("Job Progress -I'm invisible, dude"));
    QVERIFY(!form->JobProgress()->isVisible());
    QCOMPARE(form->Panel()->Caption(), QStringLiteral("SSPanel1"));
    QVERIFY(form->Panel()->ShowPercent());
    QCOMPARE(form->List1()->selectionMode(), QAbstractItemView::ExtendedSelection);
    // The program and the library lie in the same folder, so a single line shows that the *.zip
    // mask is applied.
    QCOMPARE(Items(form->File1()), QStringList({"five.zip"}));
    // Before a pick there are no records and no archive object, the state in which Extract and
    // Delete return at once.
    QCOMPARE(form->Entries().UpperBound(), 0);
    QCOMPARE(form->Entries().Closing().CompressedSize, intptr_t{0});

    QString shown;
    // The timer is set before the click because the click returns only when the modal About window
    // has closed.
    QTimer::singleShot(0, [&] {
      auto *about = qobject_cast<recordclients::AboutForm *>(QApplication::activeModalWidget());
      QVERIFY(about);
      shown = about->Text1();
      QTest::keyClick(about, Qt::Key_Return);
    });
    QTest::mouseClick(form->AboutButton(), Qt::LeftButton);
    QCOMPARE(shown, vbzipout::AboutPieces().join(QString()));
  }

  void MissingLibraryShowsItsNoticeInThePanel() {
    // This case sets up its own folder because Open would put the library into it.
    folder = std::make_unique<RecordTestFolder>(false);
    QVERIFY(folder->Ok());
    QVERIFY(folder->Python(MakeZip("five.zip", kFive)) == 0);
    const QByteArray before = folder->Read("five.zip");
    Start();
    QVERIFY(!form->Loaded());
    QCOMPARE(form->Panel()->Caption(), QStringLiteral("***Error loading ./libkvzip32.so***"));
    QVERIFY(!form->Panel()->ShowPercent());
    // ShownText is what the panel displays, so this checks that the notice is not hidden behind a
    // percentage.
    QCOMPARE(form->Panel()->ShownText(), QStringLiteral("***Error loading ./libkvzip32.so***"));
    ClickItem(form->File1(), "five.zip");
    QCOMPARE(form->List1()->count(), 0);
    QTest::mouseClick(form->ExtractButton(), Qt::LeftButton);
    QTest::mouseClick(form->DeleteButton(), Qt::LeftButton);
    QCOMPARE(folder->Read("five.zip"), before);
    QVERIFY(form->isVisible());
  }

  void ExtractsExactlyTheTwoSelectedEntries() {
    Open();
    ClickItem(form->File1(), "five.zip");
    QCOMPARE(Items(form->List1()), kFive);
    ClickItem(form->List1(), "sub/two.txt");
    // Control adds the line to the selection; a plain click would replace it and leave only the
    // last line marked.
    ClickItem(form->List1(), "sub/deep/four.txt", Qt::ControlModifier);

    QList<bool> extractEnabled, deleteEnabled;
    QList<double> percents;
    // The box changes while the library call runs, so the handler records the progress and the
    // state of both buttons from inside the extraction.
    connect(form->JobProgress(), &QLineEdit::textChanged, [&](const QString &text) {
      percents << KVQtProgressPanel::ValueOfText(text);
      extractEnabled << form->ExtractButton()->isEnabled();
      deleteEnabled << form->DeleteButton()->isEnabled();
    });
    QSignalSpy marked(form.get(), &vbzipout::Form1::Marked);
    QTest::mouseClick(form->ExtractButton(), Qt::LeftButton);

    QCOMPARE(marked.count(), 1);
    QCOMPARE(Marks(*form), QList<int16_t>({0, 1, 0, 1, 0}));
    QVERIFY(SameAsMember(*folder, "five.zip", "sub/two.txt"));
    QVERIFY(SameAsMember(*folder, "five.zip", "sub/deep/four.txt"));
    for (const char *absent : {"one.txt", "three.dat", "five.bin"}) QVERIFY(!folder->Exists(absent));
    // An empty list would let the two contains checks below pass without a single sample.
    QVERIFY(!percents.isEmpty());
    QVERIFY(!extractEnabled.contains(true));
    // Delete stays enabled during an extraction; it is the working flag that makes a click on it
    // do nothing.
    QVERIFY(!deleteEnabled.contains(false));
    QVERIFY(form->ExtractButton()->isEnabled());
    QCOMPARE(form->Panel()->Percent(), percents.last());
    QCOMPARE(percents.last(), 100.0);
    QCOMPARE(Items(form->List1()), kFive);  // extraction leaves the archive as it was
    QVERIFY(kvqttest::SaveScreenshot(form.get(), "vbzipout.png"));
  }

  void DeletesTheTwoSelectedEntriesAndListsTheRest() {
    Open();
    ClickItem(form->File1(), "five.zip");
    ClickItem(form->List1(), "one.txt");
    ClickItem(form->List1(), "five.bin", Qt::ControlModifier);
    QTest::mouseClick(form->DeleteButton(), Qt::LeftButton);

    // The first and the last member go, so the records that stay move up and the list has to be
    // read again to match them.
    const QStringList rest = {"sub/two.txt", "three.dat", "sub/deep/four.txt"};
    QCOMPARE(Items(form->List1()), rest);
    QCOMPARE(form->Entries().UpperBound(), 3);
    // The pick after the deletion has opened the archive anew, so an object is held again.
    QVERIFY(form->Entries().Closing().CompressedSize != 0);
    QVERIFY(folder->UnzipTest("five.zip"));
    QCOMPARE(ZipNames(*folder, "five.zip"), rest);
    QVERIFY(form->DeleteButton()->isEnabled());
    // The rebuilt list carries no selection over, so another Delete would not remove whatever
    // moved into the old places.
    QCOMPARE(form->List1()->selectedItems().size(), 0);
  }

  // The members' modes come through the records: extracted files get them (the script its
  // execute bits, the private file stays private) and the members that Delete keeps still
  // carry them.
  void ModesSurviveExtractAndDelete() {
    folder = std::make_unique<RecordTestFolder>();
    QVERIFY(folder->Ok());
    // A ZIP entry written on Unix (system 3) keeps the file mode in the upper 16 bits of its
    // external attributes. For run.sh that is 0o100000, a regular file, combined with 0o755, which
    // gives 0o100755 shifted left by 16.
    QVERIFY(folder->Python("import zipfile\nz = zipfile.ZipFile('modes.zip', 'w', zipfile.ZIP_DEFLATED)\n"
                           "for name, mode in (('run.sh', 0o755), ('secret.txt', 0o600), ('plain.txt', 0o644)):\n"
                           "  i = zipfile.ZipInfo(name, (2026, 1, 2, 3, 4, 6))\n"
                           "  i.create_system = 3\n"
                           "  i.external_attr = (0o100000 | mode) << 16\n"
                           "  z.writestr(i, name * 100)\n"
                           "z.close()\n") == 0);
    // A fixed mask makes the result independent of the user's own: 022 leaves 0755 and 0600
    // untouched, while 077 could cut 0755 down to 0700. The mask belongs to the whole process, so
    // the old one is put back after the extraction.
    const mode_t oldMask = umask(022);
    Start();
    ClickItem(form->File1(), "modes.zip");
    ClickItem(form->List1(), "run.sh");
    ClickItem(form->List1(), "secret.txt", Qt::ControlModifier);
    QTest::mouseClick(form->ExtractButton(), Qt::LeftButton);
    umask(oldMask);
    struct stat facts {};
    QCOMPARE(stat(qPrintable(folder->Path() + "/run.sh"), &facts), 0);
    // 07777 strips the file type and keeps the permission bits along with the set-id and sticky
    // bits.
    QCOMPARE(facts.st_mode & 07777, mode_t{0755});
    QCOMPARE(stat(qPrintable(folder->Path() + "/secret.txt"), &facts), 0);
    QCOMPARE(facts.st_mode & 07777, mode_t{0600});

    // The two extracted lines are still selected; this click without Control replaces them, so
    // only plain.txt is deleted.
    ClickItem(form->List1(), "plain.txt");
    QTest::mouseClick(form->DeleteButton(), Qt::LeftButton);
    QCOMPARE(Items(form->List1()), QStringList({"run.sh", "secret.txt"}));
    QVERIFY(folder->UnzipTest("modes.zip"));
    QString output;
    QCOMPARE(folder->Python("import zipfile\nfor i in zipfile.ZipFile('modes.zip').infolist():\n"
                            "  print(i.filename, i.create_system, oct(i.external_attr >> 16))\n",
                            &output),
             0);
    QCOMPARE(output, QStringLiteral("run.sh 3 0o100755\nsecret.txt 3 0o100600\n"));
  }

  // With no line selected both operations still run, with every record unmarked.
  void NothingSelectedChangesNothing() {
    Open();
    ClickItem(form->File1(), "five.zip");
    QSignalSpy marked(form.get(), &vbzipout::Form1::Marked);
    QTest::mouseClick(form->ExtractButton(), Qt::LeftButton);
    QCOMPARE(marked.count(), 1);
    QCOMPARE(Marks(*form), QList<int16_t>({0, 0, 0, 0, 0}));
    // The whole folder is compared, so any extracted file or new subfolder would show up here.
    QCOMPARE(QDir(folder->Path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
             QStringList({"five.zip", "libkvzip32.so", "vbzipout"}));
    QTest::mouseClick(form->DeleteButton(), Qt::LeftButton);
    QCOMPARE(marked.count(), 2);
    QCOMPARE(Items(form->List1()), kFive);
    QCOMPARE(ZipNames(*folder, "five.zip"), kFive);
    QVERIFY(folder->UnzipTest("five.zip"));
  }

  // Picking the same file again frees the first archive object and reads a new one.
  void PickingAgainReadsAgainAndButtonsWaitForAPick() {
    Open();
    QTest::mouseClick(form->ExtractButton(), Qt::LeftButton);  // no archive: nothing runs
    QTest::mouseClick(form->DeleteButton(), Qt::LeftButton);
    QCOMPARE(ZipNames(*folder, "five.zip"), kFive);
    ClickItem(form->File1(), "five.zip");
    QVERIFY(form->Entries().Closing().CompressedSize != 0);
    // The second pick takes the branch of PickFile that frees a held archive. Five lines and not
    // ten show that List1 is cleared before it is filled.
    ClickItem(form->File1(), "five.zip");
    QCOMPARE(Items(form->List1()), kFive);
    QCOMPARE(form->Entries().UpperBound(), 5);
  }

  // Inside a long extraction the library pumps events: a close, a pick of another archive
  // and a Delete arrive then. The archive under the call stays alive, no second operation
  // starts, and the pick and the close are carried out once the call has returned.
  void CloseAndPickDuringAnExtractionWaitForTheCall() {
    folder = std::make_unique<RecordTestFolder>();
    QVERIFY(folder->Ok());
    // Three million bytes per member give the extraction time to deliver events. small.txt is
    // never selected, so its absence later shows that only the marked entry was extracted.
    QVERIFY(folder->Python(MakeZip("big.zip", {"big.dat", "small.txt"}, 3000000)) == 0);
    QVERIFY(folder->Python(MakeZip("other.zip", {"o1.txt", "o2.txt"})) == 0);
    Start();
    ClickItem(form->File1(), "big.zip");
    ClickItem(form->List1(), "big.dat");
    const intptr_t archive = form->Entries().Closing().CompressedSize;

    bool closed = true, archiveKept = false;
    QSignalSpy marked(form.get(), &vbzipout::Form1::Marked);
    QTimer::singleShot(0, form.get(), [&] {
      // The pick only sets pickPending, because working is true. The click on Delete reaches its
      // handler, which returns at once.
      ClickItem(form->File1(), "other.zip");
      QTest::mouseClick(form->DeleteButton(), Qt::LeftButton);
      // The handler is called directly because the Extract button is disabled now and would ignore
      // a click.
      form->ExtractClick();
      closed = form->close();
      QTest::mouseClick(form->ExitButton(), Qt::LeftButton);
      // This has to be captured here: once the call has returned, the waiting pick replaces both
      // the archive object and the list.
      archiveKept = form->Entries().Closing().CompressedSize == archive &&
                    Items(form->List1()) == QStringList({"big.dat", "small.txt"});
    });
    QTest::mouseClick(form->ExtractButton(), Qt::LeftButton);

    QVERIFY(!closed);
    QVERIFY(archiveKept);
    // Marked is emitted just before a library operation, so a count of 1 shows that neither the
    // Delete nor the second Extract got that far.
    QCOMPARE(marked.count(), 1);
    QVERIFY(SameAsMember(*folder, "big.zip", "big.dat"));
    QVERIFY(!folder->Exists("small.txt"));
    QCOMPARE(Items(form->List1()), QStringList({"o1.txt", "o2.txt"}));  // the pick, read after
    QVERIFY(!form->isVisible());  // and the close
    QCOMPARE(ZipNames(*folder, "big.zip"), QStringList({"big.dat", "small.txt"}));
  }

  // What goes wrong under an operation leaves the program running and the archive whole.
  void BadInputLeavesTheArchiveReadable_data() {
    QTest::addColumn<QString>("what");
    QTest::newRow("folder without write permission") << "readonly";
    QTest::newRow("archive gone before the extraction") << "gone";
    QTest::newRow("archive gone before the deletion") << "gonedelete";
  }
  void BadInputLeavesTheArchiveReadable() {
    QFETCH(QString, what);
    if (what == "readonly" && geteuid() == 0) QSKIP("root may write into any folder");
    Open();
    ClickItem(form->File1(), "five.zip");
    ClickItem(form->List1(), "one.txt");
    if (what == "readonly") {
      // Mode 0500 still allows reading and entering the folder but not creating, replacing or
      // removing files in it.
      QCOMPARE(chmod(QFile::encodeName(folder->Path()).constData(), 0500), 0);
      QTest::mouseClick(form->ExtractButton(), Qt::LeftButton);
      QTest::mouseClick(form->DeleteButton(), Qt::LeftButton);
      QVERIFY(!folder->Exists("one.txt"));
      QCOMPARE(ZipNames(*folder, "five.zip"), kFive);
      QVERIFY(folder->UnzipTest("five.zip"));
    } else {
      const QByteArray saved = folder->Read("five.zip");
      // The file goes from the disk while the form still holds the archive object and the marks
      // for it.
      QVERIFY(QFile::remove(folder->File("five.zip")));
      QTest::mouseClick(form->ExtractButton(), Qt::LeftButton);
      // The deletion ends with a new pick, so this row also makes PickFile read a file that no
      // longer exists.
      if (what == "gonedelete") QTest::mouseClick(form->DeleteButton(), Qt::LeftButton);
      QVERIFY(!folder->Exists("one.txt"));
    }
    QVERIFY(form->isVisible());
    QVERIFY(form->ExtractButton()->isEnabled());
    QVERIFY(form->DeleteButton()->isEnabled());
  }

  // Archives that cannot be read list nothing; Extract and Delete then pass an empty list and
  // leave the file as it was.
  void UnreadableArchivesListNothing_data() {
    QTest::addColumn<QString>("what");
    QTest::newRow("not a ZIP file") << "notzip";
    QTest::newRow("truncated archive") << "truncated";
  }
  void UnreadableArchivesListNothing() {
    QFETCH(QString, what);
    folder = std::make_unique<RecordTestFolder>();
    QVERIFY(folder->Ok());
    if (what == "notzip") {
      QVERIFY(folder->Write("bad.zip", recordtest::Content(9, 5000)));
    } else {
      QVERIFY(folder->Python(MakeZip("whole.zip", kFive)) == 0);
      const QByteArray whole = folder->Read("whole.zip");
      // A ZIP file without a comment ends in a 22 byte end record. Cutting 30 bytes removes it and
      // the last 8 bytes of the directory before it, so the directory can no longer be found.
      QVERIFY(folder->Write("bad.zip", whole.left(whole.size() - 30)));
      // The intact archive goes, so bad.zip is the only file that File1 can list.
      QVERIFY(QFile::remove(folder->File("whole.zip")));
    }
    const QByteArray before = folder->Read("bad.zip");
    Start();
    ClickItem(form->File1(), "bad.zip");
    QCOMPARE(form->List1()->count(), 0);
    QCOMPARE(form->Entries().UpperBound(), 0);
    // An object is held although no entry was read, so the two clicks below pass the check in
    // their handlers and reach the library with an empty list.
    QVERIFY(form->Entries().Closing().CompressedSize != 0);
    QTest::mouseClick(form->ExtractButton(), Qt::LeftButton);
    QTest::mouseClick(form->DeleteButton(), Qt::LeftButton);
    QCOMPARE(folder->Read("bad.zip"), before);
    QCOMPARE(form->List1()->count(), 0);
    QVERIFY(form->isVisible());
  }

 private:
  void Open() {
    folder = std::make_unique<RecordTestFolder>();
    QVERIFY(folder->Ok());
    QVERIFY(folder->Python(MakeZip("five.zip", kFive)) == 0);
    Start();
  }
  // File1 lists the folder while the form is constructed, so the archives have to be in place
  // before this runs. Waiting until the window is exposed makes sure that the mouse clicks and
  // item positions refer to a window that is really shown.
  void Start() {
    form = folder->Start<vbzipout::Form1>();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
  }

  // Members are destroyed in reverse order, so the form would go before its folder here too.
  std::unique_ptr<RecordTestFolder> folder;
  std::unique_ptr<vbzipout::Form1> form;
};

QTEST_MAIN(VbZipOutTest)
#include "vbzipout_test.moc"
