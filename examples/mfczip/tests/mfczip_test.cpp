// mfczip driven headless: real files in a fresh folder that becomes the current folder, real
// clicks on the dialog, and unzip as the judge of the archive.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "about_dialog.h"
#include "file_list.h"
#include "help_key.h"
#include "mfczip_dialog.h"
#include "pump_hook.h"
#include "system_menu.h"

namespace {
// Makes repeatable file content: byte i is a letter of the eight-character pattern, raised by i %
// 3. With seed 1 the first bytes are 'k', 'v' + 1 = 'w', 'z' + 2 = '|' and 'i'. The pattern
// repeats at the latest after 24 bytes, so the files compress well.
QByteArray Content(int seed, int size) {
  QByteArray bytes;
  bytes.reserve(size);
  for (int i = 0; i < size; ++i) bytes.append(static_cast<char>("kvzip32 "[(i * seed) % 8] + i % 3));
  return bytes;
}

// Runs a program and returns its exit code and standard output.
int Run(const QString &program, const QStringList &arguments, QString *output = nullptr) {
  QProcess process;
  // Error messages land in the same output, so a failed check can print them.
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  // A program that cannot be started or runs longer than a minute gives -1 and leaves output
  // untouched; a crash gives -1 too, but with its output.
  if (!process.waitForFinished(60000)) return -1;
  if (output) *output = QString::fromLocal8Bit(process.readAll());
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// With -Z1 unzip prints one name on each line, in archive order. A failed run gives an empty list,
// so callers compare with the names or the count they expect.
QStringList ArchiveNames(const QString &archive) {
  QString listing;
  if (Run("unzip", {"-Z1", archive}, &listing) != 0) return {};
  return listing.split('\n', Qt::SkipEmptyParts);
}
}  // namespace

// Qt Test runs each private slot as a test, with init before it and cleanup after it, even when it
// fails. A test usually writes its files first, then calls Open, since the dialog's constructor
// lists the folder, and then works the controls through Click and mouse events. KVCreate runs
// inside the click on Compress, so results can be checked on the next line.
class MfcZipTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    // The current folder belongs to the whole process, so it is remembered here and put back by
    // cleanup.
    previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder->path()));
  }

  // The order matters: the dialog goes first, then the process leaves the folder, and only then is
  // the folder deleted.
  void cleanup() {
    dialog.reset();
    QDir::setCurrent(previous);
    // A test may have taken away the folder's permissions; without them its content could not be
    // listed and removed.
    if (folder) chmod(QFile::encodeName(folder->path()).constData(), 0700);
    folder.reset();
  }

  void ListsOrdinaryWritableFilesSorted() {
    for (const char *name : {"zeta.dat", "Alpha.txt", "beta", ".hidden"}) Write(name, 10);
    QVERIFY(QDir().mkdir("folder"));
    Write("readonly.txt", 10);
    QVERIFY(QFile::setPermissions("readonly.txt", QFile::ReadOwner));
    Open();
    // Sorted by bytes, so the capital A comes before the small letters. The hidden file and the
    // folder must be missing.
    QStringList expected{"Alpha.txt", "beta", "zeta.dat"};
    // Index 2 puts it between beta and zeta.dat, its place in the sorted list.
    if (geteuid() == 0) expected.insert(2, "readonly.txt");  // root may write anything
    QCOMPARE(Items(), expected);
    QCOMPARE(dialog->FileList()->selectionMode(), QAbstractItemView::MultiSelection);
  }

  // Follows one run from the clicks to the archive. The file unused.txt is never selected, so its
  // absence from the archive shows that only the selection is stored.
  void CompressesThreeSelectedFiles() {
    Write("one.txt", 30000);
    Write("three.bin", 70000);
    Write("two.dat", 5000);
    Write("unused.txt", 100);
    Open();
    for (const char *name : {"one.txt", "three.bin", "two.dat"}) Click(name);
    QCOMPARE(dialog->SelectedList(), QStringLiteral("one.txt,three.bin,two.dat"));

    QStringList shownNames;
    QList<int> selectedAfterEachFile;
    QList<bool> buttonEnabled;
    // textChanged fires only when the text differs, so each file is recorded once however often
    // the callback repeats its name. The button's state is noted at the same moment, inside the
    // call.
    connect(dialog->CurrentFile(), &QLineEdit::textChanged, [&](const QString &text) {
      shownNames << text;
      buttonEnabled << dialog->CompressButton()->isEnabled();
    });
    // ShowProgress clears one item for each file, so three selected items count down as 2, 1, 0.
    connect(dialog->FileList(), &QListWidget::itemSelectionChanged,
            [&] { selectedAfterEachFile << dialog->FileList()->selectedItems().size(); });
    int lastFile = 0, lastJob = 0;
    connect(dialog->FileProgress(), &QProgressBar::valueChanged, [&](int v) { lastFile = v; });
    connect(dialog->JobProgress(), &QProgressBar::valueChanged, [&](int v) { lastJob = v; });

    // Delivered by the pump inside the call: a second click on Compress must do nothing.
    bool firedDuringCall = false;
    // Started before the click below, so the timer is due once KVCreate handles events. If it
    // fired only after the call, the button would be enabled again and the flag would stay false.
    QTimer::singleShot(0, dialog.get(), [&] {
      firedDuringCall = !dialog->CompressButton()->isEnabled();
      QTest::mouseClick(dialog->CompressButton(), Qt::LeftButton);
    });
    // Returns only when OnCompress has finished, nested events included.
    QTest::mouseClick(dialog->CompressButton(), Qt::LeftButton);

    QVERIFY(firedDuringCall);
    QCOMPARE(dialog->LastResult(), 0);
    // A second run started by the nested click would have added names here.
    QCOMPARE(shownNames, QStringList({"one.txt", "three.bin", "two.dat"}));
    QCOMPARE(selectedAfterEachFile, QList<int>({2, 1, 0}));
    QCOMPARE(buttonEnabled, QList<bool>({false, false, false}));
    QVERIFY(dialog->CompressButton()->isEnabled());
    QCOMPARE(dialog->CurrentFile()->text(), QStringLiteral("two.dat"));
    // The bars must still stand at the last value they signalled, so nothing reset them at the end
    // of the run.
    QCOMPARE(dialog->FileProgress()->value(), lastFile);
    QCOMPARE(dialog->JobProgress()->value(), lastJob);
    QCOMPARE(lastJob, 100);
    QCOMPARE(lastFile, 100);

    QString report;
    QCOMPARE(Run("unzip", {"-t", "mfc00.zip"}, &report), 0);
    QVERIFY2(report.contains("No errors detected"), qPrintable(report));
    QCOMPARE(ArchiveNames("mfc00.zip"), QStringList({"one.txt", "three.bin", "two.dat"}));

    SaveScreenshot(dialog.get(), "mfczip.png");
  }

  // Three runs in one dialog: one file, nothing, then another file. The first run's callback
  // clears a.txt, which is why the second finds an empty selection.
  void BarsStayBetweenRunsAndButtonWorksAgain() {
    Write("a.txt", 20000);
    Write("b.txt", 20000);
    Open();
    Click("a.txt");
    QTest::mouseClick(dialog->CompressButton(), Qt::LeftButton);
    QCOMPARE(dialog->JobProgress()->value(), 100);
    // Nothing selected: the list is empty, no callback moves anything, and a new, empty
    // archive replaces the old one.
    QCOMPARE(dialog->SelectedList(), QString());
    // Made after the first run, so it counts only moves of the second.
    QSignalSpy jobMoves(dialog->JobProgress(), &QProgressBar::valueChanged);
    QTest::mouseClick(dialog->CompressButton(), Qt::LeftButton);
    QCOMPARE(jobMoves.count(), 0);
    QCOMPARE(dialog->JobProgress()->value(), 100);
    QCOMPARE(dialog->FileProgress()->value(), 100);
    QCOMPARE(dialog->CurrentFile()->text(), QStringLiteral("a.txt"));
    QVERIFY(dialog->CompressButton()->isEnabled());
    Click("b.txt");
    QTest::mouseClick(dialog->CompressButton(), Qt::LeftButton);
    // Only b.txt is left, so a run replaces the archive and does not add to it.
    QCOMPARE(ArchiveNames("mfc00.zip"), QStringList({"b.txt"}));
  }

  // The dialog installs the pump hook as it is made and removes it as it goes, so that the
  // program's main() need not.
  void PumpHookLivesWithTheDialog() {
    // Holds only if no dialog is left from an earlier test, which cleanup ensures.
    QVERIFY(KVQtPumpHook::Current() == nullptr);
    Open();
    QVERIFY(KVQtPumpHook::Current() != nullptr);
    dialog.reset();
    QVERIFY(KVQtPumpHook::Current() == nullptr);
  }

  // Unlike the empty run above, no run came before, so the edit and the bar must keep the values
  // the constructor gave them.
  void CompressWithNothingSelected() {
    Write("a.txt", 100);
    Open();
    QTest::mouseClick(dialog->CompressButton(), Qt::LeftButton);
    QVERIFY(dialog->CompressButton()->isEnabled());
    QCOMPARE(dialog->CurrentFile()->text(), QString());
    QCOMPARE(dialog->JobProgress()->value(), 0);
  }

  // The callback removes the selection of the first item that begins with the file's name,
  // ignoring case, from the top. The list sorts by bytes, so "AB.txt" comes before "ab":
  // compressing "ab" then finds "AB.txt", and "ab" keeps its selection.
  void PrefixRuleFindsFirstItemBeginningWithName() {
    struct Case { QStringList select; QStringList stillSelected; };
    // In the last case "ab" finds AB.txt, which is not selected, so "ab" stays selected; "abc"
    // then finds itself and is cleared.
    const Case cases[] = {
        {{"AB.txt", "ab"}, {"ab"}},
        {{"ab"}, {"ab"}},
        {{"AB.txt"}, {}},
        {{"abc"}, {}},
        {{"ab", "abc"}, {"ab"}},
    };
    for (const char *name : {"AB.txt", "ab", "abc"}) Write(name, 500);
    for (const Case &c : cases) {
      // A fresh dialog for each case, so that a selection left by one does not reach the next; the
      // files stay the same.
      Open();
      for (const QString &name : c.select) Click(name);
      QTest::mouseClick(dialog->CompressButton(), Qt::LeftButton);
      QCOMPARE(dialog->LastResult(), 0);
      QCOMPARE(dialog->FileList()->SelectedNames(), c.stillSelected);
      QStringList stored = ArchiveNames("mfc00.zip");
      // Both sides are sorted, so the order inside the archive does not count here.
      stored.sort();
      QStringList wanted = c.select;
      wanted.sort();
      QCOMPARE(stored, wanted);
    }
  }

  // Thousands of files selected: the progress callback's search for each name looks at the
  // items that begin with it only (here one each), not at the list from its top, so the
  // bookkeeping of a run grows with the number of files, not with its square.
  void ThousandsOfFilesKeepTheBookkeepingLinear() {
    const int files = 3000;
    // Four padded digits make all names equally long, so none is the beginning of another and each
    // search has exactly one match.
    for (int i = 0; i < files; ++i) Write(qPrintable(QString::asprintf("f%04d.dat", i)), 20);
    Open();
    KVQtFileList *list = dialog->FileList();
    QCOMPARE(list->count(), files);
    list->setFocus();
    // The list takes Ctrl+A as select all, which spares 3000 single clicks; it needs the focus set
    // above.
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(int(list->SelectedRows().size()), files);
    QCOMPARE(dialog->SelectedList().count(QLatin1Char(',')), files - 1);
    const long examinedBefore = list->PrefixItemsExamined();
    QTest::mouseClick(dialog->CompressButton(), Qt::LeftButton);
    QCOMPARE(dialog->LastResult(), 0);
    QCOMPARE(list->SelectedNames(), QStringList());
    const long examined = list->PrefixItemsExamined() - examinedBefore;
    // A search from the top would look at 1 + 2 + ... + 3000 items, about 4.5 million; the limit
    // here is 30000. The lower bound shows that the counter really ran.
    QVERIFY2(examined >= files && examined <= 10L * files, qPrintable(QString::number(examined)));
    QCOMPARE(ArchiveNames("mfc00.zip").size(), files);
    QCOMPARE(Run("unzip", {"-tq", "mfc00.zip"}), 0);
  }

  void NameWithBlankOrCommaStaysOneFile() {
    Write("my notes.txt", 300);
    Write("a,b.txt", 300);
    Open();
    Click("my notes.txt");
    Click("a,b.txt");
    // The order is the list's, not that of the clicks: a,b.txt was clicked second but sorts first.
    // The comma between the quoted names is the separator, the one inside belongs to the name.
    QCOMPARE(dialog->SelectedList(), QStringLiteral("\"a,b.txt\",\"my notes.txt\""));
    QTest::mouseClick(dialog->CompressButton(), Qt::LeftButton);
    QCOMPARE(dialog->LastResult(), 0);
    QCOMPARE(ArchiveNames("mfc00.zip"), QStringList({"a,b.txt", "my notes.txt"}));
    QCOMPARE(Run("unzip", {"-t", "mfc00.zip"}), 0);
  }

  void FileGoneBeforeCompress() {
    Write("stays.txt", 4000);
    Write("goes.txt", 4000);
    Open();
    Click("goes.txt");
    Click("stays.txt");
    // Removed after it was listed and selected. The test does not fix the call's status, only that
    // the remaining file is stored and the archive is sound.
    QVERIFY(QFile::remove("goes.txt"));
    QTest::mouseClick(dialog->CompressButton(), Qt::LeftButton);
    QVERIFY(dialog->CompressButton()->isEnabled());
    QCOMPARE(ArchiveNames("mfc00.zip"), QStringList({"stays.txt"}));
    QCOMPARE(Run("unzip", {"-t", "mfc00.zip"}), 0);
  }

  void UnreadableFolderListsNothingAndKeepsRunning() {
    // Permissions do not bind root, so the chmod below would have no effect.
    if (geteuid() == 0) QSKIP("root reads every folder");
    Write("a.txt", 100);
    // Mode 0100 leaves the owner only the right to enter the folder: it can be neither listed nor
    // written. The file has to be made before this.
    QVERIFY(chmod(QFile::encodeName(folder->path()).constData(), 0100) == 0);
    Open();
    QCOMPARE(dialog->FileList()->count(), 0);
    QTest::mouseClick(dialog->CompressButton(), Qt::LeftButton);
    // Nothing is selected, and elsewhere that gives an empty archive, so the failure comes from
    // the folder.
    QVERIFY(dialog->LastResult() < 0);
    QVERIFY(dialog->CompressButton()->isEnabled());
  }

  // A current folder that was removed cannot be listed nor written into, even by root.
  void RemovedFolderListsNothingAndKeepsRunning() {
    QVERIFY(QDir().mkdir("gone"));
    QVERIFY(QDir::setCurrent("gone"));
    Write("a.txt", 100);
    // rmdir takes only an empty folder, so the file has to go first.
    QVERIFY(QFile::remove("a.txt"));
    // The parent is named by its absolute path, because the process is still inside the folder
    // being removed. cleanup later moves it back to a folder that exists.
    QVERIFY(QDir(folder->path()).rmdir("gone"));
    Open();
    QCOMPARE(dialog->FileList()->count(), 0);
    QTest::mouseClick(dialog->CompressButton(), Qt::LeftButton);
    QVERIFY(dialog->LastResult() < 0);
    QVERIFY(dialog->CompressButton()->isEnabled());
  }

  void FullDiskFailsWithoutStoppingTheProgram() {
    if (!QFile::exists("/dev/full")) QSKIP("no /dev/full");
    Write("big.dat", 200000);
    // Every write to /dev/full fails as if the disk had no space left; the link puts it where the
    // archive is to be written.
    QVERIFY(QFile::link("/dev/full", "mfc00.zip"));
    Open();
    Click("big.dat");
    QTest::mouseClick(dialog->CompressButton(), Qt::LeftButton);
    QVERIFY(dialog->LastResult() < 0);
    QVERIFY(dialog->CompressButton()->isEnabled());
    // The failed run must leave the source file whole.
    QCOMPARE(QFileInfo("big.dat").size(), qint64(200000));
  }

  // Opens the same dialog twice, by the button and by the menu entry. Each opening blocks until
  // the handler below has pressed OK.
  void AboutFromButtonAndContextMenu() {
    Open();
    QList<QDialog *> seen;
    QStringList texts;
    connect(dialog.get(), &MfcZipDialog::AboutOpened, [&](QDialog *about) {
      seen << about;
      // The signal comes before exec, so the reading and the click wait for the dialog's own event
      // loop. about is captured by value, because the outer parameter is gone by the time the
      // timer fires.
      QTimer::singleShot(0, about, [&texts, about] {
        for (QLabel *label : about->findChildren<QLabel *>())
          if (!label->text().isEmpty()) texts << label->text();
        QTest::mouseClick(about->findChild<QPushButton *>("1"), Qt::LeftButton);
      });
    });
    QTest::mouseClick(dialog->findChild<QPushButton *>("1005"), Qt::LeftButton);
    QCOMPARE(seen.size(), 1);
    QVERIFY(texts.contains("mfczip Version 1.0"));

    const QList<QAction *> entries = dialog->SystemMenu()->Menu()->actions();
    // Three at least: one entry or more before the separator, the separator, and About at the end.
    QVERIFY(entries.size() >= 3);
    QVERIFY(entries[entries.size() - 2]->isSeparator());
    QCOMPARE(entries.last()->text(), QStringLiteral("&About mfczip..."));
    entries.last()->trigger();
    // Only the number counts: both dialogs are destroyed by now, so the stored pointers must not
    // be followed.
    QCOMPARE(seen.size(), 2);
  }

  void ExitEndsTheModalRun() {
    Open();
    // Has to be set up before exec, which returns only once the dialog ends; the timer fires in
    // its loop, and Exit then posts the done(0) that gives the result 0.
    QTimer::singleShot(0, dialog.get(), [this] {
      QTest::mouseClick(dialog->findChild<QPushButton *>("1006"), Qt::LeftButton);
    });
    QCOMPARE(dialog->exec(), 0);
    QVERIFY(!dialog->isVisible());
  }

  void F1ShowsHelp() {
    Open();
    QString shown;
    connect(dialog->Help(), &KVQtHelpKey::Showing, [&] {
      // The help box is modal and would hold up keyClick, so it is read and accepted from a timer
      // that runs in the box's own loop. If no message box is active, shown stays empty and the
      // check below fails.
      QTimer::singleShot(0, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
          shown = box->text();
          box->accept();
        }
      });
    });
    QTest::keyClick(dialog.get(), Qt::Key_F1);
    QVERIFY(shown.contains("mfc00.zip"));
  }

  void EveryControlIsInsideTheDialog() {
    Write("sample.txt", 10);
    Open();
    QCOMPARE(dialog->windowTitle(), QStringLiteral("mfczip"));
    QVERIFY(!dialog->windowIcon().isNull());
    const QStringList captions{"Current File:", "File Progress:", "Job Progress:"};
    for (const QString &caption : captions) {
      QLabel *label = Label(caption);
      QVERIFY2(label, qPrintable(caption));
      // Measured with the font really in use, since a substitute font may be wider than the
      // designed one.
      QVERIFY2(label->fontMetrics().horizontalAdvance(caption) <= label->width(),
               qPrintable(caption));
    }
    QLabel *description = Label("mfczip demonstrates the use of the KVCreate() function in the "
                                "simplified interface.  Simply select a batch of files in the "
                                "list box, then select the Compress list box to create "
                                "MFC00.ZIP.");
    QVERIFY(description);
    // The description wraps, so its height at the given width is what has to fit.
    QVERIFY(description->heightForWidth(description->width()) <= description->height());
    for (const char *id : {"1000", "1004", "1005", "1006", "1007", "1008", "1012"}) {
      QWidget *control = dialog->findChild<QWidget *>(id);
      QVERIFY2(control, id);
      QVERIFY2(dialog->rect().contains(control->geometry()), id);
    }
    // A button may be up to 4 pixels lower than its preferred height.
    for (QPushButton *button : dialog->findChildren<QPushButton *>())
      QVERIFY2(button->sizeHint().height() <= button->height() + 4, qPrintable(button->text()));
    // The text below a bar row ends above the next row.
    QVERIFY(dialog->CurrentFile()->geometry().bottom() < dialog->FileProgress()->geometry().top());
    QVERIFY(dialog->JobProgress()->geometry().bottom() <
            dialog->findChild<QWidget *>("1004")->geometry().top());

    MfcZipAboutDialog about;
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    QCOMPARE(about.windowTitle(), QStringLiteral("About mfczip"));
    // A label passes if its text fits its height when laid out at its width, or fits its width on
    // one line. The icon's label has no text and is passed over.
    for (QLabel *label : about.findChildren<QLabel *>())
      if (!label->text().isEmpty())
        QVERIFY2(label->heightForWidth(label->width()) <= label->height() ||
                     label->fontMetrics().horizontalAdvance(label->text()) <= label->width(),
                 qPrintable(label->text()));
    SaveScreenshot(&about, "mfczip-about.png");
  }

 private:
  // Writes into the current folder, as the name is relative. The seed is 1 to 7; 0 would use only
  // the first letter of the pattern. A failed check here ends only this helper, not the test that
  // called it.
  void Write(const char *name, int size) {
    QFile file(QString::fromUtf8(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(Content(static_cast<int>(qHash(QByteArray(name)) % 7 + 1), size)),
             qint64(size));
  }

  void Open() {
    // The old dialog has to go before the new one is built: the constructor registers itself as
    // the main window only when there is none, and otherwise the new dialog would never receive
    // progress.
    dialog.reset();
    dialog = std::make_unique<MfcZipDialog>();
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
  }

  QStringList Items() const {
    QStringList items;
    for (int row = 0; row < dialog->FileList()->count(); ++row)
      items << dialog->FileList()->item(row)->text();
    return items;
  }

  // Selects an item that is not selected yet; as a click toggles, clicking a selected one would
  // clear it and fail the last check.
  void Click(const QString &name) {
    KVQtFileList *list = dialog->FileList();
    const QList<QListWidgetItem *> found = list->findItems(name, Qt::MatchExactly);
    QVERIFY2(found.size() == 1, qPrintable(name));
    // An item outside the visible part has no place in the viewport to click on, so it is scrolled
    // into view first.
    list->scrollToItem(found.first());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(found.first()).center());
    QVERIFY2(found.first()->isSelected(), qPrintable(name));
  }

  // Finds a label by its exact text, since the captions have no object names; null when there is
  // none.
  QLabel *Label(const QString &text) const {
    for (QLabel *label : dialog->findChildren<QLabel *>())
      if (label->text() == text) return label;
    return nullptr;
  }

  // Saved in the build folder, and also into KV_SCREENSHOT_DIR when set (the README's
  // pictures are made with KV_SCREENSHOT_DIR=docs/images).
  static void SaveScreenshot(QWidget *window, const char *name) {
    const QPixmap picture = window->grab();
    QVERIFY(!picture.isNull());
    QVERIFY(picture.save(QDir(QStringLiteral(KV_BUILD_DIR)).filePath(name)));
    const QByteArray target = qgetenv("KV_SCREENSHOT_DIR");
    // The save is checked, so a target folder that does not exist fails the test.
    if (!target.isEmpty()) QVERIFY(picture.save(QDir(QString::fromLocal8Bit(target)).filePath(name)));
  }

  // Declared before the dialog, so that the dialog is destroyed first even without cleanup.
  std::unique_ptr<QTemporaryDir> folder;
  std::unique_ptr<MfcZipDialog> dialog;
  QString previous;
};

// Supplies main with an application object. The test class is declared in a source file, so its
// moc output has to be included below.
QTEST_MAIN(MfcZipTest)
#include "mfczip_test.moc"
