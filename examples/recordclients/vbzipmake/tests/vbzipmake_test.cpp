// vbzipmake driven headless: the program started in a fresh folder with its library and the
// fixture files, real clicks, and unzip as the judge of the archive.
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "about_form.h"
#include "form1.h"
#include "progress_panel.h"
#include "record_library.h"
#include "record_test_folder.h"

using recordtest::Content;
using recordtest::RecordTestFolder;
using vbzipmake::Form1;

namespace {

// With -Z1 unzip prints one member name per line in the order of the archive's directory, so a
// comparison with this list checks the order as well as the names. A nonzero exit gives an empty
// list, and a missing or unreadable archive then fails the comparison.
QStringList ArchiveNames(const RecordTestFolder &folder, const QString &archive) {
  QString listing;
  if (recordtest::Run("unzip", {"-Z1", archive}, folder.Path(), &listing) != 0) return {};
  return listing.split('\n', Qt::SkipEmptyParts);
}

// The fixture of the Compress cases: two forms, two inputs, and files the patterns miss.
bool WriteInputs(const RecordTestFolder &folder) {
  // The default patterns *.frm, input*.dat take the first four. other.txt misses by its extension
  // and data.dat by its beginning, so an archive that holds either shows a matching error. The
  // chain stops at the first file that cannot be written.
  return folder.Write("a.frm", Content(1, 3000)) && folder.Write("b.frm", Content(2, 5000)) &&
         folder.Write("input1.dat", Content(3, 150000)) &&
         folder.Write("input2.dat", Content(4, 90000)) &&
         folder.Write("other.txt", Content(5, 100)) && folder.Write("data.dat", Content(6, 100));
}

}  // namespace

// The cases declare the folder before the form, so the form is destroyed first, while the files it
// works with still exist.
class VbZipMakeTest : public QObject {
  Q_OBJECT

 private slots:
  void StartShowsItsTexts() {
    RecordTestFolder folder;
    QVERIFY(folder.Ok());
    auto form = folder.Start<Form1>();
    QCOMPARE(form->windowTitle(), QStringLiteral("vbzipmake"));
    QCOMPARE(form->ArchiveName()->text(), QStringLiteral("vb00.zip"));
    QCOMPARE(form->InputFiles()->text(), QStringLiteral("*.frm, input*.dat"));
    QCOMPARE(form->TextWindow()->text(), QStringLiteral("Text1"));
    QCOMPARE(form->SSPanel1()->Caption(), QStringLiteral("FileProgressGauge"));
    QCOMPARE(form->SSPanel2()->Caption(), QStringLiteral("JobProgressGauge"));
    QVERIFY(!form->FileProgressWindow()->isVisible());
    QVERIFY(!form->JobProgressWindow()->isVisible());
    QVERIFY(!form->FileProgressWindow()->isEnabled());
    QCOMPARE(form->FileProgressWindow()->text(), QStringLiteral("FileProgressWindow"));
    QCOMPARE(form->JobProgressWindow()->text(), QStringLiteral("JobProgressWindow"));
    struct Label {
      const char *name;
      const char *text;
    };
    constexpr Label kLabels[] = {{"Label4", "Archive Name:"},
                                 {"Label5", "Input Files:"},
                                 {"Label1", "File Being Compressed:"},
                                 {"Label2", "File Percent Complete:"},
                                 {"Label3", "Job Percent Complete:"}};
    for (const Label &l : kLabels) {
      auto *label = form->findChild<QLabel *>(l.name);
      // A failed check leaves the test function, so a label that is not found is reported by its
      // name before the next line would dereference it.
      QVERIFY2(label, l.name);
      QCOMPARE(label->text(), QString::fromUtf8(l.text));
      QVERIFY(label->alignment() & Qt::AlignRight);
    }
    QCOMPARE(form->Compress()->text(), QStringLiteral("Compress"));
    QCOMPARE(form->ExitButton()->text(), QStringLiteral("Exit"));
    QCOMPARE(form->About()->text(), QStringLiteral("About"));
    QCOMPARE(form->size(), QSize(341, 276));
    QCOMPARE(recordtest::LayoutFaults(form.get()), QStringList());
    // sizeHint is the room the text needs in the current font, so a label narrower than that would
    // show its text cut off.
    for (QLabel *label : form->findChildren<QLabel *>())
      QVERIFY2(label->sizeHint().width() <= label->width(), qPrintable(label->objectName()));
  }

