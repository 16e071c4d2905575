// The Qt adapter: bound windows, the pump hook, the file list, the progress panel, sizes,
// the context menu, the icon and the help key, on real widgets and real folders.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

#include "dialog_metrics.h"
#include "file_list.h"
#include "help_key.h"
#include "archive/zip_format.h"
#include "name_text.h"
#include "kvplatform.h"
#include "program_icon.h"
#include "progress_panel.h"
#include "pump_hook.h"
#include "system_menu.h"
#include "window_binding.h"

namespace {
// A failed QVERIFY records the failure and returns from Touch only, so the calling test still runs
// on to its own checks.
void Touch(const QString &path, const QByteArray &bytes = "x") {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}
}  // namespace

// QtTest runs each private slot as a test of its own. The class has no data members, so each test
// builds its own widgets, folders and bindings and does not rely on an earlier one.
class KVQtTest : public QObject {
  Q_OBJECT

 private slots:
  void BindingShowsLibraryTextBeforeReturn() {
    QLineEdit edit;
    QLabel label;
    KVQtWindowBinding editBinding(&edit);
    KVQtWindowBinding labelBinding(&label);
    QString seenInHandler;
    // The handler reads the widget while the signal is being delivered. Getting the new text on
    // both sides of the "|" shows that the widget was updated before Changed went out.
    connect(&editBinding, &KVQtWindowBinding::Changed, [&](const QString &text) {
      seenInHandler = edit.text() + "|" + text;
    });
    PlatWindowSetText(editBinding.Window(), "report.txt");
    QCOMPARE(seenInHandler, QStringLiteral("report.txt|report.txt"));
    QCOMPARE(edit.text(), QStringLiteral("report.txt"));
    PlatWindowSetText(labelBinding.Window(), "42");
    QCOMPARE(label.text(), QStringLiteral("42"));
    QCOMPARE(labelBinding.Text(), QStringLiteral("42"));
  }

  void BindingTakesTypedTextIntoWindow() {
    QLineEdit edit(QStringLiteral("first"));
    KVQtWindowBinding binding(&edit);
    // Text that the widget held before it was bound must already be in the window.
    QCOMPARE(QString::fromUtf8(PlatWindowGetText(binding.Window())), QStringLiteral("first"));
    QSignalSpy changed(&binding, &KVQtWindowBinding::Changed);
    // The spy is already listening here, yet the expected count is 2: one for each typed key, none
    // for the clear.
    edit.clear();
    QTest::keyClicks(&edit, "ab");
    QCOMPARE(QString::fromUtf8(PlatWindowGetText(binding.Window())), QStringLiteral("ab"));
    QCOMPARE(changed.count(), 2);
  }

  void BindingOutlivesWidget() {
    auto *edit = new QLineEdit;
    KVQtWindowBinding binding(edit);
    // The widget goes first, so the window must keep accepting and returning text with no widget
    // behind it.
    delete edit;
    PlatWindowSetText(binding.Window(), "still kept");
    QCOMPARE(binding.Text(), QStringLiteral("still kept"));
  }

  void PumpHookRunsWaitingEventsAndRestores() {
    void *before = nullptr;
    PlatPumpHook previous = PlatGetPumpHook(&before);
    bool ran = false;
    {
      KVQtPumpHook hook;
      QVERIFY(KVQtPumpHook::Current() == &hook);
      QTimer::singleShot(0, [&] { ran = true; });
      // A zero timer needs one pass to become due; the library pumps many times per call.
      for (int i = 0; i < 50 && !ran; ++i) PlatPumpMessages();
      QVERIFY(ran);
      QVERIFY(hook.PumpCount() > 0);
    }
    void *after = nullptr;
    // Function and context are compared separately, because a restored function with the wrong
    // context would be called with foreign data.
    QVERIFY(PlatGetPumpHook(&after) == previous);
    QCOMPARE(after, before);
    QVERIFY(KVQtPumpHook::Current() == nullptr);
  }

  void MaskMatchesBareNames() {
    struct Case { const char *mask; const char *name; bool match; };
    // "README" has no dot and passes "*.*" only through the special case in Matches. The empty
    // name skips the main loop and leaves "*" to the loop for trailing stars. In "a*b*c" against
    // "aXbYbc" the second star has to grow over "Yb" before the "c" fits.
    static const Case kCases[] = {
        {"*.*", "README", true},   {"*.*", "a.zip", true},     {"*.zip", "a.zip", true},
        {"*.zip", "a.ZIP", false}, {"*.zip", "a.zip.bak", false}, {"?.txt", "a.txt", true},
        {"?.txt", "ab.txt", false}, {"a*b*c", "aXbYbc", true},  {"*", "", true},
        {"a*", "b", false},        {"**.zip", "x.zip", true},   {"", "a", false},
    };
    for (const Case &c : kCases)
      QVERIFY2(KVQtFileList::Matches(c.mask, c.name) == c.match,
               qPrintable(QStringLiteral("%1 vs %2").arg(c.mask, c.name)));
  }

