// vbzipadd driven headless: the program started in a fresh folder (its copy, the library's
// copy and the files the test writes), real clicks, and unzip and Python's zipfile as judges.
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <memory>

#include "about_form.h"
#include "file_list.h"
#include "form1.h"
#include "progress_panel.h"
#include "record_test_folder.h"
#include "screenshot.h"
#include "window_binding.h"

using recordtest::Content;
using recordtest::RecordTestFolder;
using recordtest::ZipNames;

namespace {

// A Python script that writes archive `name` with deflated members name=content pairs.
QString MakeZip(const QString &name, const QStringList &members) {
  // Each member holds the text "member <name>" 50 times over: x.txt gets 12 bytes times 50, that
  // is 600. The names go into quoted Python literals unescaped, so they may hold no quote or
  // backslash. Closing the archive writes its central directory.
  QString script = "import zipfile\nz = zipfile.ZipFile('" + name + "', 'w', zipfile.ZIP_DEFLATED)\n";
  for (const QString &member : members)
    script += "z.writestr('" + member + "', b'member " + member + "' * 50)\n";
  return script + "z.close()\n";
}

// Rows are read from top to bottom, so a comparison with the result checks the order as well as
// the names.
QStringList Items(const QListWidget *list) {
  QStringList items;
  for (int row = 0; row < list->count(); ++row) items << list->item(row)->text();
  return items;
}

// Exactly one row has to carry the text. A failed check returns from this helper only and marks
// the test failed. The scroll comes before the rectangle is taken, since a row out of view has its
// centre outside the viewport and the click would miss it.
void ClickItem(QListWidget *list, const QString &text, Qt::KeyboardModifiers modifiers = {}) {
  const QList<QListWidgetItem *> found = list->findItems(text, Qt::MatchExactly);
  QVERIFY2(found.size() == 1, qPrintable(text));
  list->scrollToItem(found.first());
  QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers,
                    list->visualItemRect(found.first()).center());
}

// The plain click comes first, as with a real mouse, and leaves the row selected for handlers that
// read the selection. It does not scroll, so the row has to be in view already.
void DoubleClickItem(QListWidget *list, const QString &text) {
  const QList<QListWidgetItem *> found = list->findItems(text, Qt::MatchExactly);
  QVERIFY2(found.size() == 1, qPrintable(text));
  const QPoint at = list->visualItemRect(found.first()).center();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
}

}  // namespace

