// The few outside calls of the browser's file actions that tests replace: the toast, the
// system file dialog and the USB test. Each has one replaceable function; an empty function
// restores the real one. Window thread only.
#ifndef DESKTOP_BROWSER_VIEW_SEAMS_H_
#define DESKTOP_BROWSER_VIEW_SEAMS_H_

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

// Shows `text` as a toast over `mainWindow`'s browser area.
void showViewToast(const QString& text, QWidget* mainWindow);
void setToastFunction(std::function<void(const QString& text, QWidget* mainWindow)> function);

// What the owner picks to share: a modal open dialog on `parent` for one folder (`folders`) or
// existing files; empty when it was cancelled.
QStringList chooseLocalPaths(QWidget* parent, bool folders);
void setFileDialogFunction(std::function<QStringList(QWidget* parent, bool folders)> function);

// Whether `path` lies on a USB drive (the foundation's test by default).
bool onUsbDrive(const QString& path);
void setUsbDriveFunction(std::function<bool(const QString& path)> function);

#endif  // DESKTOP_BROWSER_VIEW_SEAMS_H_
