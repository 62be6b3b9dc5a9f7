// The modal properties dialog of one file or folder: icon, name, location, size, modification
// time and, for a folder, the totals the server counts. A backed-up file's location and a
// folder's totals come from the server through self-deleting request threads; their failures
// leave what the dialog shows. Window thread only; the host, store and error interpreter outlive
// the dialog.
#ifndef DESKTOP_BROWSER_ATTRIBUTE_DIALOG_H_
#define DESKTOP_BROWSER_ATTRIBUTE_DIALOG_H_

#include <QFont>
#include <QPixmap>
#include <memory>

#include "desktop/foundation/records.h"
#include "desktop/widgets/sdragable_shadow_widget.h"

class BrowserHost;
class ErrorHandle;
class QLabel;
class QThread;
class SettingsStore;
class SPushButton;

class AttributeDialog : public SDragableShadowWidget {
  Q_OBJECT

 public:
  struct Context {
    BrowserHost* host = nullptr;
    SettingsStore* config = nullptr;
    ErrorHandle* errorHandle = nullptr;
  };

  // Starts the item's requests at once (none in the share area or the safebox).
  AttributeDialog(const Context& context, const VarnekPC::FileInfo& item, const QPixmap& icon,
                  bool timeline, QWidget* parent);
  ~AttributeDialog() override;

  // The dialog for a view's selection: null unless it holds exactly one item. The icon is the
  // folder icon or the host's icon-view icon of the suffix.
  static std::unique_ptr<AttributeDialog> forSelection(const Context& context,
                                                       const VarnekPC::FileInfoList& selection,
                                                       QWidget* parent);
  // Runs `forSelection`'s dialog modally; nothing for another selection size.
  static void attribute(const Context& context, const VarnekPC::FileInfoList& selection,
                        QWidget* parent);

  QString location() const { return m_location; }
  QLabel* valueLabel(const char* field) const;
  QString closeImage() const { return m_closeImage; }

 public slots:
  void myClose() { close(); }
  void getMsgFromThread(double size, int dirs, int files);
  void onGetFileAttributes(QString path, QString name);

 signals:
  // A request thread, made and not yet started (tests read its body).
  void requestMade(QThread* thread);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void buildLocation();
  void buildUi();
  QWidget* buildTitleBar();
  QWidget* addRow(class QVBoxLayout* box, const QString& caption, QLabel* value, int captionHeight);
  void fill();
  void startRequests();
  int px(int n) const { return int(n * m_scale); }
  QFont pointFont(int points, int weight) const;

  Context m_context;
  VarnekPC::FileInfo m_item;
  bool m_timeline;
  QPixmap m_icon;
  double m_scale;
  QString m_closeImage;
  QLabel* m_title = nullptr;
  SPushButton* m_close = nullptr;
  QLabel* m_iconLabel = nullptr;
  QLabel* m_nameLabel = nullptr;
  QLabel* m_locationValue = nullptr;
  QLabel* m_dirsValue = nullptr;
  QLabel* m_filesValue = nullptr;
  QLabel* m_sizeValue = nullptr;
  QLabel* m_timeValue = nullptr;
  QWidget* m_dirsRow = nullptr;
  QWidget* m_filesRow = nullptr;
  double m_size = 0;
  int m_dirs = 0;
  int m_files = 0;
  QString m_location;
  QString m_areaName;
};

#endif  // DESKTOP_BROWSER_ATTRIBUTE_DIALOG_H_
