// vbzipdir driven headless: the program started in a fresh folder with its library and
// archives made by Python's zipfile, real clicks and typing, and zipfile and unzip as judges
// of what Write Directory leaves on disk.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "about_form.h"
#include "file_list.h"
#include "form1.h"
#include "formats.h"
#include "record_library.h"
#include "record_test_folder.h"

using recordtest::RecordTestFolder;
using vbzipdir::Form1;

namespace {

// `count` deflated members m00.txt ... with comments c0 ..., and the archive comment
// "archive comment".
QString Members(const QString &name, int count) {
  // The text is a Python script with two placeholders, and replace is case sensitive, so only the
  // capitals change. Member i repeats its text 40 + i times, so members differ in content and
  // length: m00.txt holds "member 0 " 40 times, 360 bytes. Judge recomputes the same formula, so
  // the two scripts must change together.
  return QStringLiteral(
             "import zipfile\n"
             "with zipfile.ZipFile('NAME', 'w') as z:\n"
             "    for i in range(COUNT):\n"
             "        info = zipfile.ZipInfo('m%02d.txt' % i, (1997, 3, 7, 9, 5, 0))\n"
             "        info.compress_type = 8\n"
             "        info.comment = b'c%d' % i\n"
             "        z.writestr(info, (b'member %d ' % i) * (40 + i))\n"
             "    z.comment = b'archive comment'\n")
      .replace("NAME", name)
      .replace("COUNT", QString::number(count));
}

// The members' names, comments and contents, and the archive comment, as zipfile reads them.
QString Judge(const RecordTestFolder &folder, const QString &name) {
  // Each output line is the name, the comment and True or False, as in "m01.txt updated True". The
  // content check counts members by position, so a reordered directory also turns lines to False.
  // Only the text is returned, not the script's result; callers compare it with the full expected
  // list.
  QString out;
  folder.Python(QStringLiteral("import zipfile\n"
                               "z = zipfile.ZipFile('NAME')\n"
                               "print('comment=' + z.comment.decode())\n"
                               "for i, info in enumerate(z.infolist()):\n"
                               "    ok = z.read(info) == (b'member %d ' % i) * (40 + i)\n"
                               "    print(info.filename, info.comment.decode(), ok)\n")
                    .replace("NAME", name),
                &out);
  return out;
}

// QVERIFY returns from the function it stands in, so this helper has to return void.
void Select(QListWidget *list, const QString &text) {
  const QList<QListWidgetItem *> items = list->findItems(text, Qt::MatchExactly);
  QVERIFY2(items.size() == 1, qPrintable(text));
  // visualItemRect is in viewport coordinates, and the viewport is the widget that receives a
  // list's mouse events, so the click goes there and not to the list itself.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    list->visualItemRect(items.first()).center());
  QVERIFY(items.first()->isSelected());
}

void DoubleClick(QListWidget *list, const QString &text) {
  const QList<QListWidgetItem *> items = list->findItems(text, Qt::MatchExactly);
  QVERIFY2(items.size() == 1, qPrintable(text));
  const QPoint at = list->visualItemRect(items.first()).center();
  // The plain click comes first, as from a real mouse, so the row is already picked when the
  // double click arrives.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
}

// Replaces the box's text by key events alone, as a user would, instead of setText. The cursor is
// left at the end, so a test can go on typing after it.
void Type(QLineEdit *box, const QString &text) {
  box->selectAll();
  QTest::keyClick(box, Qt::Key_Delete);
  QTest::keyClicks(box, text);
}

// Keeps row order, so a comparison with a QStringList checks the sorting as well as the names.
QStringList Items(const QListWidget *list) {
  QStringList texts;
  for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
  return texts;
}

}  // namespace

// QtTest runs each private slot as a test, and a slot ending in _data supplies the rows for the
// one it is named after. Tests that use the form make their own folder, so no archive carries over
// between them. The folder is declared before the form and is therefore destroyed after it, which
// keeps the files in place while the form unloads.
class VbZipDirTest : public QObject {
  Q_OBJECT

