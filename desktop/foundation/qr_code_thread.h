// Encodes one text as a QR code symbol away from the window thread.
#ifndef DESKTOP_FOUNDATION_QR_CODE_THREAD_H_
#define DESKTOP_FOUNDATION_QR_CODE_THREAD_H_

#include <QString>
#include <QThread>

// Made without a parent, started once, deleted after finished(). run() emits exactly one of
// myfinished (the symbol: a libqrencode QRcode*, which the receiver owns and frees with
// QRcode_free) or myerror (the text does not fit the largest symbol at level L, or no memory).
// A receiver that is gone when the queued myfinished arrives leaks the record: connect it with a
// context object that outlives the thread's run.
class MakeQRcodeThread : public QThread {
  Q_OBJECT

 public:
  explicit MakeQRcodeThread(QString text);
  ~MakeQRcodeThread() override;

 signals:
  void myfinished(void* qrcode);
  void myerror();

 protected:
  void run() override;

 private:
  QString m_text;
};

#endif  // DESKTOP_FOUNDATION_QR_CODE_THREAD_H_