  void CompressMakesTheArchiveWithProgress() {
    RecordTestFolder folder;
    QVERIFY(folder.Ok());
    QVERIFY(WriteInputs(folder));
    auto form = folder.Start<Form1>();

    QStringList names;
    QList<bool> compressEnabled, exitEnabled, aboutEnabled;
    // Setting this box is the window into the running call: the handler samples the three buttons
    // each time a file name appears. textChanged fires only for a text that differs from the last
    // one, so four different names give four samples.
    connect(form->TextWindow(), &QLineEdit::textChanged, [&](const QString &text) {
      names << text;
      compressEnabled << form->Compress()->isEnabled();
      exitEnabled << form->ExitButton()->isEnabled();
      aboutEnabled << form->About()->isEnabled();
    });
    QString lastFileText, lastJobText;
    // Only the last value is kept, since the number of progress steps is not fixed here; what
    // counts is that both boxes end at 100.
    connect(form->FileProgressWindow(), &QLineEdit::textChanged,
            [&](const QString &t) { lastFileText = t; });
    connect(form->JobProgressWindow(), &QLineEdit::textChanged,
            [&](const QString &t) { lastJobText = t; });
    // Delivered by the pump inside the call: clicks on the disabled buttons.
    QTimer::singleShot(0, form.get(), [&] {
      // Had the first click taken effect, the names would run through a second time; had the
      // second, the window would be gone. The checks of names and isVisible below cover both.
      QTest::mouseClick(form->Compress(), Qt::LeftButton);
      QTest::mouseClick(form->ExitButton(), Qt::LeftButton);
    });
    QTest::mouseClick(form->Compress(), Qt::LeftButton);

    QCOMPARE(form->LastStatus(), 0);
    QVERIFY(form->isVisible());
    QCOMPARE(names, QStringList({"a.frm", "b.frm", "input1.dat", "input2.dat"}));
    QCOMPARE(compressEnabled, QList<bool>({false, false, false, false}));
    QCOMPARE(exitEnabled, QList<bool>({false, false, false, false}));
    QCOMPARE(aboutEnabled, QList<bool>({true, true, true, true}));
    QVERIFY(form->Compress()->isEnabled());
    QVERIFY(form->ExitButton()->isEnabled());
    // A widget has the keyboard focus only in an active window, and a headless platform may not
    // activate it, so the second half lets that case pass.
    QVERIFY(form->Compress()->hasFocus() || !form->isActiveWindow());
    QCOMPARE(form->TextWindow()->text(), QStringLiteral("input2.dat"));
    QCOMPARE(lastFileText, QStringLiteral("100"));
    QCOMPARE(lastJobText, QStringLiteral("100"));
    QCOMPARE(form->SSPanel1()->Percent(), 100.0);
    QCOMPARE(form->SSPanel2()->Percent(), 100.0);
    // The picture shows the window after a Compress: the last name and full panels.
    QCOMPARE(recordtest::LayoutFaults(form.get()), QStringList());
    QVERIFY(recordtest::SaveScreenshot(form.get(), "vbzipmake.png"));

    QString output;
    QVERIFY2(folder.UnzipTest("vb00.zip", &output), qPrintable(output));
    QCOMPARE(ArchiveNames(folder, "vb00.zip"),
             QStringList({"a.frm", "b.frm", "input1.dat", "input2.dat"}));
    QString same;
    // With -p unzip writes the member's bytes alone to its output, without names or messages, so
    // the output can be compared directly.
    QCOMPARE(recordtest::Run("unzip", {"-p", "vb00.zip", "input1.dat"}, folder.Path(), &same), 0);
    // The bytes went through a QString, so this relies on Content giving data that survives the
    // conversion to text and back, and the same data for the same arguments.
    QCOMPARE(same.toUtf8(), Content(3, 150000));
  }