// Each test builds its folder and files first, then calls Start to make the form on them, and
// works through real clicks. Slots ending in _data supply the rows for the test of the same name,
// which runs once for each row.
class VbZipAddTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs this after each test and each data row, also after a failed one. The form goes
  // first because it works on files in the folder.
  void cleanup() {
    form.reset();
    folder.reset();
  }

  void StartShowsEveryControlWithItsText() {
    Open();
    QVERIFY(folder->Python(MakeZip("one.zip", {"x.txt"})) == 0);
    // The archive was written after the form had started on an empty folder, so File1 has to read
    // the folder again to show it.
    form->File1()->Refresh();
    QCOMPARE(form->windowTitle(), QStringLiteral("vbzipadd"));
    QCOMPARE(form->size(), QSize(415, 292));
    QCOMPARE(form->AppendButton()->text(), QStringLiteral("Append Files"));
    QCOMPARE(form->AboutButton()->text(), QStringLiteral("About"));
    QCOMPARE(form->ExitButton()->text(), QStringLiteral("Exit"));
    QCOMPARE(form->TrackObjects()->text(), QStringLiteral("Track Objects"));
    QCOMPARE(form->TrackJob()->text(), QStringLiteral("Track Job"));
    QVERIFY(form->TrackObjects()->isChecked());
    QVERIFY(!form->TrackJob()->isChecked());
    QCOMPARE(form->Filename()->text(), QStringLiteral("File Name"));
    QCOMPARE(form->Progress()->text(), QStringLiteral("Progress - Invisible"));
    QVERIFY(!form->Progress()->isVisible());
    QCOMPARE(form->Panel()->Caption(), QStringLiteral("SSPanel1"));
    QCOMPARE(Items(form->File1()), QStringList({"one.zip"}));
    QCOMPARE(form->File2()->selectionMode(), QAbstractItemView::ExtendedSelection);
    // The current path comes back with symbolic links resolved, so the folder's path is resolved
    // too before the two are compared.
    QCOMPARE(QDir::currentPath(), QFileInfo(folder->Path()).canonicalFilePath());

    // The About text is the five pieces in one paragraph.
    QString shown;
    // The click on About does not return until the modal window closes. The timer is therefore set
    // beforehand: it fires in that window's own event loop, copies the text and ends the window
    // with Escape.
    QTimer::singleShot(0, [&] {
      auto *about = qobject_cast<recordclients::AboutForm *>(QApplication::activeModalWidget());
      QVERIFY(about);
      shown = about->Text1();
      QTest::keyClick(about, Qt::Key_Escape);
    });
    QTest::mouseClick(form->AboutButton(), Qt::LeftButton);
    QCOMPARE(shown, vbzipadd::AboutPieces().join(QString()));
    QVERIFY(!shown.contains('\n'));
  }

  // Track Objects: the object window feeds the panel, so it climbs to 100 for each file in
  // turn; Track Job: the job window, so it only climbs, once, to 100.
  void AppendsThreeSelectedFilesAndListsThem_data() {
    QTest::addColumn<bool>("trackJob");
    QTest::newRow("Track Objects") << false;
    QTest::newRow("Track Job") << true;
  }
  void AppendsThreeSelectedFilesAndListsThem() {
    QFETCH(bool, trackJob);
    folder = std::make_unique<RecordTestFolder>();
    QVERIFY(folder->Ok());
    // Everything is written before Start, so that the lists show it without a refresh. skip.txt is
    // never selected and must not turn up in the archive.
    QVERIFY(folder->Python(MakeZip("base.zip", {"old.txt"})) == 0);
    QVERIFY(folder->Write("a.txt", Content(1, 30000)));
    QVERIFY(folder->Write("b.dat", Content(2, 50000)));
    QVERIFY(folder->Write("c.txt", Content(3, 20000)));
    QVERIFY(folder->Write("skip.txt", Content(4, 100)));
    Start();

    // This lists the archive and also leaves it selected as the one Append Files will use.
    DoubleClickItem(form->File1(), "base.zip");
    QCOMPARE(Items(form->List1()), QStringList({"old.txt"}));

    // The plain click starts a new selection and the Control clicks add to it. Without the
    // modifier each click would drop the row picked before, and only c.txt would be left.
    ClickItem(form->File2(), "a.txt");
    ClickItem(form->File2(), "b.dat", Qt::ControlModifier);
    ClickItem(form->File2(), "c.txt", Qt::ControlModifier);
    QCOMPARE(form->SelectedNames(), std::string(" a.txt b.dat c.txt"));
    if (trackJob) QTest::mouseClick(form->TrackJob(), Qt::LeftButton);
    QCOMPARE(form->TrackJob()->isChecked(), trackJob);

    QSignalSpy appending(form.get(), &vbzipadd::Form1::Appending);
    QStringList names;
    // textChanged is emitted only when the text really changes, so a name set twice in a row is
    // recorded once.
    connect(form->Filename(), &QLineEdit::textChanged, [&](const QString &t) { names << t; });
    QList<double> percents;
    QList<bool> appendEnabled;
    // The box is hidden but still emits its signal. Each change gives one percentage and one
    // sample of the button's state, both taken while the append is running.
    connect(form->Progress(), &QLineEdit::textChanged, [&](const QString &text) {
      percents << KVQtProgressPanel::ValueOfText(text);
      appendEnabled << form->AppendButton()->isEnabled();
    });
    // The handler runs inside this click, so the call and the listing after it are finished when
    // the next line is reached.
    QTest::mouseClick(form->AppendButton(), Qt::LeftButton);

    QCOMPARE(appending.count(), 1);
    QCOMPARE(appending.first().at(0).toString(), QStringLiteral("base.zip"));
    QCOMPARE(appending.first().at(1).toByteArray(), QByteArray(" a.txt b.dat c.txt"));
    QCOMPARE(names, QStringList({"a.txt", "b.dat", "c.txt"}));
    QCOMPARE(form->Filename()->text(), QStringLiteral("c.txt"));
    QVERIFY(!percents.isEmpty());
    QVERIFY(!appendEnabled.contains(true));
    QVERIFY(form->AppendButton()->isEnabled());
    QCOMPARE(percents.last(), 100.0);
    QCOMPARE(form->Panel()->Percent(), 100.0);
    // Three files tracked one by one could give 50, 100, 40, 100, 60, 100: three hundreds and two
    // drops, one at the start of each later file. The job as a whole could give 30, 70, 100: one
    // hundred and no drop.
    int hundreds = 0, drops = 0;
    for (qsizetype i = 0; i < percents.size(); ++i) {
      if (percents[i] == 100.0) ++hundreds;
      if (i > 0 && percents[i] < percents[i - 1]) ++drops;
    }
    if (trackJob) {
      QCOMPARE(drops, 0);
      QCOMPARE(hundreds, 1);
    } else {
      QCOMPARE(hundreds, 3);
      QCOMPARE(drops, 2);
    }

    // The list was read again from the archive, which the judges find whole.
    QCOMPARE(Items(form->List1()), QStringList({"old.txt", "a.txt", "b.dat", "c.txt"}));
    QVERIFY(folder->UnzipTest("base.zip"));
    QCOMPARE(ZipNames(*folder, "base.zip"), QStringList({"old.txt", "a.txt", "b.dat", "c.txt"}));
    // A failed assert makes Python exit with a code other than 0, so the result 0 means that the
    // stored b.dat equals the file on disk byte for byte.
    QString same;
    QCOMPARE(folder->Python("import zipfile\nz = zipfile.ZipFile('base.zip')\n"
                            "assert z.read('b.dat') == open('b.dat', 'rb').read()\n", &same), 0);

    // One picture is enough, so only the Track Objects row saves it.
    if (!trackJob) QVERIFY(kvqttest::SaveScreenshot(form.get(), "vbzipadd.png"));
  }

  void MissingLibraryShowsItsNoticeAndButtonsDoNothing() {
    // The argument false makes the folder without the library's copy, which is what brings up the
    // notice checked below.
    folder = std::make_unique<RecordTestFolder>(false);
    QVERIFY(folder->Ok());
    QVERIFY(folder->Python(MakeZip("base.zip", {"old.txt"})) == 0);
    QVERIFY(folder->Write("a.txt", Content(1, 3000)));
    // The archive's bytes are kept, so that the comparison at the end notices even a rewrite that
    // leaves the same members.
    const QByteArray before = folder->Read("base.zip");
    Start();
    QCOMPARE(form->Filename()->text(), QStringLiteral("***Error loading ./libkvzip32.so***"));
    QVERIFY(!form->Loaded());
    DoubleClickItem(form->File1(), "base.zip");
    QCOMPARE(form->List1()->count(), 0);
    ClickItem(form->File2(), "a.txt");
    // The append is tried once with Track Objects and once with Track Job, so both ways of
    // tracking meet the missing library.
    QTest::mouseClick(form->AppendButton(), Qt::LeftButton);
    QTest::mouseClick(form->TrackJob(), Qt::LeftButton);
    QTest::mouseClick(form->AppendButton(), Qt::LeftButton);
    QCOMPARE(folder->Read("base.zip"), before);
    QCOMPARE(form->List1()->count(), 0);
    QCOMPARE(form->Filename()->text(), QStringLiteral("***Error loading ./libkvzip32.so***"));
    QVERIFY(form->isVisible());
  }

  // Inside the append the library pumps events: a close, a second Append Files and a listing
  // of another archive arrive then. None may end the call's library or start a second call;
  // the close happens once the call has returned.
  void CloseAndPickDuringAnAppendWaitForTheCall() {
    folder = std::make_unique<RecordTestFolder>();
    QVERIFY(folder->Ok());
    QVERIFY(folder->Python(MakeZip("base.zip", {"old.txt"})) == 0);
    QVERIFY(folder->Python(MakeZip("other.zip", {"o1.txt", "o2.txt"})) == 0);
    QVERIFY(folder->Write("big.dat", Content(7, 3000000)));
    Start();
    ClickItem(form->File1(), "base.zip");
    ClickItem(form->File2(), "big.dat");

    // The starting values are the opposite of what is expected. If the timer never fires during
    // the call, the checks below fail instead of passing unnoticed.
    bool closed = true, stillVisible = false, appendDisabled = false;
    QSignalSpy appending(form.get(), &vbzipadd::Form1::Appending);
    // The timer is due at once but needs an event loop to run. The click below goes straight to
    // the button, so the first chance is when the library pumps events inside the append; the
    // disabled button confirms that moment.
    QTimer::singleShot(0, form.get(), [&] {
      appendDisabled = !form->AppendButton()->isEnabled();
      // Calling the handler directly gets round the disabled button, so the handler itself has to
      // refuse a second call.
      form->AppendFiles();
      DoubleClickItem(form->File1(), "other.zip");
      // close() returns false when the window turns the close event down, and the window must then
      // still be visible.
      closed = form->close();
      stillVisible = form->isVisible();
      QTest::mouseClick(form->ExitButton(), Qt::LeftButton);
    });
    QTest::mouseClick(form->AppendButton(), Qt::LeftButton);

    QVERIFY(appendDisabled);
    QVERIFY(!closed);
    QVERIFY(stillVisible);
    // The signal is emitted just before each library call, so a count of 1 shows that the nested
    // request started none.
    QCOMPARE(appending.count(), 1);
    QVERIFY(!form->isVisible());  // closed once the call returned
    QVERIFY(folder->UnzipTest("base.zip"));
    QCOMPARE(ZipNames(*folder, "base.zip"), QStringList({"old.txt", "big.dat"}));
  }

  // What goes wrong under an append leaves the program running and the archive whole.
  void BadInputLeavesTheArchiveReadable_data() {
    QTest::addColumn<QString>("what");
    QTest::newRow("folder without write permission") << "readonly";
    QTest::newRow("file gone before the append") << "gone";
    QTest::newRow("disk fills during the append") << "full";
  }
  void BadInputLeavesTheArchiveReadable() {
    QFETCH(QString, what);
    if (what == "readonly" && geteuid() == 0) QSKIP("root may write into any folder");
    folder = std::make_unique<RecordTestFolder>();
    QVERIFY(folder->Ok());
    QVERIFY(folder->Python(MakeZip("base.zip", {"old1.txt", "old2.txt"})) == 0);
    // The full case needs far more data than the 300000 bytes of room that the limit below leaves;
    // the other rows need only some file to append.
    QVERIFY(folder->Write("new.dat", Content(5, what == "full" ? 2000000 : 40000)));
    Start();
    DoubleClickItem(form->File1(), "base.zip");
    ClickItem(form->File2(), "new.dat");

    rlimit saved{};
    if (what == "readonly") {
      // Mode 0500 lets the owner list and enter the folder but not create, rename or remove files
      // in it, and 0400 makes the archive itself read-only. Both are set after Start, when the
      // folder is already listed.
      QCOMPARE(chmod(QFile::encodeName(folder->Path()).constData(), 0500), 0);
      QCOMPARE(chmod(QFile::encodeName(folder->File("base.zip")).constData(), 0400), 0);
    } else if (what == "gone") {
      // File2 still shows the name it read earlier, so the append is asked for a file that no
      // longer exists.
      QVERIFY(QFile::remove(folder->File("new.dat")));
    } else {
      // Writes past the limit fail as on a full disk (EFBIG, with the signal ignored).
      std::signal(SIGXFSZ, SIG_IGN);
      QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
      rlimit limit = saved;
      // Only the soft limit is lowered. The hard limit stays as it was, so a process without
      // privileges can raise the soft one again. An archive of 500 bytes may grow to 300500.
      limit.rlim_cur = static_cast<rlim_t>(QFileInfo(folder->File("base.zip")).size() + 300000);
      QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    QTest::mouseClick(form->AppendButton(), Qt::LeftButton);
    // The limit holds for every file this process writes and is inherited by programs it starts,
    // so it is lifted before the checks run.
    if (what == "full") QCOMPARE(setrlimit(RLIMIT_FSIZE, &saved), 0);

    QVERIFY(form->isVisible());
    QVERIFY(form->AppendButton()->isEnabled());
    // The new member may be there or not; what counts is that the two old ones still come first.
    // List1 must then show the same names that zipfile finds.
    const QStringList names = ZipNames(*folder, "base.zip");
    QVERIFY2(names.mid(0, 2) == QStringList({"old1.txt", "old2.txt"}), qPrintable(names.join(',')));
    QVERIFY(folder->UnzipTest("base.zip"));
    QCOMPARE(Items(form->List1()), names);
  }

  // Archives that cannot be read list nothing; appending to them leaves the program running.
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
      QVERIFY(folder->Write("bad.zip", Content(9, 5000)));
    } else {
      QVERIFY(folder->Python(MakeZip("whole.zip", {"m1.txt", "m2.txt", "m3.txt"})) == 0);
      const QByteArray whole = folder->Read("whole.zip");
      // An archive without a comment ends in a 22-byte end record. Cutting 30 bytes removes that
      // record and the last 8 bytes of the central directory, so a reader cannot find the
      // directory from the end.
      QVERIFY(folder->Write("bad.zip", whole.left(whole.size() - 30)));
      QVERIFY(QFile::remove(folder->File("whole.zip")));
    }
    QVERIFY(folder->Write("new.txt", Content(6, 2000)));
    Start();
    DoubleClickItem(form->File1(), "bad.zip");
    QCOMPARE(form->List1()->count(), 0);
    ClickItem(form->File2(), "new.txt");
    QTest::mouseClick(form->AppendButton(), Qt::LeftButton);
    QVERIFY(form->isVisible());
    QVERIFY(form->AppendButton()->isEnabled());
  }

  // The two halves leave out one input each: first the archive, then the files. In both base.zip
  // must keep its single member.
  void NothingPickedOrSelectedAppendsNothing() {
    folder = std::make_unique<RecordTestFolder>();
    QVERIFY(folder->Ok());
    QVERIFY(folder->Python(MakeZip("base.zip", {"old.txt"})) == 0);
    QVERIFY(folder->Write("a.txt", Content(1, 3000)));
    Start();
    // No archive picked: the name is empty, and the listing after it does nothing.
    ClickItem(form->File2(), "a.txt");
    QTest::mouseClick(form->AppendButton(), Qt::LeftButton);
    QCOMPARE(form->List1()->count(), 0);
    QCOMPARE(ZipNames(*folder, "base.zip"), QStringList({"old.txt"}));
    // An archive but no file: an empty pattern list.
    ClickItem(form->File1(), "base.zip");
    // a.txt is still selected from the first half. With nothing selected the list is an empty
    // string, without even the leading blank.
    form->File2()->clearSelection();
    QCOMPARE(form->SelectedNames(), std::string());
    QTest::mouseClick(form->AppendButton(), Qt::LeftButton);
    // base.zip was clicked only once, so this row comes from the listing that follows the append.
    QCOMPARE(Items(form->List1()), QStringList({"old.txt"}));
    QVERIFY(folder->UnzipTest("base.zip"));
  }

 private:
  // For tests that need no files before the form starts; the others fill the folder themselves and
  // then call Start.
  void Open() {
    folder = std::make_unique<RecordTestFolder>();
    QVERIFY(folder->Ok());
    Start();
  }
  // As when the copied program is started from its folder: File2 lists the current folder.
  void Start() {
    // The current folder has to be set before the form is made, because File2 takes the folder
    // that is current at that moment.
    QVERIFY(QDir::setCurrent(folder->Path()));
    form = folder->Start<vbzipadd::Form1>();
    // Clicks are aimed by the rows' positions, so the window has to be on screen and laid out
    // first.
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
  }

  // Members are destroyed in reverse order, so with the folder declared first the form goes before
  // it here too, as in cleanup.
  std::unique_ptr<RecordTestFolder> folder;
  std::unique_ptr<vbzipadd::Form1> form;
};

// The class with Q_OBJECT is declared in a source file, so its moc output has to be included below
// for the program to link.
QTEST_MAIN(VbZipAddTest)
#include "vbzipadd_test.moc"