 private slots:
  void StartShowsItsControls() {
    RecordTestFolder folder;
    QVERIFY(folder.Ok());
    // b.zip is made before a.zip, so the expected order below cannot come from the order of
    // creation. notes.txt is there to be left out of the list.
    QVERIFY(folder.Python(Members("b.zip", 3)) == 0);
    QVERIFY(folder.Python(Members("a.zip", 2)) == 0);
    QVERIFY(folder.Write("notes.txt", "not listed"));
    auto form = folder.Start<Form1>();
    QCOMPARE(form->windowTitle(), QStringLiteral("vbzipdir"));
    QCOMPARE(form->size(), QSize(484, 311));
    QCOMPARE(Items(form->File1()), QStringList({"a.zip", "b.zip"}));
    QCOMPARE(form->Contents()->count(), 0);
    struct Text {
      QWidget *widget;
      const char *text;
    };
    // Text boxes start with these texts too, so each row can be checked in the same way whether
    // its widget is a box or a button.
    const Text kTexts[] = {{form->Command1(), "Read Archive"},
                           {form->About(), "About"},
                           {form->Exit(), "Exit"},
                           {form->UpdateFileComment(), "Update File Comment"},
                           {form->UpdateZipComment(), "Update ZIP Comment"},
                           {form->WriteDirectory(), "Write Directory"},
                           {form->FileName(), "Text1"},
                           {form->Comment(), "Comment"},
                           {form->Size(), "Size"},
                           {form->CompressedSize(), "CompressedSize"},
                           {form->Crc(), "crc"},
                           {form->DateStamp(), "DateStamp"},
                           {form->TimeStamp(), "TimeStamp"},
                           {form->ArchiveComment(), "Archive Comment"},
                           {form->Level(), "Level"},
                           {form->ReadOnly(), "ReadOnly"},
                           {form->Archive(), "Archive"},
                           {form->System(), "System"},
                           {form->Hidden(), "Hidden"},
                           {form->Directory(), "Directory"}};
    // A widget matches just one of the two casts; check boxes and push buttons both arrive as
    // QAbstractButton. For a button the size hint must also fit its width, or the caption would be
    // cut off.
    for (const Text &t : kTexts) {
      QString shown;
      if (auto *box = qobject_cast<QLineEdit *>(t.widget)) shown = box->text();
      if (auto *button = qobject_cast<QAbstractButton *>(t.widget)) {
        shown = button->text();
        QVERIFY2(button->sizeHint().width() <= button->width(), t.text);
      }
      QCOMPARE(shown, QString::fromUtf8(t.text));
      QVERIFY2(t.widget->isVisible(), t.text);
    }
    // Before any read there is no archive handle, and the upper bound of 0 leaves a single
    // element, the closing record.
    QVERIFY(form->Entries().Closing().ArchiveHandle() == nullptr);
    QCOMPARE(form->Entries().UpperBound(), 0);

    // The picture shows an archive read and an entry picked.
    DoubleClick(form->File1(), "b.zip");
    Select(form->Contents(), "m01.txt");
    QCOMPARE(recordtest::LayoutFaults(form.get()), QStringList());
    QVERIFY(recordtest::SaveScreenshot(form.get(), "vbzipdir.png"));
  }

  // Read Archive fills ten elements for ten entries and grows to 20 for an 11th; the array
  // ends with one element more than there are entries.
  void ReadGrowsTheArrayInStepsOfTen_data() {
    QTest::addColumn<int>("members");
    QTest::addColumn<QList<int>>("bounds");
    // Each number is an upper bound, so 9 means ten elements. Ten entries fit: 0 to start, 9 for
    // the first block, then 10 for entries 0 to 9 plus the closing element. The eleventh entry
    // needs a second block, 19, and the array is then cut back to 11.
    QTest::newRow("ten") << 10 << QList<int>{0, 9, 10};
    QTest::newRow("eleven") << 11 << QList<int>{0, 9, 19, 11};
  }
  void ReadGrowsTheArrayInStepsOfTen() {
    QFETCH(int, members);
    QFETCH(QList<int>, bounds);
    RecordTestFolder folder;
    QVERIFY(folder.Ok());
    QVERIFY(folder.Python(Members("a.zip", members)) == 0);
    QList<int> seen;  // outlives the form, whose Unload still redimensions the array
    auto form = folder.Start<Form1>();
    // The observer is set after Start, so the list holds only the bounds set by the clicks that
    // follow.
    form->Entries().SetRedimObserver([&](int32_t upper) { seen << upper; });
    Select(form->File1(), "a.zip");
    QTest::mouseClick(form->Command1(), Qt::LeftButton);
    QCOMPARE(seen, bounds);
    QCOMPARE(form->Contents()->count(), members);
    QCOMPARE(form->Entries().UpperBound(), members);
    QCOMPARE(form->Contents()->item(members - 1)->text(),
             QString::asprintf("m%02d.txt", members - 1));
    QCOMPARE(form->ArchiveComment()->text(), QStringLiteral("archive comment"));
  }

