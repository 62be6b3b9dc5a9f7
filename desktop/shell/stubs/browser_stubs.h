// Stand-ins for the file browser's parts (left column, icon grid, details list, timeline, empty
// page); see stub_recorder.h.
#ifndef DESKTOP_SHELL_STUBS_BROWSER_STUBS_H_
#define DESKTOP_SHELL_STUBS_BROWSER_STUBS_H_

#include <QList>
#include <QSize>
#include <QWidget>

#include "desktop/shell/stubs/window_stubs.h"

// TESSALY_STUB_SCALE declares `m_rec` and leaves the class in a private section, so the `public:`
// after it is needed; the constructor must set `m_rec`, which has no default.
class LeftWidget : public QWidget {
  Q_OBJECT
  TESSALY_STUB_SCALE(LeftWidget)
 public:
  LeftWidget(QWidget* parent, StubRecorder* rec) : QWidget(parent), m_rec(rec) {
    setFixedWidth(200);
  }
  void refreshAfterLogin() { m_rec->record("LeftWidget::refreshAfterLogin"); }
 public slots:
  // The recorded name drops the "Slot" suffix and the folder follows one space: D:/b is kept as
  // "LeftWidget::OnBackupDirChanged D:/b".
  void OnBackupDirChangedSlot(QString dir) {
    m_rec->record("LeftWidget::OnBackupDirChanged " + dir);
  }
 signals:
  void fileTypeChanged(QString type);
  void checkuuid();
  void OnHandlePathChangedSignal(QString path, QString showpath, WorkStation work,
                                 PathChangedReason reason);
};

// A browser page that records the keys posted to it.
class KeyRecordingPage : public QWidget {
  Q_OBJECT
 public:
  explicit KeyRecordingPage(QWidget* parent) : QWidget(parent) {}
  const QList<ReceivedKey>& keys() const { return m_keys; }

 protected:
  // Neither handler calls the base class, which would ignore the event; the key stays accepted and
  // does not travel on to the parent.
  void keyPressEvent(QKeyEvent* event) override { keep(event); }
  void keyReleaseEvent(QKeyEvent* event) override { keep(event); }

 private:
  // The event lives only during the handler, so its fields are copied. Presses and releases share
  // one list in arrival order, told apart by the type.
  void keep(QKeyEvent* e) {
    m_keys.append({e->type(), e->key(), e->text(), e->modifiers(), e->isAutoRepeat(), e->count()});
  }
  QList<ReceivedKey> m_keys;
};

class FileView : public KeyRecordingPage {
  Q_OBJECT
 public:
  // The recorder is taken only to match the other parts' constructors; apart from its keys this
  // page leaves no trace.
  FileView(QWidget* parent, StubRecorder*) : KeyRecordingPage(parent) {}
  bool isLoading = false;
 public slots:
  void handlePathChanged(QString, QString, WorkStation, PathChangedReason) {}
  void fileTypeChanged(QString) {}
  void sizeChanged(QSize) {}
 signals:
  void pathChanged(QString path, QString showpath, WorkStation work, PathChangedReason reason);
  void opensafeboxfile(QString path, QString name);
};

class TreeView : public KeyRecordingPage {
  Q_OBJECT
 public:
  TreeView(QWidget* parent, StubRecorder* rec) : KeyRecordingPage(parent), m_rec(rec) {}
  bool isLoading = false;
  // Same text as TESSALY_STUB_SCALE builds: 1.5 is recorded as "TreeView::setDpiScale 1.5".
  void setDpiScale(double scale) {
    m_rec->record("TreeView::setDpiScale " + QString::number(scale));
  }
 public slots:
  void handlePathChanged(QString, QString, WorkStation, PathChangedReason) {}
  void fileTypeChanged(QString) {}
  void sizeChanged(QSize) {}
 signals:
  void pathChanged(QString path, QString showpath, WorkStation work, PathChangedReason reason);
  void opensafeboxfile(QString path, QString name);
  void onSortByName();
  void onSortByTime();
  void onSortBySize();
  void onSortByDuration();

 private:
  StubRecorder* m_rec;
};

class TimeAxisWidget : public KeyRecordingPage {
  Q_OBJECT
 public:
  TimeAxisWidget(QWidget* parent, StubRecorder* rec) : KeyRecordingPage(parent), m_rec(rec) {}
  void setDpiScale(double scale) {
    m_rec->record("TimeAxisWidget::setDpiScale " + QString::number(scale));
  }
 public slots:
  void OnFileTypeChangedSlot(QString) {}
 signals:
  // Nothing in this class emits it, since the slot above ignores the type; whoever drives the page
  // has to.
  void OnFileNull(NullFileType type);

 private:
  StubRecorder* m_rec;
};

class FileNullWidget : public QWidget {
  Q_OBJECT
  TESSALY_STUB_SCALE(FileNullWidget)
 public:
  // The explicit hide keeps the page hidden when its parent is shown; it needs its own show call.
  FileNullWidget(QWidget* parent, StubRecorder* rec) : QWidget(parent), m_rec(rec) { hide(); }
 public slots:
  void sizeChanged(QSize) {}
};

#endif  // DESKTOP_SHELL_STUBS_BROWSER_STUBS_H_
