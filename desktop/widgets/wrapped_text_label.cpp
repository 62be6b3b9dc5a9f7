#include "desktop/widgets/wrapped_text_label.h"

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QTextDocument>

namespace {

bool isBreak(QChar c) {
  return c == QChar::LineSeparator || c == QChar::ParagraphSeparator || c == '\n';
}

// Walks the shown text beside the original: a break stands for nothing of the original, and the
// rich text may show a run of blanks as one, or none after a break.
QVector<int> placesOf(const QString& shown, const QString& text) {
  QVector<int> places(shown.size() + 1);
  const int n = text.size();
  int j = 0;
  for (int i = 0; i < shown.size(); ++i) {
    const QChar c = shown[i];
    if (isBreak(c)) {
      places[i] = j;
    } else if (c.isSpace()) {
      places[i] = j;
      if (j < n && text[j].isSpace()) ++j;
      const bool nextShownBlank = i + 1 < shown.size() && shown[i + 1].isSpace();
      while (j < n && text[j].isSpace() && !nextShownBlank) ++j;
    } else {
      while (j < n && text[j].isSpace()) ++j;
      places[i] = j;
      if (j < n) ++j;
    }
  }
  places[shown.size()] = n;
  return places;
}

}  // namespace

WrappedTextLabel::WrappedTextLabel(QWidget* parent) : QLabel(parent) {
  // The wrap's output is rich text even when it holds no break.
  setTextFormat(Qt::RichText);
}

void WrappedTextLabel::setWrappedText(const QString& text, const QString& wrapped) {
  setText(wrapped);
  // wrapText works on the trimmed text and shows each blank as a space.
  m_text = text.trimmed();
  QTextDocument document;
  document.setHtml(wrapped);
  m_places = placesOf(document.toPlainText(), m_text);
}

QString WrappedTextLabel::selectedOriginal() const {
  if (!hasSelectedText()) return QString();
  const int start = selectionStart();
  const int end = start + selectedText().size();
  if (start < 0 || end >= m_places.size()) return selectedText();
  const int from = m_places[start];
  return m_text.mid(from, m_places[end] - from);
}

void WrappedTextLabel::copyTo(QClipboard::Mode mode) const {
  const QString text = selectedOriginal();
  if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text, mode);
}

void WrappedTextLabel::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    copyTo(QClipboard::Clipboard);
    event->accept();
    return;
  }
  QLabel::keyPressEvent(event);
}

// The selection a release leaves is what a middle click pastes on X11: the whole text too.
void WrappedTextLabel::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  if (QGuiApplication::clipboard()->supportsSelection()) copyTo(QClipboard::Selection);
}

void WrappedTextLabel::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* copy = menu.addAction(tr("复制"));
  copy->setEnabled(hasSelectedText());
  connect(copy, &QAction::triggered, this, [this] { copyTo(QClipboard::Clipboard); });
  QAction* all = menu.addAction(tr("全选"));
  connect(all, &QAction::triggered, this, [this] {
    QTextDocument document;
    document.setHtml(text());
    setSelection(0, document.toPlainText().size());
  });
  menu.exec(event->globalPos());
}
