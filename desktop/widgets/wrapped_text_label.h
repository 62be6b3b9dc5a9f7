// A label that shows a text wrapped by `wrapText` (its rich text with inserted breaks) and lets
// the person select and copy it: what is copied is the text itself, never the breaks the wrap
// put in (an address or a path stays whole). Window thread only.
#ifndef DESKTOP_WIDGETS_WRAPPED_TEXT_LABEL_H_
#define DESKTOP_WIDGETS_WRAPPED_TEXT_LABEL_H_

#include <QClipboard>
#include <QLabel>
#include <QString>
#include <QVector>

class WrappedTextLabel : public QLabel {
  Q_OBJECT

 public:
  explicit WrappedTextLabel(QWidget* parent = nullptr);

  // `wrapped` is `text` as `wrapText` returned it.
  void setWrappedText(const QString& text, const QString& wrapped);
  // The part of the text the selection covers, without the wrap's breaks.
  QString selectedOriginal() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void copyTo(QClipboard::Mode mode) const;

  QString m_text;
  // For each character the label shows (and one past the end), its place in `m_text`.
  QVector<int> m_places;
};

#endif  // DESKTOP_WIDGETS_WRAPPED_TEXT_LABEL_H_