  void AboutShowsTheTextAsOneParagraph() {
    RecordTestFolder folder;
    QVERIFY(folder.Ok());
    auto form = folder.Start<Form1>();
    QString text;
    // The click on About does not return until its modal dialog is closed. The timer is therefore
    // set first and fires in the dialog's own event loop, where it reads the text and closes the
    // dialog.
    QTimer::singleShot(0, [&] {
      auto *about = qobject_cast<recordclients::AboutForm *>(QApplication::activeModalWidget());
      // Inside a lambda a failed check returns from the lambda only; the test function itself goes
      // on and then compares an empty text.
      QVERIFY(about);
      text = about->Text1();
      QVERIFY(recordtest::SaveScreenshot(about, "vbzipmake-about.png"));
      QTest::keyClick(about, Qt::Key_Return);
    });
    QTest::mouseClick(form->About(), Qt::LeftButton);
    QCOMPARE(text, QStringLiteral("VBZIPMAKE demonstrates the simplified interface.  Compress will "
                                  "add INPUT*.DAT files to VB00.ZIP."));
    QVERIFY(!text.contains('\n'));
  }

  // A close asked for while Compress runs is refused then and carried out once the call has
  // returned: the archive is whole and the library is released.
  void CloseDuringCompressHappensWhenTheCallReturns() {
    RecordTestFolder folder;
    QVERIFY(folder.Ok());
    QVERIFY(WriteInputs(folder));
    auto form = folder.Start<Form1>();
    int inside = 0;
    // Both start as the opposite of what is expected, so a handler that never ran cannot pass for
    // a close that was refused.
    bool closed = true, stillVisible = false;
    QTimer::singleShot(0, form.get(), [&] {
      // A delivery outside the call would prove nothing about a running Compress. It leaves inside
      // at 0, and the comparison with 1 fails.
      if (!recordclients::Busy()) return;
      ++inside;
      closed = form->close();
      stillVisible = form->isVisible();
    });
    QTest::mouseClick(form->Compress(), Qt::LeftButton);
    QCOMPARE(inside, 1);
    QVERIFY(!closed);
    QVERIFY(stillVisible);
    QCOMPARE(form->LastStatus(), 0);
    QVERIFY(!form->isVisible());
    QVERIFY(!recordclients::LibraryLoaded());
    QString output;
    QVERIFY2(folder.UnzipTest("vb00.zip", &output), qPrintable(output));
    QCOMPARE(ArchiveNames(folder, "vb00.zip"),
             QStringList({"a.frm", "b.frm", "input1.dat", "input2.dat"}));
  }

  void MissingLibraryShowsTheNoticeAndCompressDoesNothing() {
    // The false asks for a folder without the library, so the load at the start fails and its
    // notice takes the place of the patterns.
    RecordTestFolder folder(false);
    QVERIFY(folder.Ok());
    QVERIFY(WriteInputs(folder));
    auto form = folder.Start<Form1>();
    QCOMPARE(form->InputFiles()->text(), QStringLiteral("**ERROR LOADING ./libkvzip32.so**"));
    // Shown from its start, not scrolled to its end.
    QCOMPARE(form->InputFiles()->cursorPosition(), 0);
    QCOMPARE(form->ArchiveName()->text(), QStringLiteral("vb00.zip"));
    // A pattern that would match two files replaces the notice, so it is the absent library and
    // not the pattern text that keeps Compress from making an archive.
    form->InputFiles()->setText("*.frm");
    QTest::mouseClick(form->Compress(), Qt::LeftButton);
    QVERIFY(!folder.Exists("vb00.zip"));
    QVERIFY(form->Compress()->isEnabled());
    QCOMPARE(form->TextWindow()->text(), QStringLiteral("Text1"));
    QVERIFY(form->close());
  }