  void FieldFormats() {
    RecordTestFolder folder;
    QVERIFY(folder.Ok());
    QString lowCrc;
    // The script makes one member for each edge: an empty one, one of exactly 1024 bytes, and one
    // whose CRC starts with a zero digit. The loop tries "0", "1", "2" and so on until the CRC is
    // below 0x10000000, and prints that CRC without padding. In the attributes, 0x21 is read-only
    // (0x01) plus archive (0x20). ZIP keeps seconds in steps of two, so an odd second would not
    // read back as written.
    QVERIFY(folder.Python(
                "import zipfile, zlib\n"
                "i = 0\n"
                "while zlib.crc32(b'%d' % i) >= 0x10000000: i += 1\n"
                "low = b'%d' % i\n"
                "with zipfile.ZipFile('f.zip', 'w') as z:\n"
                "    e = zipfile.ZipInfo('empty.txt', (1980, 1, 1, 0, 0, 0))\n"
                "    e.create_system = 0\n"
                "    e.external_attr = 0x21\n"
                "    z.writestr(e, b'')\n"
                "    k = zipfile.ZipInfo('kilo.txt', (1997, 3, 7, 9, 5, 0))\n"
                "    k.compress_type = 8\n"
                "    k.create_system = 0\n"
                "    k.external_attr = 0x20\n"
                "    k.comment = b'one kilobyte'\n"
                "    z.writestr(k, b'k' * 1024)\n"
                "    z.writestr(zipfile.ZipInfo('low.txt', (2001, 12, 31, 23, 59, 58)), low)\n"
                "print('%X' % zlib.crc32(low))\n",
                &lowCrc) == 0);
    lowCrc = lowCrc.trimmed();
    // Proves that the script did find a CRC of fewer than eight digits; without that the last
    // comparison of Crc would not show that leading zeros are dropped.
    QVERIFY(lowCrc.size() < 8);
    auto form = folder.Start<Form1>();
    DoubleClick(form->File1(), "f.zip");
    QCOMPARE(Items(form->Contents()), QStringList({"empty.txt", "kilo.txt", "low.txt"}));
    // The separators follow the locale of the machine, so the expected dates and times are built
    // with the same ones.
    const QChar d = vbzipdir::DateSeparator(), t = vbzipdir::TimeSeparator();

    // A null text means that the field is not compared for that member. The deflated size of
    // kilo.txt, for one, depends on the compressor.
    struct Shown {
      const char *name;
      const char *comment, *size, *compressed, *crc;
      int month, day, year, hour, minute, second;
      const char *level;
      bool readOnly, archive;
    };
    // The leading space in the numbers is the place of the sign. Level reads 0 for the two stored
    // members and 1 for the deflated one.
    const Shown kShown[] = {
        {"empty.txt", "", " 0", " 0", "0", 1, 1, 1980, 0, 0, 0, " 0", true, true},
        {"kilo.txt", "one kilobyte", " 1024", nullptr, nullptr, 3, 7, 1997, 9, 5, 0, " 1", false,
         true},
        {"low.txt", "", nullptr, nullptr, nullptr, 12, 31, 2001, 23, 59, 58, " 0", false, false},
    };
    for (const Shown &s : kShown) {
      Select(form->Contents(), s.name);
      QCOMPARE(form->FileName()->text(), QString::fromUtf8(s.name));
      QCOMPARE(form->Comment()->text(), QString::fromUtf8(s.comment));
      if (s.size) QCOMPARE(form->Size()->text(), QString::fromUtf8(s.size));
      if (s.compressed) QCOMPARE(form->CompressedSize()->text(), QString::fromUtf8(s.compressed));
      if (s.crc) QCOMPARE(form->Crc()->text(), QString::fromUtf8(s.crc));
      QCOMPARE(form->DateStamp()->text(), QString::asprintf("%02d", s.month) + d +
                                              QString::asprintf("%02d", s.day) + d +
                                              QString::number(s.year));
      QCOMPARE(form->TimeStamp()->text(), QString::asprintf("%02d", s.hour) + t +
                                              QString::asprintf("%02d", s.minute) + t +
                                              QString::asprintf("%02d", s.second));
      QCOMPARE(form->Level()->text(), QString::fromUtf8(s.level));
      QCOMPARE(form->ReadOnly()->isChecked(), s.readOnly);
      QCOMPARE(form->Archive()->isChecked(), s.archive);
      QVERIFY(!form->System()->isChecked());
      QVERIFY(!form->Hidden()->isChecked());
      QVERIFY(!form->Directory()->isChecked());
    }
    // The CRC from the script is known only at run time, so it is compared here and not in the
    // table.
    Select(form->Contents(), "low.txt");
    QCOMPARE(form->Crc()->text(), lowCrc);
    // One leading space stands for the sign; a second would mean that the number was padded to a
    // width.
    QVERIFY(!form->CompressedSize()->text().startsWith("  "));
  }

