#include "desktop/foundation/error_handle.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <cmath>
#include <limits>

namespace {

constexpr int kInvalidSession = -40001;
constexpr int kBackupPathMoving = -40120;
constexpr int kDiskFull = -42025;

// "code" as a number or a decimal text; other types leave the caller's value. A number that
// does not fit 32 bits also leaves it (converting it would be undefined).
void readCode(const QJsonValue& value, int& code) {
  if (value.isString()) {
    bool ok = false;
    const int parsed = value.toString().trimmed().toInt(&ok, 10);
    code = ok ? parsed : 0;
  } else if (value.isDouble()) {
    const double whole = std::trunc(value.toDouble());
    if (whole >= std::numeric_limits<int>::min() && whole <= std::numeric_limits<int>::max())
      code = static_cast<int>(whole);
  }
}

}  // namespace

ErrorHandle::ErrorHandle(QObject* parent) : QObject(parent) {}

void ErrorHandle::handleServerError(QByteArray reply, int& code, QString& msg) {
  QMutexLocker lock(&m_mutex);
  const int end = static_cast<int>(qstrnlen(reply.constData(), reply.size()));
  const QJsonObject error =
      QJsonDocument::fromJson(reply.left(end)).object().value("error").toObject();
  readCode(error.value("code"), code);
  if (code == kInvalidSession) {
    qDebug("Invalid session");
    emit tokentimeout();
  }
  msg = error.value("msg").toString();
  if (code == kBackupPathMoving) emit bakpathmodifying();
  if (code == kDiskFull) msg = tr("磁盘空间不足");
}
