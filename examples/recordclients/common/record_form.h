// record_form.h - Form1 of a record program: what the four main windows share.
//
// LoadCommon() does the common steps of the Load event: the program's folder becomes the
// current folder and the library is loaded from there (LibraryPath()). The window does not
// close while a library call runs (Busy()): the library stays loaded and every archive in use
// stays alive until the call has returned, and the close is remembered; the program carries
// it out after the call (CloseIfDeferred). Otherwise closing runs Unload() once, which a
// program extends and which ends with FreeLibrary.
//
// The window holds the Qt pump hook (KVQtPumpHook) from before a program's Form1 first calls
// the library until after its last call, so that the library's long calls deliver events.
#ifndef RECORDCLIENTS_RECORD_FORM_H
#define RECORDCLIENTS_RECORD_FORM_H

#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class KVQtPumpHook;

namespace recordclients {

class RecordForm : public QWidget {
  Q_OBJECT

 public:
  // `programFolder` is the program's own folder: PlatProgramFolder() when the program runs,
  // the test's folder under a test.
  explicit RecordForm(const QString &programFolder, QWidget *parent = nullptr);
  ~RecordForm() override;

  QString ProgramFolder() const { return programFolder; }
  // The library was loaded at start.
  bool Loaded() const { return loaded; }

 protected:
  // Makes the program's folder the current folder and loads the library from it. Returns true
  // when the library loaded.
  bool LoadCommon();
  // The Unload event. The default frees the library; a program that has more to release does
  // that first and then calls RecordForm::Unload().
  virtual void Unload();
  // Runs Unload() unless it has run. A program's destructor calls it, so that a window
  // destroyed without being closed still releases what it holds.
  void UnloadOnce();
  // Unloads Form1 (as closing does) and ends the program.
  void UnloadAndEnd();
  // The About window with the program's text pieces.
  void ShowAbout(const QStringList &pieces);

  void closeEvent(QCloseEvent *event) override;

  // A close asked for while a library call runs is remembered and refused for now; after each
  // of its calls a program calls CloseIfDeferred, which carries it out. A program whose own
  // operation lasts longer than the call (work after it returns) also defers: its closeEvent
  // calls DeferClose with whether the operation runs and stops there when it returns true.
  bool DeferClose(QCloseEvent *event, bool callRunning);
  void CloseIfDeferred();

 private:
  // First, so that it is installed before and removed after everything a program's window does.
  std::unique_ptr<KVQtPumpHook> pumpHook;
  QString programFolder;
  bool closeDeferred = false;
  bool loaded = false;
  bool unloaded = false;
};

}  // namespace recordclients

#endif  // RECORDCLIENTS_RECORD_FORM_H