  void FormatRules() {
    struct Number {
      int64_t value;
      const char *text;
    };
    // Zero and positive numbers get a space where a negative one has its minus sign. The smallest
    // 32-bit value is written as a subtraction because 2147483648 does not fit an int.
    constexpr Number kNumbers[] = {
        {0, " 0"}, {1024, " 1024"}, {-1, "-1"}, {-2147483647 - 1, "-2147483648"}};
    for (const Number &n : kNumbers)
      QCOMPARE(vbzipdir::SignedNumber(n.value), QString::fromUtf8(n.text));
    // CrcText inverts the bits of its argument before it prints them: the complement of 0xABCD
    // shows as ABCD, and all ones show as 0. The digits are upper case, without leading zeros.
    QCOMPARE(vbzipdir::CrcText(~0x0000ABCDu), QStringLiteral("ABCD"));
    QCOMPARE(vbzipdir::CrcText(0xFFFFFFFFu), QStringLiteral("0"));
    // The order of the arguments is month, day, year, and one-digit parts are padded to two.
    QCOMPARE(vbzipdir::DateText(3, 7, 1997, '/'), QStringLiteral("03/07/1997"));
    QCOMPARE(vbzipdir::DateText(1, 1, 1980, '.'), QStringLiteral("01.01.1980"));
    QCOMPARE(vbzipdir::TimeText(9, 5, 0, ':'), QStringLiteral("09:05:00"));
    QCOMPARE(vbzipdir::DateSeparator(QLocale(QLocale::German, QLocale::Germany)), QChar('.'));
    QCOMPARE(vbzipdir::DateSeparator(QLocale(QLocale::English, QLocale::UnitedStates)), QChar('/'));
    QCOMPARE(vbzipdir::TimeSeparator(QLocale(QLocale::English, QLocale::UnitedStates)), QChar(':'));
    // The C locale names its months: no numeric separator, so the default one.
    QCOMPARE(vbzipdir::DateSeparator(QLocale::c()), QChar('/'));
    // The system locale differs between machines, so no particular character can be expected here,
    // only that it is not white space.
    QVERIFY(!vbzipdir::DateSeparator(QLocale::system()).isSpace());
  }

  // Typed comments reach the file only through the update buttons and Write Directory.
  void CommentsAreWrittenOnlyAfterUpdate() {
    RecordTestFolder folder;
    QVERIFY(folder.Ok());
    QVERIFY(folder.Python(Members("a.zip", 3)) == 0);
    auto form = folder.Start<Form1>();
    DoubleClick(form->File1(), "a.zip");

    // m00.txt gets text without an update, and picking m01.txt then refills the box, so "typed
    // only" must be gone. Only m01.txt has its button pressed, and the archive comment is typed
    // but not updated. The first write must therefore change one comment out of four.
    Select(form->Contents(), "m00.txt");
    Type(form->Comment(), "typed only");
    Select(form->Contents(), "m01.txt");
    Type(form->Comment(), "updated");
    QTest::mouseClick(form->UpdateFileComment(), Qt::LeftButton);
    Type(form->ArchiveComment(), "typed archive comment");
    QTest::mouseClick(form->WriteDirectory(), Qt::LeftButton);
    QCOMPARE(Judge(folder, "a.zip").split('\n', Qt::SkipEmptyParts),
             QStringList({"comment=archive comment", "m00.txt c0 True", "m01.txt updated True",
                          "m02.txt c2 True"}));

    // The array and the archive stay: edit again and write again.
    QTest::mouseClick(form->UpdateZipComment(), Qt::LeftButton);
    // The second write adds the archive comment, which is still in its box from before. "updated"
    // has to survive, which shows that both writes come from the same array.
    QTest::mouseClick(form->WriteDirectory(), Qt::LeftButton);
    QCOMPARE(Judge(folder, "a.zip").split('\n', Qt::SkipEmptyParts),
             QStringList({"comment=typed archive comment", "m00.txt c0 True",
                          "m01.txt updated True", "m02.txt c2 True"}));
    QVERIFY(folder.UnzipTest("a.zip"));

    // Read back through the program itself.
    DoubleClick(form->File1(), "a.zip");
    QCOMPARE(form->ArchiveComment()->text(), QStringLiteral("typed archive comment"));
    Select(form->Contents(), "m01.txt");
    QCOMPARE(form->Comment()->text(), QStringLiteral("updated"));
  }

