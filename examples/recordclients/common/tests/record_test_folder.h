// record_test_folder.h - the test side of the record programs: each test starts the program in
// a fresh temporary folder that holds a copy of the program and of libkvzip32.so (or, for the
// missing-library cases, the program alone) beside the fixture files the test writes. The
// program's Form1 is made with that folder as its program folder, so it becomes the current
// folder and the library is loaded from it, as when the copied program is run from there.
//
// Also: running another program (unzip, python3) as a judge, and making archives with
// Python's zipfile, so that fixtures do not come from the library under test.
#ifndef RECORDCLIENTS_RECORD_TEST_FOLDER_H
#define RECORDCLIENTS_RECORD_TEST_FOLDER_H

#include <sys/stat.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "contents.h"
#include "zip_judges.h"

namespace recordtest {

// Runs `program` with `arguments` in `folder`; returns its exit code (-1 when it did not exit
// normally) and, in `output`, standard output and error together.
inline int Run(const QString &program, const QStringList &arguments, const QString &folder,
               QString *output = nullptr, const QByteArray &input = QByteArray()) {
  QProcess process;
  process.setWorkingDirectory(folder);
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  if (!process.waitForStarted(30000)) return -1;
  if (!input.isEmpty()) process.write(input);
  process.closeWriteChannel();
  if (!process.waitForFinished(120000)) return -1;
  if (output) *output = QString::fromUtf8(process.readAll());
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Bytes that deflate well, different per seed (contents.h).
using kvqttest::Content;

// The visible child widgets of `window` (not those inside another widget's own parts) that
// overlap one another or reach outside the window, as "A/B" pairs; empty when the layout is
// clean.
inline QStringList LayoutFaults(QWidget *window) {
  QStringList faults;
  QList<QWidget *> children;
  for (QWidget *child : window->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
    if (child->isVisible() && !child->objectName().isEmpty()) children << child;
  const QRect inside = window->rect();
  for (qsizetype i = 0; i < children.size(); ++i) {
    if (!inside.contains(children[i]->geometry())) faults << children[i]->objectName() + "/window";
    for (qsizetype j = i + 1; j < children.size(); ++j)
      if (children[i]->geometry().intersects(children[j]->geometry()))
        faults << children[i]->objectName() + "/" + children[j]->objectName();
  }
  return faults;
}

class RecordTestFolder {
 public:
  // `withLibrary` false leaves libkvzip32.so out of the folder.
  explicit RecordTestFolder(bool withLibrary = true) : previous(QDir::currentPath()) {
    if (!folder.isValid()) return;
    const QString program = QString::fromUtf8(KV_PROGRAM_PATH);
    ok = QFile::copy(program, File(QFileInfo(program).fileName()));
    if (withLibrary)
      ok = ok && QFile::copy(QString::fromUtf8(KV_LIBRARY_PATH), File("libkvzip32.so"));
  }
  ~RecordTestFolder() {
    QDir::setCurrent(previous);
    // A test may have taken the write permission away.
    chmod(QFile::encodeName(folder.path()).constData(), 0700);
  }
  RecordTestFolder(const RecordTestFolder &) = delete;
  RecordTestFolder &operator=(const RecordTestFolder &) = delete;

  // The folder was made and the copies are in place.
  bool Ok() const { return ok && folder.isValid(); }
  QString Path() const { return folder.path(); }
  QString File(const QString &name) const { return folder.filePath(name); }

  bool Write(const QString &name, const QByteArray &bytes) const {
    QFile file(File(name));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
  }
  QByteArray Read(const QString &name) const {
    QFile file(File(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  bool Exists(const QString &name) const { return QFileInfo::exists(File(name)); }

  // Starts the program: its Form1 made on this folder and shown.
  template <class Form, class... Args>
  std::unique_ptr<Form> Start(Args &&...args) const {
    auto form = std::make_unique<Form>(Path(), std::forward<Args>(args)...);
    form->show();
    return form;
  }

  // Python run in this folder with `script`; exit code, and output in `output`.
  int Python(const QString &script, QString *output = nullptr) const {
    return Run("python3", {"-c", script}, Path(), output);
  }

  // unzip -t of `archive`: true when every member tests good.
  bool UnzipTest(const QString &archive, QString *output = nullptr) const {
    return Run("unzip", {"-t", archive}, Path(), output) == 0;
  }

 private:
  QString previous;
  QTemporaryDir folder;
  bool ok = false;
};

// The member names of `archive` in `folder` as Python's zipfile reads them, after its own CRC
// test (zip_judges.h); one "<unreadable: ...>" line when the test fails.
inline QStringList ZipNames(const RecordTestFolder &folder, const QString &archive) {
  std::string complaint;
  const std::vector<std::string> names = kvtest::ZipfileNames(folder.File(archive).toStdString(), &complaint);
  if (!complaint.empty()) return {"<unreadable: " + QString::fromStdString(complaint) + ">"};
  QStringList list;
  for (const std::string &name : names)
    if (!name.empty()) list << QString::fromStdString(name);
  return list;
}

}  // namespace recordtest

#endif  // RECORDCLIENTS_RECORD_TEST_FOLDER_H
