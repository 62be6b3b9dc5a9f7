#include "desktop/shell/overlays/qr_symbol.h"

#include <qrencode.h>

#include <QPainter>
#include <QPointer>

#include "desktop/foundation/qr_code_thread.h"

void QrCodeFree::operator()(QRcode* code) const {
  if (code != nullptr) QRcode_free(code);
}

void requestQrCode(const QString& text, QObject* receiver, std::function<void(void*)> onCode,
                   std::function<void()> onError) {
  auto* thread = new MakeQRcodeThread(text);
  QPointer<QObject> alive(receiver);
  // The thread object is the context: the queued code reaches this lambda even when the
  // receiver has gone meanwhile, so the code is never left unfreed. It runs before the
  // deletion that `finished` queues later.
  QObject::connect(thread, &MakeQRcodeThread::myfinished, thread,
                   [alive, onCode = std::move(onCode)](void* code) {
                     if (alive) {
                       onCode(code);
                     } else {
                       QrCodeFree()(static_cast<QRcode*>(code));
                     }
                   });
  QObject::connect(thread, &MakeQRcodeThread::myerror, thread,
                   [alive, onError = std::move(onError)] {
                     if (alive) onError();
                   });
  QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start(QThread::InheritPriority);
}

void paintQrModules(QPainter& painter, const QRcode* code, QPointF origin, qreal module) {
  if (code == nullptr || code->data == nullptr) return;
  painter.setPen(Qt::NoPen);
  const int width = code->width;
  for (int y = 0; y < width; ++y) {
    for (int x = 0; x < width; ++x) {
      if ((code->data[y * width + x] & 1) == 0) continue;
      painter.drawRect(QRectF(origin.x() + x * module, origin.y() + y * module, module, module));
    }
  }
}