  // Write Directory keeps what the archive held for each member (its mode, made on Unix),
  // and a UTF-8 comment for an ASCII-named member leaves both its headers agreeing on the
  // UTF-8 flag.
  void WriteDirectoryKeepsModesAndBit11() {
    RecordTestFolder folder;
    QVERIFY(folder.Ok());
    // The Unix mode sits in the upper 16 bits of external_attr, and 0o100000 marks a regular file.
    // Two different modes are used so that one value written to all members would be noticed.
    QVERIFY(folder.Python("import zipfile\nz = zipfile.ZipFile('modes.zip', 'w')\n"
                          "for name, mode in (('run.sh', 0o755), ('secret.txt', 0o600)):\n"
                          "  i = zipfile.ZipInfo(name, (2026, 1, 2, 3, 4, 6))\n"
                          "  i.create_system = 3\n"
                          "  i.external_attr = (0o100000 | mode) << 16\n"
                          "  z.writestr(i, name * 10)\n"
                          "z.close()\n") == 0);
    auto form = folder.Start<Form1>();
    DoubleClick(form->File1(), "modes.zip");
    Select(form->Contents(), "run.sh");
    // keyClicks types ASCII only: the u with umlaut comes as a key event of its own text.
    Type(form->Comment(), "gr");
    // The key event carries its own text and lands at the end of "gr", where Type left the cursor.
    // With the "n" typed next, the box holds a word of four characters and five UTF-8 bytes.
    QTest::sendKeyEvent(QTest::Click, form->Comment(), Qt::Key_Udiaeresis, QString::fromUtf8("\xC3\xBC"),
                        Qt::NoModifier);
    QTest::keyClicks(form->Comment(), "n");
    QTest::mouseClick(form->UpdateFileComment(), Qt::LeftButton);
    QTest::mouseClick(form->WriteDirectory(), Qt::LeftButton);
    QString output;
    QVERIFY2(folder.UnzipTest("modes.zip", &output), qPrintable(output));
    // The text is searched as well as the result, because unzip words a disagreement between a
    // local header and the directory as a mismatch.
    QVERIFY2(!output.contains("mismatch"), qPrintable(output));
    QCOMPARE(folder.Python("import zipfile\nfor i in zipfile.ZipFile('modes.zip').infolist():\n"
                           "  print(i.filename, i.create_system, oct(i.external_attr >> 16), i.comment.decode('utf-8'))\n",
                           &output),
             0);
    // 0o100755 is the file type bit plus 0o755, and 3 is the system the script stored. secret.txt
    // has no comment, so its line ends in a space.
    QCOMPARE(output, QString::fromUtf8("run.sh 3 0o100755 gr\xC3\xBCn\nsecret.txt 3 0o100600 \n"));
  }

  void UpdateWithoutSelectionChangesNothing() {
    RecordTestFolder folder;
    QVERIFY(folder.Ok());
    QVERIFY(folder.Python(Members("a.zip", 2)) == 0);
    auto form = folder.Start<Form1>();
    DoubleClick(form->File1(), "a.zip");
    // The double click read the archive but picked no member, which is the state this test needs.
    QVERIFY(form->Contents()->selectedItems().isEmpty());
    Type(form->Comment(), "nowhere");
    QTest::mouseClick(form->UpdateFileComment(), Qt::LeftButton);
    // The upper bound is itself a valid index, that of the closing element, so the loop includes
    // it.
    for (int i = 0; i <= form->Entries().UpperBound(); ++i)
      QVERIFY(form->Entries()[i].Comment != "nowhere");
    const QByteArray before = folder.Read("a.zip");
    QTest::mouseClick(form->WriteDirectory(), Qt::LeftButton);
    QCOMPARE(Judge(folder, "a.zip").split('\n', Qt::SkipEmptyParts),
             QStringList({"comment=archive comment", "m00.txt c0 True", "m01.txt c1 True"}));
    Q_UNUSED(before);
  }

