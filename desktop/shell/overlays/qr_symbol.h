// A QR code symbol made by `MakeQRcodeThread` and the drawing of its dark modules, shared by
// the client download popup and the first guide page. Window thread only.
#ifndef DESKTOP_SHELL_OVERLAYS_QR_SYMBOL_H_
#define DESKTOP_SHELL_OVERLAYS_QR_SYMBOL_H_

#include <qrencode.h>

#include <QPointF>
#include <QString>
#include <functional>
#include <memory>

class QObject;
class QPainter;

struct QrCodeFree {
  void operator()(QRcode* code) const;
};
using QrCodePtr = std::unique_ptr<QRcode, QrCodeFree>;

// Starts one `MakeQRcodeThread` for `text`. Its code goes to `onCode` (which takes ownership of
// the QRcode*, possibly null) and an encoding failure to `onError`, both on the window thread
// while `receiver` lives; a code that arrives after `receiver` is gone is freed here.
void requestQrCode(const QString& text, QObject* receiver, std::function<void(void*)> onCode,
                   std::function<void()> onError);

// Fills, with the painter's current brush and no pen, each module whose byte has its lowest bit
// set: the square (origin.x + x * module, origin.y + y * module) of side `module`. A null code
// or one without data draws nothing.
void paintQrModules(QPainter& painter, const QRcode* code, QPointF origin, qreal module);

// Modules across the symbol, 0 for a null code.

#endif  // DESKTOP_SHELL_OVERLAYS_QR_SYMBOL_H_
