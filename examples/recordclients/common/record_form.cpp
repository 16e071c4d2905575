/*
 * Ties the library's lifetime to a window: LoadCommon loads it, and a close that goes through
 * releases it by way of UnloadOnce. A close during a library call is refused and noted in
 * closeDeferred, and CloseIfDeferred repeats it afterwards.
 */
#include "record_form.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>

#include "about_form.h"
#include "program_icon.h"
#include "pump_hook.h"
#include "record_library.h"

namespace recordclients {

RecordForm::RecordForm(const QString &programFolder, QWidget *parent)
    : QWidget(parent), pumpHook(std::make_unique<KVQtPumpHook>()), programFolder(programFolder) {
  KVQtProgramIcon::Apply(this);
}

// Defined here because unique_ptr needs the complete KVQtPumpHook to delete it, and the header
// only declares that class.
RecordForm::~RecordForm() = default;

bool RecordForm::LoadCommon() {
  // Must come before loading, since LibraryPath() is relative to the current folder.
  if (!programFolder.isEmpty()) QDir::setCurrent(programFolder);
  loaded = LoadLibrary(LibraryPath()) != nullptr;
  return loaded;
}

void RecordForm::Unload() { FreeLibrary(); }

void RecordForm::UnloadOnce() {
  if (unloaded) return;
  // Set first, so that a nested call during Unload() returns at once.
  unloaded = true;
  Unload();
}

void RecordForm::UnloadAndEnd() {
  // close() returns false when closeEvent ignores the event, and the program then keeps running.
  if (close()) QCoreApplication::quit();
}

void RecordForm::ShowAbout(const QStringList &pieces) { AboutForm::ShowPieces(this, pieces); }

void RecordForm::closeEvent(QCloseEvent *event) {
  // A running call still uses the library and perhaps the archive of the directory shown:
  // the close waits for the call to return (CloseIfDeferred).
  if (Busy()) {
    closeDeferred = true;
    event->ignore();
    return;
  }
  UnloadOnce();
  event->accept();
}

bool RecordForm::DeferClose(QCloseEvent *event, bool callRunning) {
  if (!callRunning) return false;
  closeDeferred = true;
  event->ignore();
  return true;
}

void RecordForm::CloseIfDeferred() {
  if (!closeDeferred) return;
  // Cleared before close(), which may have to set it again.
  closeDeferred = false;
  close();
}

}  // namespace recordclients