  // Read Archive with nothing selected frees the archive, empties the comment box and leaves
  // the names on show; Write Directory then does nothing.
  void ReadWithNothingSelectedFreesTheArchive() {
    RecordTestFolder folder;
    QVERIFY(folder.Ok());
    QVERIFY(folder.Python(Members("a.zip", 2)) == 0);
    auto form = folder.Start<Form1>();
    DoubleClick(form->File1(), "a.zip");
    // Shows that the read did take a handle, so that the null checked after the second Read
    // Archive means it was freed.
    QVERIFY(form->Entries().Closing().ArchiveHandle() != nullptr);
    form->File1()->clearSelection();
    QTest::mouseClick(form->Command1(), Qt::LeftButton);
    QVERIFY(form->Entries().Closing().ArchiveHandle() == nullptr);
    // The array is back to its single closing element although the names still stand in the list,
    // so the list's count is no measure of the array's size here.
    QCOMPARE(form->Entries().UpperBound(), 0);
    QCOMPARE(form->ArchiveComment()->text(), QString());
    QCOMPARE(Items(form->Contents()), QStringList({"m00.txt", "m01.txt"}));
    const QByteArray before = folder.Read("a.zip");
    // With no handle there is nothing to write to. Comparing the raw bytes also catches a rewrite
    // that would leave the same comments.
    QTest::mouseClick(form->WriteDirectory(), Qt::LeftButton);
    QCOMPARE(folder.Read("a.zip"), before);
  }

  void WriteBeforeAnyReadDoesNothing() {
    RecordTestFolder folder;
    QVERIFY(folder.Ok());
    QVERIFY(folder.Python(Members("a.zip", 2)) == 0);
    auto form = folder.Start<Form1>();
    const QByteArray before = folder.Read("a.zip");
    // The comment update comes first so that there is a pending change; even then the write must
    // leave the file alone, since no archive was read.
    QTest::mouseClick(form->UpdateZipComment(), Qt::LeftButton);
    QTest::mouseClick(form->WriteDirectory(), Qt::LeftButton);
    QCOMPARE(folder.Read("a.zip"), before);
  }

  void AboutShowsTheTextAsOneParagraph() {
    RecordTestFolder folder;
    QVERIFY(folder.Ok());
    auto form = folder.Start<Form1>();
    QString text;
    // The About window is modal, so the click below does not return until it closes. The timer is
    // therefore queued beforehand and fires inside the dialog's own event loop, where it reads the
    // text and ends the dialog with Escape.
    QTimer::singleShot(0, [&] {
      auto *about = qobject_cast<recordclients::AboutForm *>(QApplication::activeModalWidget());
      QVERIFY(about);
      text = about->Text1();
      QVERIFY(recordtest::SaveScreenshot(about, "vbzipdir-about.png"));
      QTest::keyClick(about, Qt::Key_Escape);
    });
    QTest::mouseClick(form->About(), Qt::LeftButton);
    // The pieces are joined with nothing between them, so any space at a seam has to be part of a
    // piece.
    QCOMPARE(text, Form1::AboutPieces().join(QString()));
    QVERIFY(text.startsWith(
        "VBZIPDIR demonstrates the simplified interface.  Double click on a zip file"));
    QVERIFY(text.endsWith("then pressing Write Directory."));
    QVERIFY(!text.contains('\n'));
  }

  // No notice; every button works and changes nothing.
  void MissingLibraryKeepsRunning() {
    RecordTestFolder folder(false);
    QVERIFY(folder.Ok());
    QVERIFY(folder.Python(Members("a.zip", 2)) == 0);
    const QByteArray before = folder.Read("a.zip");
    auto form = folder.Start<Form1>();
    // The box still has its starting text, so a failed load puts no message there. The double
    // click then empties it, although no member can be listed.
    QCOMPARE(form->ArchiveComment()->text(), QStringLiteral("Archive Comment"));
    DoubleClick(form->File1(), "a.zip");
    QCOMPARE(form->Contents()->count(), 0);
    QCOMPARE(form->ArchiveComment()->text(), QString());
    for (QPushButton *button : {form->Command1(), form->UpdateFileComment(),
                                form->UpdateZipComment(), form->WriteDirectory()})
      QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(folder.Read("a.zip"), before);
    QVERIFY(form->close());
  }

