// Shared by the overlays' Qt Test programs (header only; never part of the program): a fake
// title bar, a settings file with the installer host, and a QR decoder over `zbarimg`.
#ifndef DESKTOP_SHELL_OVERLAYS_OVERLAYS_TEST_SUPPORT_H_
#define DESKTOP_SHELL_OVERLAYS_OVERLAYS_TEST_SUPPORT_H_

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>

#include "desktop/shell/overlays/title_bar_hover.h"

class FakeTitle : public QWidget, public TitleBarHover {
 public:
  bool avatarHovered = false;
  bool downloadHovered = false;
  QWidget* titleBarWidget() override { return this; }
  bool isAvatarHovered() const override { return avatarHovered; }
  bool isDownloadHovered() const override { return downloadHovered; }
};

namespace overlays_test {

inline const char* kDownloadHost = "dl.example.test";

// Points BREVANE_SETTINGS at a private file naming `kDownloadHost`; call before anything reads
// the settings (the process keeps its first reading).
inline void writeSettings(const QTemporaryDir& dir) {
  const QString path = dir.filePath(QStringLiteral("settings.json"));
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  file.write(QByteArray("{\"download_host\": \"") + kDownloadHost + "\"}");
  file.close();
  file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
  qputenv("BREVANE_SETTINGS", path.toUtf8());
}

// The text `zbarimg` reads from `image` (only `crop` of it, set on a white margin, when given);
// empty when it finds no code.
inline QString decodeQr(const QImage& image, const QTemporaryDir& dir, QRect crop = QRect()) {
  const QString path = dir.filePath(QStringLiteral("qr.png"));
  QImage input = image;
  if (!crop.isNull()) {
    input = QImage(crop.size() + QSize(80, 80), QImage::Format_RGB32);
    input.fill(Qt::white);
    QPainter painter(&input);
    painter.drawImage(QPoint(40, 40), image.copy(crop));
  }
  input.save(path);
  QProcess zbar;
  zbar.start(QStringLiteral("zbarimg"), {"-q", "--raw", path});
  if (!zbar.waitForFinished(20000)) return QString();
  return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

}  // namespace overlays_test

#endif  // DESKTOP_SHELL_OVERLAYS_OVERLAYS_TEST_SUPPORT_H_
