#include "desktop/browser/view_seams.h"

#include <QFileDialog>

#include "desktop/foundation/utilities.h"
#include "desktop/widgets/my_toast_widget.h"

namespace {

std::function<void(const QString&, QWidget*)>& toastFunction() {
  static std::function<void(const QString&, QWidget*)> function;
  return function;
}

std::function<QStringList(QWidget*, bool)>& fileDialogFunction() {
  static std::function<QStringList(QWidget*, bool)> function;
  return function;
}

std::function<bool(const QString&)>& usbDriveFunction() {
  static std::function<bool(const QString&)> function;
  return function;
}

QStringList runFileDialog(QWidget* parent, bool folders) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  if (folders) {
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
  } else {
    dialog.setFileMode(QFileDialog::ExistingFiles);
  }
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.selectedFiles();
}

}  // namespace

void showViewToast(const QString& text, QWidget* mainWindow) {
  if (toastFunction())
    toastFunction()(text, mainWindow);
  else
    MyToastWidget::showToast(text, mainWindow);
}

void setToastFunction(std::function<void(const QString&, QWidget*)> function) {
  toastFunction() = std::move(function);
}

QStringList chooseLocalPaths(QWidget* parent, bool folders) {
  return fileDialogFunction() ? fileDialogFunction()(parent, folders)
                              : runFileDialog(parent, folders);
}

void setFileDialogFunction(std::function<QStringList(QWidget*, bool)> function) {
  fileDialogFunction() = std::move(function);
}

bool onUsbDrive(const QString& path) {
  return usbDriveFunction() ? usbDriveFunction()(path) : isUsbDrive(path);
}

void setUsbDriveFunction(std::function<bool(const QString&)> function) {
  usbDriveFunction() = std::move(function);
}