  // Not a ZIP file, or a truncated one: nothing is listed, the closing record holds the
  // archive, and Write Directory leaves the file as it was.
  void UnreadableArchive_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("not zip") << "text";
    QTest::newRow("truncated") << "truncated";
  }
  void UnreadableArchive() {
    QFETCH(QString, kind);
    RecordTestFolder folder;
    QVERIFY(folder.Ok());
    if (kind == "text") {
      QVERIFY(folder.Write("x.zip", recordtest::Content(2, 5000)));
    } else {
      QVERIFY(folder.Python(Members("full.zip", 4)) == 0);
      const QByteArray bytes = folder.Read("full.zip");
      // The end record takes 22 bytes and the comment "archive comment" 15, together 37. Cutting
      // 40 bytes removes all of that and the last 3 bytes of the directory, so no end record is
      // left to find.
      QVERIFY(folder.Write("x.zip", bytes.left(bytes.size() - 40)));
    }
    const QByteArray before = folder.Read("x.zip");
    auto form = folder.Start<Form1>();
    DoubleClick(form->File1(), "x.zip");
    QCOMPARE(form->Contents()->count(), 0);
    QCOMPARE(form->Entries().UpperBound(), 0);
    // A size of -1 in the closing record marks a failed read. The handle is set all the same, so a
    // handle that is not null does not prove that the directory could be read.
    QCOMPARE(form->Entries().Closing().Size, -1);
    QVERIFY(form->Entries().Closing().ArchiveHandle() != nullptr);
    QTest::mouseClick(form->UpdateZipComment(), Qt::LeftButton);
    QTest::mouseClick(form->WriteDirectory(), Qt::LeftButton);
    QCOMPARE(folder.Read("x.zip"), before);
    QVERIFY(form->close());
  }

  // The archive disappears after it was listed (before Read Archive) or after it was read
  // (before Write Directory): nothing crashes and no file appears in its place.
  void ArchiveThatDisappears_data() {
    // The two rows remove the file at different moments: while it is only selected in the list, or
    // when its entries are already in the array.
    QTest::addColumn<bool>("afterRead");
    QTest::newRow("before read") << false;
    QTest::newRow("before write") << true;
  }
  void ArchiveThatDisappears() {
    QFETCH(bool, afterRead);
    RecordTestFolder folder;
    QVERIFY(folder.Ok());
    QVERIFY(folder.Python(Members("a.zip", 3)) == 0);
    auto form = folder.Start<Form1>();
    Select(form->File1(), "a.zip");
    if (afterRead) QTest::mouseClick(form->Command1(), Qt::LeftButton);
    QVERIFY(QFile::remove(folder.File("a.zip")));
    if (!afterRead) {
      // The file list still shows the name, so the read starts and fails in the same way as for an
      // unreadable archive: no members and a size of -1.
      QTest::mouseClick(form->Command1(), Qt::LeftButton);
      QCOMPARE(form->Contents()->count(), 0);
      QCOMPARE(form->Entries().Closing().Size, -1);
    }
    QTest::mouseClick(form->UpdateZipComment(), Qt::LeftButton);
    QTest::mouseClick(form->WriteDirectory(), Qt::LeftButton);
    // The write must not create the archive anew from the entries kept in memory.
    QVERIFY(!folder.Exists("a.zip"));
    QVERIFY(form->isVisible());
    QVERIFY(form->close());
  }

  // Events delivered by the pump inside a directory read: picking and reading another file,
  // writing and closing the window all wait for nothing and free nothing.
  void EventsDuringAReadFreeNothing() {
    RecordTestFolder folder;
    QVERIFY(folder.Ok());
    // The counts are far apart, so if the nested read of small.zip took effect the list would show
    // 2 members instead of 400.
    QVERIFY(folder.Python(Members("big.zip", 400)) == 0);
    QVERIFY(folder.Python(Members("small.zip", 2)) == 0);
    auto form = folder.Start<Form1>();
    int inside = 0;
    // The timer is queued before the read starts and is delivered by the event pump within it. If
    // it fires when no call is running it returns without counting, and the check of inside then
    // fails, so the test cannot pass without having tested the nested case. The form is the
    // timer's context, so the lambda cannot run after the form is gone.
    QTimer::singleShot(0, form.get(), [&] {
      if (!recordclients::Busy()) return;
      ++inside;
      DoubleClick(form->File1(), "small.zip");
      QTest::mouseClick(form->Command1(), Qt::LeftButton);
      QTest::mouseClick(form->WriteDirectory(), Qt::LeftButton);
    });
    DoubleClick(form->File1(), "big.zip");
    QCOMPARE(inside, 1);
    QVERIFY(form->isVisible());
    QCOMPARE(form->Contents()->count(), 400);
    QCOMPARE(form->ArchiveComment()->text(), QStringLiteral("archive comment"));
    // A normal write after the nested events shows that the handle and the array are still usable.
    QTest::mouseClick(form->WriteDirectory(), Qt::LeftButton);
    QVERIFY(folder.UnzipTest("big.zip"));
    QVERIFY(form->close());
    QVERIFY(!recordclients::LibraryLoaded());
  }

  // A name that is not UTF-8 (and has no UTF-8 flag) is CP437, as the library decodes it for
  // the file it extracts: in the list and in the File Name box.
  void Cp437NamesShowAsOnDisk() {
    RecordTestFolder folder;
    QVERIFY(folder.Ok());
    // zipfile would store such a name as UTF-8; here it keeps the raw bytes, flag clear.
    QVERIFY(folder.Python(
                "import zipfile\n"
                "zipfile.ZipInfo._encodeFilenameFlags = "
                "lambda self: (self.filename.encode('latin-1'), self.flag_bits)\n"
                "with zipfile.ZipFile('names.zip', 'w') as z:\n"
                "    z.writestr('caf\\x82.txt', b'coffee')\n"
                "    z.writestr('\\x9c5.txt', b'five pounds')\n") == 0);
    auto form = folder.Start<Form1>();
    DoubleClick(form->File1(), "names.zip");
    const QString cafe = QString::fromUtf8("caf\xc3\xa9.txt");
    // The literal is split because a hex escape takes in every hex digit that follows: without the
    // break the 5 would become part of the escape.
    const QString pounds = QString::fromUtf8("\xc2\xa3" "5.txt");
    QCOMPARE(Items(form->Contents()), QStringList({cafe, pounds}));
    Select(form->Contents(), cafe);
    QCOMPARE(form->FileName()->text(), cafe);
    QVERIFY(form->close());
  }

  // A close (or Exit) asked for during a read or a write of the directory is refused then and
  // carried out once the call has returned; the archive stays whole.
  void CloseDuringACallHappensWhenTheCallReturns_data() {
    QTest::addColumn<bool>("write");
    QTest::addColumn<bool>("byExit");
    QTest::newRow("close during a read") << false << false;
    QTest::newRow("close during a write") << true << false;
    QTest::newRow("Exit during a read") << false << true;
  }
  void CloseDuringACallHappensWhenTheCallReturns() {
    QFETCH(bool, write);
    QFETCH(bool, byExit);
    RecordTestFolder folder;
    QVERIFY(folder.Ok());
    QVERIFY(folder.Python(Members("big.zip", 400)) == 0);
    auto form = folder.Start<Form1>();
    // A write needs an archive that has been read. This read has to end before the timer is
    // queued, or the timer would fire in the read and not in the write.
    if (write) {
      DoubleClick(form->File1(), "big.zip");
      QCOMPARE(form->Contents()->count(), 400);
    }
    int inside = 0;
    bool closed = false, stillVisible = false;
    // Both results are recorded inside the call and checked after it. Exit has no return value, so
    // closed keeps its false in that row and stillVisible alone shows that the window stayed open.
    QTimer::singleShot(0, form.get(), [&] {
      if (!recordclients::Busy()) return;
      ++inside;
      if (byExit)
        QTest::mouseClick(form->Exit(), Qt::LeftButton);
      else
        closed = form->close();
      stillVisible = form->isVisible();
    });
    if (write)
      QTest::mouseClick(form->WriteDirectory(), Qt::LeftButton);
    else
      DoubleClick(form->File1(), "big.zip");
    QCOMPARE(inside, 1);
    QVERIFY(!closed);
    QVERIFY(stillVisible);
    // By now the call has returned and the postponed close has been carried out, with no further
    // click or event from the test. The library is released too, in the Exit row as well.
    QVERIFY(!form->isVisible());
    QVERIFY(!recordclients::LibraryLoaded());
    QVERIFY(folder.UnzipTest("big.zip"));
  }
};

// QTEST_MAIN supplies main with the application object. The moc file is included after it because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(VbZipDirTest)
#include "vbzipdir_test.moc"