  void FileListShowsOrdinaryFilesSorted() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const char *name : {"b.zip", "A.zip", "a.zip", "notes.txt", ".hidden.zip", "README"})
      Touch(dir.filePath(name));
    // The folder's name fits "*.zip", so only its being a folder can keep it out of the masked
    // listing below.
    QVERIFY(QDir(dir.path()).mkdir("folder.zip"));
    Touch(dir.filePath("locked.zip"));
    QVERIFY(QFile::setPermissions(dir.filePath("locked.zip"), QFile::ReadOwner));

    KVQtFileList list;
    list.SetFolder(dir.path());
    QCOMPARE(Items(list), QStringList({"A.zip", "README", "a.zip", "b.zip", "locked.zip",
                                       "notes.txt"}));
    list.SetMask("*.zip");
    QCOMPARE(Items(list), QStringList({"A.zip", "a.zip", "b.zip", "locked.zip"}));
    list.SetWritableOnly(true);
    // Root can write to a file despite its read-only mode, so "locked.zip" would stay listed for
    // root.
    if (geteuid() != 0) QCOMPARE(Items(list), QStringList({"A.zip", "a.zip", "b.zip"}));
    Touch(dir.filePath("c.zip"));
    // The list does not watch the folder; the new file shows up only after another listing.
    list.Refresh();
    QVERIFY(Items(list).contains("c.zip"));
  }

  void FileListSelectionKindsAndPrefix() {
    QTemporaryDir dir;
    // Sorted by bytes these become rows 0 "AB.txt", 1 "ab", 2 "abc" and 3 "b", which the row
    // numbers below rely on.
    for (const char *name : {"AB.txt", "ab", "abc", "b"}) Touch(dir.filePath(name));
    KVQtFileList list;
    list.SetFolder(dir.path());
    list.SetSelection(KVQtFileList::Toggle);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    // Row 1 is clicked twice and so ends up unselected, which leaves rows 2 and 3.
    for (int row : {1, 2, 1, 3}) {
      const QRect rect = list.visualItemRect(list.item(row));
      QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, rect.center());
    }
    QCOMPARE(list.SelectedNames(), QStringList({"abc", "b"}));
    QCOMPARE(list.FindPrefix("ab"), 0);
    QCOMPARE(list.FindPrefix("ABC"), 2);
    // Starting at row 1 passes over "AB.txt", which the same prefix found from row 0.
    QCOMPARE(list.FindPrefix("ab", 1), 1);
    QCOMPARE(list.FindPrefix("zz"), -1);
    list.SetSelection(KVQtFileList::Single);
    list.item(0)->setSelected(true);
    QCOMPARE(list.selectionMode(), QAbstractItemView::SingleSelection);
  }

  void FileListOfUnreadableFolderIsEmpty() {
    QTemporaryDir dir;
    Touch(dir.filePath("a.zip"));
    KVQtFileList list;
    list.SetFolder(dir.filePath("missing"));
    QCOMPARE(list.count(), 0);
    if (geteuid() == 0) return;  // root reads every folder
    QVERIFY(chmod(QFile::encodeName(dir.path()).constData(), 0) == 0);
    list.SetFolder(dir.path());
    QCOMPARE(list.count(), 0);
    // The rights are given back so that QTemporaryDir can remove the folder and its file when it
    // goes out of scope.
    QVERIFY(chmod(QFile::encodeName(dir.path()).constData(), 0700) == 0);
  }

  // Names that are not UTF-8 read as CP437, byte for byte as the library names files on disk.
  void NameTextDecodesAsTheLibraryNamesFiles() {
    // A single byte from 0x80 up between two ASCII letters is never valid UTF-8, so each value
    // here takes the CP437 path. The array has no terminating null, hence the explicit length of
    // 3.
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
      const char name[] = {'a', static_cast<char>(byte), 'z'};
      QCOMPARE(KVQtNameText(QByteArrayView(name, 3)),
               QString::fromStdString(KVZipCp437ToUtf8(name, 3)));
    }
    QCOMPARE(KVQtNameText("caf\x82.txt"), QString::fromUtf8("caf\xc3\xa9.txt"));
    // The bytes C3 A9 are valid UTF-8 and must become one letter, where CP437 would make two
    // characters of them.
    QCOMPARE(KVQtNameText("caf\xc3\xa9.txt"), QString::fromUtf8("caf\xc3\xa9.txt"));
    QCOMPARE(KVQtNameText("dir/plain.txt"), QStringLiteral("dir/plain.txt"));
    QCOMPARE(KVQtNameText(""), QString());
  }

  void PanelShowsPercentOrCaption() {
    KVQtProgressPanel panel;
    panel.SetCaption("Ready");
    panel.SetPercent(42.7);
    // The fraction is cut off; rounding would give 43.
    QCOMPARE(panel.ShownText(), QStringLiteral("42%"));
    panel.SetShowPercent(false);
    QCOMPARE(panel.ShownText(), QStringLiteral("Ready"));
    panel.SetPercent(150);
    QCOMPARE(panel.Percent(), 100.0);
    panel.SetPercent(-3);
    QCOMPARE(panel.Percent(), 0.0);
    panel.SetPercent(std::nan(""));
    QCOMPARE(panel.Percent(), 0.0);
    panel.resize(panel.sizeHint());
    // grab renders the widget into a pixmap, so paintEvent runs without the panel being shown.
    QVERIFY(!panel.grab().isNull());

    struct Case { const char *text; double value; };
    // Parsing stops at the first character that does not fit, so " 12abc" gives 12. "-1" stays
    // negative, since limiting the range is left to SetPercent.
    static const Case kCases[] = {
        {"75", 75}, {" 12abc", 12}, {"-1", -1}, {"3.5%", 3.5}, {"", 0}, {"abc", 0}, {".", 0},
        {"+8", 8},
    };
    for (const Case &c : kCases)
      QVERIFY2(KVQtProgressPanel::ValueOfText(c.text) == c.value, c.text);
  }

  void SizesFollowTwipsAndDialogUnits() {
    QCOMPARE(KVQtDialogMetrics::TwipsToPixels(5700), 380);
    QCOMPARE(KVQtDialogMetrics::TwipsToPixels(15), 1);
    const QFont font = KVQtDialogMetrics::DesignFont("MS Sans Serif", 8);
    QCOMPARE(font.pointSize(), 8);
    // QFont reports the family that was asked for; QFontInfo reports the one really in use.
    QVERIFY(QFontInfo(font).family() != QStringLiteral("MS Sans Serif"));
    const KVQtDialogMetrics metrics(font);
    const QFontMetrics fm(font);
    QCOMPARE(metrics.BaseHeight(), fm.height());
    QVERIFY(metrics.BaseWidth() > 2 && metrics.BaseWidth() < fm.height());
    QCOMPARE(metrics.X(4), metrics.BaseWidth());
    QCOMPARE(metrics.Y(8), metrics.BaseHeight());
    // Four horizontal units make one base width and eight vertical units one base height, so these
    // numbers divide without a remainder whatever the font.
    QCOMPARE(metrics.Rect(4, 8, 8, 16),
             QRect(metrics.BaseWidth(), metrics.BaseHeight(), 2 * metrics.BaseWidth(),
                   2 * metrics.BaseHeight()));
  }

  void SystemMenuAddsEntryAfterSeparator() {
    QWidget dialog;
    KVQtSystemMenu menu(&dialog);
    QCOMPARE(menu.AddEntry(QString(), [] {}), nullptr);
    int runs = 0;
    QAction *about = menu.AddEntry("&About mfczip...", [&] { ++runs; });
    const QList<QAction *> actions = menu.Menu()->actions();
    // The three are Close, the separator and the new entry; the call with the empty text must have
    // added nothing, not even a separator.
    QCOMPARE(actions.size(), 3);
    QVERIFY(actions[1]->isSeparator());
    QCOMPARE(actions[2], about);
    about->trigger();
    QCOMPARE(runs, 1);
    QCOMPARE(dialog.contextMenuPolicy(), Qt::CustomContextMenu);
  }

  void IconHasBothSizes() {
    QWidget window;
    KVQtProgramIcon::Apply(&window);
    QCOMPARE(KVQtProgramIcon::Large().size(), QSize(32, 32));
    QVERIFY(!window.windowIcon().pixmap(16, 16).isNull());
    QCOMPARE(window.windowIcon().availableSizes().size(), 2);
  }

  void F1ShowsHelp() {
    QWidget window;
    KVQtHelpKey help(&window, "mfczip", "Select files, then Compress.");
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QString shown;
    connect(&help, &KVQtHelpKey::Showing, [&] {
      // Showing is emitted before the box opens, so closing it has to wait. The zero timer fires
      // inside the event loop that exec runs, when the box is the active modal widget.
      QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) return;
        shown = box->text();
        box->accept();
      });
    });
    // The key press opens the box and does not return until the timer has closed it, so the text
    // can be compared straight away.
    QTest::keyClick(&window, Qt::Key_F1);
    QCOMPARE(shown, QStringLiteral("Select files, then Compress."));
  }

 private:
  // Texts are gathered in row order, so comparing the result checks the sorting as well as the
  // filtering.
  static QStringList Items(const KVQtFileList &list) {
    QStringList items;
    for (int row = 0; row < list.count(); ++row) items << list.item(row)->text();
    return items;
  }
};

// Creates the QApplication that the widgets and the pump hook need, then runs the tests.
QTEST_MAIN(KVQtTest)
#include "kvqt_test.moc"
