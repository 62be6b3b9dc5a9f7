// Stand-ins for the shell's own windows still to come (title bar, path bar, overlays); see
// stub_recorder.h.
#ifndef DESKTOP_SHELL_STUBS_WINDOW_STUBS_H_
#define DESKTOP_SHELL_STUBS_WINDOW_STUBS_H_

#include <QDialog>
#include <QWidget>

#include "desktop/shell/stubs/stub_recorder.h"

// Goes inside a class body. `#Name` becomes a string joined to the literal after it, so
// TitleWidget at 2.0 records "TitleWidget::setDpiScale 2". It ends in a private section holding
// `m_rec`: the class must open its next section itself and set the pointer in its constructor.
#define TESSALY_STUB_SCALE(Name)                                    \
 public:                                                            \
  void setDpiScale(double scale) {                                  \
    m_rec->record(#Name "::setDpiScale " + QString::number(scale)); \
  }                                                                 \
                                                                    \
 private:                                                           \
  StubRecorder* m_rec;

class TitleWidget : public QWidget {
  Q_OBJECT
  TESSALY_STUB_SCALE(TitleWidget)
 public:
  TitleWidget(QWidget* parent, StubRecorder* rec) : QWidget(parent), m_rec(rec) {
    // The height stays 65 at every scale, because the stub's setDpiScale only records.
    setFixedHeight(65);
  }
 public slots:
  // The flag is formatted as a number: true gives "TitleWidget::onMaximized 1", false ends in 0.
  void onMaximized(bool on) { m_rec->record(QString("TitleWidget::onMaximized %1").arg(on)); }
  // The empty slots let the main window's connections resolve; calls to them are not recorded, so
  // a test cannot observe them here.
  void enableUndo(bool) {}
  void enableRedo(bool) {}
  void handlePathChanged(QString, QString, WorkStation, PathChangedReason) {}
  void fileTypeChanged(QString) {}
  void loadPicOver(QString) {}
  void refreshUserInfo(bool up) {
    m_rec->record(QString("TitleWidget::refreshUserInfo %1").arg(up));
  }
  void updateHostName(QString name) { m_rec->record("TitleWidget::updateHostName " + name); }
  void setRedDot(bool on) { m_rec->record(QString("TitleWidget::setRedDot %1").arg(on)); }
 signals:
  void onMinimum();
  void onMaximum();
  void onClose();
  void onUnBind();
  void onUndo();
  void onRedo();
  void onRefresh();
  void searchChanged(QString path, QString showpath, WorkStation work, PathChangedReason reason);
};

class PathWidget : public QWidget {
  Q_OBJECT
  TESSALY_STUB_SCALE(PathWidget)
 public:
  PathWidget(QWidget* parent, StubRecorder* rec) : QWidget(parent), m_rec(rec) {
    setFixedHeight(40);
  }
 public slots:
  void onCheckUuid() {}
  void handlePathChanged(QString, QString, WorkStation, PathChangedReason) {}
  void fileTypeChanged(QString) {}
 signals:
  void showmodechange();
  void pathChanged(QString path, QString showpath, WorkStation work, PathChangedReason reason);
  void OnViewChangedSignal(char view);
};

// The guide, move-progress and unbind overlay.
class MaskWidget : public QWidget {
  Q_OBJECT
  TESSALY_STUB_SCALE(MaskWidget)
 public:
  // Hidden explicitly, so showing the parent does not bring the overlay up; myShow does.
  MaskWidget(QWidget* parent, StubRecorder* rec) : QWidget(parent), m_rec(rec) { hide(); }
  void myShow() {
    // The geometry is read at the call and recorded before the widget is shown, so the caller must
    // place and size the overlay first. At 0,0 with 1200 by 800 the entry is "MaskWidget::myShow
    // 0,0 1200x800".
    m_rec->record(
        QString("MaskWidget::myShow %1,%2 %3x%4").arg(x()).arg(y()).arg(width()).arg(height()));
    show();
  }
  // Whether the move's progress text is for a first attempt or a resumed one.
  void setFirstMove(bool first) {
    m_rec->record(QString("MaskWidget::setFirstMove %1").arg(first));
  }
 signals:
  void OnMoveMiniMize();
  void OnMoveClose();
  void mybackmoveshow();
  void mybackmovevaluchanged(int value);
  void myhide();
};

#endif  // DESKTOP_SHELL_STUBS_WINDOW_STUBS_H_
