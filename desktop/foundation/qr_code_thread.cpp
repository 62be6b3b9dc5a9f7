#include "desktop/foundation/qr_code_thread.h"

#include <qrencode.h>

#include <QDebug>

MakeQRcodeThread::MakeQRcodeThread(QString text) : m_text(std::move(text)) {}

MakeQRcodeThread::~MakeQRcodeThread() {
  requestInterruption();
  quit();
  wait();
}

void MakeQRcodeThread::run() {
  const QByteArray utf8 = m_text.toUtf8();
  // Version 1 upwards as the text needs, level L, 8-bit hint (no Kanji), case-sensitive.
  QRcode* qrcode = QRcode_encodeString(utf8.constData(), 1, QR_ECLEVEL_L, QR_MODE_8, 1);
  if (qrcode == nullptr) {
    emit myerror();
    return;
  }
  qDebug().noquote() << "qrcode->width:" + QString::number(qrcode->width);
  emit myfinished(qrcode);
}