  // The archive cannot be made or nothing matches: no message, the window goes on, and a
  // second Compress works once the cause is gone.
  void FailedCompressKeepsTheWindowWorking_data() {
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("patterns");
    QTest::addColumn<bool>("readOnlyFolder");
    // adir is made as a folder by the test, so no archive file can be created under that name.
    QTest::newRow("name of a folder") << "adir"
                                      << "*.frm" << false;
    QTest::newRow("nothing matches") << "vb00.zip"
                                     << "*.none" << false;
    QTest::newRow("folder not writable") << "vb00.zip"
                                         << "*.frm" << true;
  }
  void FailedCompressKeepsTheWindowWorking() {
    QFETCH(QString, archive);
    QFETCH(QString, patterns);
    QFETCH(bool, readOnlyFolder);
    // The permission bits do not hold root back, so this row could not produce its failure.
    if (readOnlyFolder && geteuid() == 0) QSKIP("root writes into any folder");
    RecordTestFolder folder;
    QVERIFY(folder.Ok());
    QVERIFY(WriteInputs(folder));
    QVERIFY(QDir(folder.Path()).mkdir("adir"));
    auto form = folder.Start<Form1>();
    form->ArchiveName()->setText(archive);
    form->InputFiles()->setText(patterns);
    // Read and execute still let the program list and enter the folder, but not create files in
    // it. The right to write goes only now because the fixture and adir had to be made first.
    if (readOnlyFolder)
      QVERIFY(QFile::setPermissions(folder.Path(), QFile::ReadOwner | QFile::ExeOwner));
    QTest::mouseClick(form->Compress(), Qt::LeftButton);
    // The row without a match makes no claim about the status; the other two must report a
    // negative one.
    if (patterns != "*.none") QVERIFY(form->LastStatus() < 0);
    QVERIFY(form->Compress()->isEnabled());
    QVERIFY(form->ExitButton()->isEnabled());
    if (readOnlyFolder) QVERIFY(!folder.Exists("vb00.zip"));
    // Without the right to write the second Compress would fail for the same cause as the first.
    if (readOnlyFolder)
      QVERIFY(QFile::setPermissions(folder.Path(),
                                    QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    // A new name keeps the result independent of whatever the first attempt left behind.
    form->ArchiveName()->setText("second.zip");
    form->InputFiles()->setText("*.frm");
    QTest::mouseClick(form->Compress(), Qt::LeftButton);
    QCOMPARE(form->LastStatus(), 0);
    QVERIFY(folder.UnzipTest("second.zip"));
    QCOMPARE(ArchiveNames(folder, "second.zip"), QStringList({"a.frm", "b.frm"}));
  }

  // An input removed while the call runs (by a handler the pump delivers): the window keeps
  // working and what the archive holds tests good.
  void InputThatDisappearsDuringCompress() {
    RecordTestFolder folder;
    QVERIFY(folder.Ok());
    QVERIFY(WriteInputs(folder));
    auto form = folder.Start<Form1>();
    // The name input1.dat appears when that file's turn comes, and input2.dat is next in order, so
    // it is gone before its own turn.
    connect(form->TextWindow(), &QLineEdit::textChanged, [&](const QString &text) {
      if (text == "input1.dat") QFile::remove(folder.File("input2.dat"));
    });
    QTest::mouseClick(form->Compress(), Qt::LeftButton);
    QVERIFY(form->LastStatus() < 0);
    QVERIFY(form->Compress()->isEnabled());
    // The test does not demand an archive after the failure, only that one which exists is sound.
    if (folder.Exists("vb00.zip")) {
      QString output;
      QVERIFY2(folder.UnzipTest("vb00.zip", &output), qPrintable(output));
    }
    // close returns true only when the close event is accepted, so this also shows that the failed
    // call left no running state behind.
    QVERIFY(form->close());
  }
};

// The class with Q_OBJECT is defined in this source file, so the moc output has to be included
// after it; the macro supplies main with the application object that widgets need.
QTEST_MAIN(VbZipMakeTest)
#include "vbzipmake_test.moc"
