/*
 * Measures a shown widget tree and its grabbed image to find faults in layout and legibility, and
 * compares the measurements of two runs. checkWindow takes the window and its descendants, drops
 * those that shown() rejects, and sends each of the others through the place, text, contrast and
 * overlap checks, which append to one shared list. record() gathers fixed sizes and text heights,
 * saveRecord and loadRecord carry them from one process to another, and compareRecords joins the
 * two sides by key. That key is the string from widgetPath, so a change to how paths are built
 * breaks the match with records already written and with the patterns of accepted faults.
 */
#include "tests/desktop/tour/tour_check.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFontInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextStream>
#include <cmath>

namespace tour_check {
namespace {

// A pixel of slack for rounding in scaled sizes; two for texts, whose last glyph's side bearing
// stays blank.
constexpr int kSlack = 1;
// A text that needs 62 px in a 60 px field passes; one that needs 63 px is a fault.
constexpr int kTextSlack = 2;

// Relative luminance: each channel is made linear and then weighted. The weights add up to 1, so
// black gives 0 and white gives 1. Alpha is ignored, which is why textContrast passes its pixels
// through seen() first.
double luminance(QRgb c) {
  auto channel = [](int v) {
    const double s = v / 255.0;
    // The sRGB curve is a straight line near black: 10 / 255 = 0.0392 still takes it, 11 / 255 =
    // 0.0431 takes the power.
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

// What a person sees of a pixel of a grab that kept its alpha: the pixel over black.
QRgb seen(QRgb c) {
  // QImage::pixel gives colours not multiplied by their alpha, so the blend over black is one
  // product per channel: white at alpha 128 becomes grey 128. qRgb then makes the result opaque.
  const int a = qAlpha(c);
  return qRgb(qRed(c) * a / 255, qGreen(c) * a / 255, qBlue(c) * a / 255);
}

// Decides which widgets the checks and the records cover. The window itself passes at once, even
// when it has not been shown.
bool shown(const QWidget* w, const QWidget* window) {
  if (w == window) return true;
  // isVisibleTo asks whether `w` would appear if `window` did, so a hidden ancestor in between
  // rules it out while an unshown window does not.
  if (!w->isVisibleTo(window)) return false;
  // A window of its own below `window` (a toast, a pop-up) is not in the grab, nor is its content.
  for (const QWidget* p = w; p != nullptr && p != window; p = p->parentWidget())
    if (p->isWindow()) return false;
  return true;
}

// Widgets whose content scrolls are clipped by their viewport on purpose.
bool insideScrolledContent(const QWidget* w, const QWidget* window) {
  // Climbs from the parent, not from `w` itself, so the viewport does not count as scrolled
  // content; checkPlace exempts it separately. A label in a list in a viewport is found on the
  // second step.
  for (const QWidget* p = w->parentWidget(); p != nullptr && p != window; p = p->parentWidget()) {
    if (auto* area = qobject_cast<const QAbstractScrollArea*>(p->parentWidget());
        area != nullptr && area->viewport() == p) {
      return true;
    }
  }
  return false;
}

// Turns a button's or menu item's text into what is drawn, so that mnemonic marks add no width.
QString shownText(QString text) {
  // "&&" shows one ampersand, "&x" an underlined x.
  text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
  // The doubled ampersands are parked as \x01 by now. Without that, this removal would take them
  // too, and "A && B" would lose its ampersand.
  text.remove(QLatin1Char('&'));
  text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
  return text;
}

// Explicit line breaks start new lines on screen, so the widest line sets the width, not the sum
// of them all.
int lineWidth(const QFontMetrics& metrics, const QString& text) {
  int widest = 0;
  for (const QString& line : text.split(QLatin1Char('\n')))
    widest = std::max(widest, metrics.horizontalAdvance(line));
  return widest;
}

// The width a label's text needs, or -1 when the label wraps or holds no text.
int labelNeeds(const QLabel* label) {
  // A wrapping label adapts to its width, so there is no single width to ask for; checkText takes
  // -1 as nothing to compare.
  if (label->wordWrap() || label->text().trimmed().isEmpty()) return -1;
  // AutoText is resolved with mightBeRichText; otherwise the tags of a rich text would be measured
  // as if they were drawn.
  const bool rich = label->textFormat() == Qt::RichText ||
                    (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
  if (rich) {
    // Rich text is laid out in a document of its own with the label's font. The default document
    // margin is set to 0 because it would add to the width, and the fractional ideal width is
    // rounded up.
    QTextDocument document;
    document.setDefaultFont(label->font());
    document.setDocumentMargin(0);
    document.setHtml(label->text());
    return static_cast<int>(std::ceil(document.idealWidth()));
  }
  return lineWidth(label->fontMetrics(), label->text());
}

// Adds up what stands side by side in the button: the widest text line, the icon with a 4 px gap,
// and the indicator where there is one. A button with no text, such as an icon button, gives -1.
int buttonNeeds(const QAbstractButton* button) {
  const QString text = shownText(button->text());
  if (text.trimmed().isEmpty()) return -1;
  int needs = lineWidth(button->fontMetrics(), text);
  if (!button->icon().isNull()) needs += button->iconSize().width() + 4;
  // The text of these buttons starts after the indicator and its spacing, so both take room from
  // it.
  if (qobject_cast<const QCheckBox*>(button) || qobject_cast<const QRadioButton*>(button)) {
    needs += button->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, button) +
             button->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, button);
  }
  return needs;
}

// Menu items are actions, not widgets, so the walk over child widgets in checkWindow cannot reach
// them. Each is reported under the menu's path, a slash and its text.
void checkMenu(const QMenu* menu, const QString& path, QList<Fault>& faults) {
  for (QAction* action : menu->actions()) {
    if (!action->isVisible() || action->isSeparator()) continue;
    // What follows a tab in an action's text is its shortcut column; of "Open\tCtrl+O" only "Open"
    // is measured and named.
    const QString text = shownText(action->text().section(QLatin1Char('\t'), 0, 0));
    int needs = menu->fontMetrics().horizontalAdvance(text);
    if (!action->icon().isNull()) needs += menu->style()->pixelMetric(QStyle::PM_SmallIconSize);
    // A menu narrower than its items cuts them at its edge.
    const int has = (menu->actionGeometry(action) & menu->rect()).width();
    if (needs > has + kTextSlack) {
      faults.append({path + QStringLiteral("/") + text, QStringLiteral("text-cut"),
                     QStringLiteral("needs %1 px, has %2").arg(needs).arg(has)});
    }
  }
}

// The width of the field a combo box draws its current text and icon into, and their needs.
void comboNeeds(const QComboBox* box, int& needs, int& has) {
  // Returning here leaves `needs` and `has` as the caller set them, so its -1 stands and no fault
  // is made. The text of an editable box is drawn by its line edit.
  if (box->isEditable() || box->currentText().isEmpty()) return;
  QStyleOptionComboBox option;
  // The option is filled by hand because QComboBox keeps its own initStyleOption protected. The
  // style works out the field from these values, so the frame and the editable flag must match the
  // box.
  option.initFrom(box);
  option.editable = false;
  option.frame = box->hasFrame();
  option.currentText = box->currentText();
  option.currentIcon = box->itemIcon(box->currentIndex());
  option.iconSize = box->iconSize();
  const QRect field =
      box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
  // A child drawn over the field (a label that elides the name itself) shows instead.
  for (const QObject* child : box->children()) {
    // isVisible is the real state on screen, so this test needs the window to be shown. One child
    // over the middle of the field is enough to skip the box.
    const auto* cover = qobject_cast<const QWidget*>(child);
    if (cover && cover->isVisible() && cover->geometry().contains(field.center())) return;
  }
  needs = box->fontMetrics().horizontalAdvance(option.currentText);
  if (!option.currentIcon.isNull()) needs += option.iconSize.width() + 4;
  has = field.width();
}

// Column titles wider than their section, of the sections wholly in sight.
void checkHeader(const QHeaderView* header, const QString& path, QList<Fault>& faults) {
  // Reports its own faults, one for each title, since a header has many texts but only one widget
  // path.
  if (header->orientation() != Qt::Horizontal || header->model() == nullptr) return;
  const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
  for (int section = 0; section < header->count(); ++section) {
    // The position is relative to the viewport, so it turns negative when the section is scrolled
    // off to the left. Sections cut by either edge are skipped: their titles are partly hidden by
    // scrolling, not by their width.
    const int at = header->sectionViewportPosition(section);
    const int has = header->sectionSize(section);
    // A section of no width is a hidden column too.
    if (header->isSectionHidden(section) || has <= 0 || at < 0 || at + has > header->width())
      continue;
    const QString text = header->model()->headerData(section, Qt::Horizontal).toString();
    if (text.isEmpty()) continue;
    // The margin lies on both sides of the title; the section that carries the sort mark also
    // needs the mark and one more margin.
    int needs = header->fontMetrics().horizontalAdvance(text) + 2 * margin;
    if (header->isSortIndicatorShown() && header->sortIndicatorSection() == section)
      needs += header->style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, header) + margin;
    if (needs > has + kTextSlack) {
      faults.append({path + QStringLiteral("/") + text, QStringLiteral("text-cut"),
                     QStringLiteral("needs %1 px, has %2").arg(needs).arg(has)});
    }
  }
}

// Picks the measure by widget class. `needs` stays -1 for classes with no measure here, for texts
// that cannot be cut, and for headers, whose faults checkHeader has already added.
void checkText(QWidget* w, const QString& path, QList<Fault>& faults) {
  int needs = -1, has = 0;
  if (auto* header = qobject_cast<QHeaderView*>(w)) {
    checkHeader(header, path, faults);
  } else if (auto* box = qobject_cast<QComboBox*>(w)) {
    comboNeeds(box, needs, has);
  } else if (auto* label = qobject_cast<QLabel*>(w)) {
    needs = labelNeeds(label);
    // QLabel's own margin lies inside the contents rectangle on both sides, so it is taken off
    // twice.
    has = label->contentsRect().width() - 2 * label->margin();
  } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
    needs = buttonNeeds(button);
    has = button->width();
  }
  if (needs >= 0 && needs > has + kTextSlack) {
    faults.append({path, QStringLiteral("text-cut"),
                   QStringLiteral("needs %1 px, has %2").arg(needs).arg(has)});
  }
}

// Shared by checkContrast and textHeights. Combo boxes, text edits and item views give false here;
// textHeights handles them in its later branches, and their contrast is not judged.
bool hasVisibleText(const QWidget* w) {
  if (auto* label = qobject_cast<const QLabel*>(w)) return !label->text().trimmed().isEmpty();
  if (auto* button = qobject_cast<const QAbstractButton*>(w))
    return !button->text().trimmed().isEmpty();
  if (auto* edit = qobject_cast<const QLineEdit*>(w)) return !edit->text().isEmpty();
  return false;
}

void checkContrast(QWidget* w, QWidget* window, const QString& path, const QImage& shot,
                   QList<Fault>& faults) {
  if (!hasVisibleText(w)) return;
  // The shot is in window coordinates, so the contents rectangle is moved there and then clipped
  // to the image; textContrast reads pixels with no bounds check of its own.
  const QRect area =
      QRect(w->mapTo(window, w->contentsRect().topLeft()), w->contentsRect().size()) & shot.rect();
  // An empty or one pixel wide remainder, as of a widget pushed out of the window, holds no text
  // to judge.
  if (area.width() < 2 || area.height() < 2) return;
  // A text under another widget (a box over a dialog) is judged by what covers it.
  if (const QWidget* top = window->childAt(area.center());
      top != nullptr && top != w && !w->isAncestorOf(top) && !top->isAncestorOf(w)) {
    return;
  }
  // A text in the very colour of its background leaves one colour in the area, which gives the
  // ratio 1.0 and so falls below the limit.
  const Contrast seenText = textContrast(shot, area);
  if (seenText.ratio < kMinContrast) {
    faults.append({path, QStringLiteral("contrast"),
                   QStringLiteral("%1 on %2: %3")
                       .arg(QColor(seenText.text).name(), QColor(seenText.background).name())
                       .arg(seenText.ratio, 0, 'f', 2)});
  }
}

// Goes down into nested layouts but not into the layouts of the widgets found, because checkWindow
// visits those widgets as parents in their turn. Spacers are neither widget nor layout and drop
// out.
void managedWidgets(const QLayout* layout, QList<QWidget*>& out) {
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    if (QWidget* w = item->widget()) out.append(w);
    if (const QLayout* inner = item->layout()) managedWidgets(inner, out);
  }
}

// Only widgets placed by the parent's layout are compared. Children placed by hand may lie over
// others on purpose, like the label over a combo box's field.
void checkOverlap(QWidget* parent, QWidget* window, QList<Fault>& faults) {
  if (parent->layout() == nullptr) return;
  QList<QWidget*> children;
  managedWidgets(parent->layout(), children);
  for (int i = 0; i < children.size(); ++i) {
    if (!shown(children[i], window)) continue;
    for (int j = i + 1; j < children.size(); ++j) {
      if (!shown(children[j], window)) continue;
      // Both rectangles are in the parent's coordinates, so they can be intersected directly.
      // Neighbours that merely touch have no pixel in common and pass.
      const QRect both = children[i]->geometry() & children[j]->geometry();
      if (both.width() > 0 && both.height() > 0) {
        // The later widget of the layout is the one at fault and the earlier one goes into the
        // detail, so each pair is reported once.
        faults.append({widgetPath(children[j], window), QStringLiteral("overlap"),
                       QStringLiteral("covers %1 by %2x%3")
                           .arg(widgetPath(children[i], window))
                           .arg(both.width())
                           .arg(both.height())});
      }
    }
  }
}

// Gives at most one fault for a widget: leaving the window is tested first, and leaving the parent
// only if the widget lies inside the window.
void checkPlace(QWidget* w, QWidget* window, const QString& path, QList<Fault>& faults) {
  if (w == window || insideScrolledContent(w, window)) return;
  if (auto* area = qobject_cast<QAbstractScrollArea*>(w->parentWidget());
      area != nullptr && area->viewport() == w) {
    return;
  }
  const QRect inWindow(w->mapTo(window, QPoint()), w->size());
  const QRect inParent = w->geometry();
  // A 40 px wide child at x = 270 ends at 310, so in a window 300 px wide it is outside. An edge
  // that falls exactly on the window's is inside.
  if (!window->rect().contains(inWindow)) {
    faults.append({path, QStringLiteral("outside"),
                   QStringLiteral("at %1,%2 %3x%4 in a %5x%6 window")
                       .arg(inWindow.x())
                       .arg(inWindow.y())
                       .arg(inWindow.width())
                       .arg(inWindow.height())
                       .arg(window->width())
                       .arg(window->height())});
  } else if (!w->parentWidget()->rect().contains(inParent)) {
    // Within the window, but the parent clips it, as with a 35 px high label in a 30 px high bar.
    faults.append({path, QStringLiteral("outside"),
                   QStringLiteral("at %1,%2 %3x%4 in a %5x%6 parent")
                       .arg(inParent.x())
                       .arg(inParent.y())
                       .arg(inParent.width())
                       .arg(inParent.height())
                       .arg(w->parentWidget()->width())
                       .arg(w->parentWidget()->height())});
  }
}

}  // namespace

// The order of the two colours does not matter. The 0.05 keeps the divisor above zero: white on
// black is 1.05 / 0.05 = 21, and equal colours give 1.
double contrastRatio(QRgb a, QRgb b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Contrast textContrast(const QImage& shot, const QRect& area) {
  // Counts the pixels of each colour. An empty area leaves the table empty, and the result is then
  // two zero colours with the ratio 1.0.
  QHash<QRgb, int> counts;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) ++counts[seen(shot.pixel(x, y))];
  Contrast out{0, 0, 1.0};
  int most = -1;
  // On equal counts the first colour met wins, and the order of a QHash is not specified, so an
  // area split evenly between two colours may name either as the background.
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
    if (it.value() > most) {
      most = it.value();
      out.background = it.key();
    }
  }
  out.text = out.background;
  // Smoothed glyph edges lie between the two colours, so the colour farthest from the background
  // is taken as the text's. A single pixel is enough to set it.
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
    const double ratio = contrastRatio(it.key(), out.background);
    if (ratio > out.ratio) {
      out.ratio = ratio;
      out.text = it.key();
    }
  }
  return out;
}

// Climbs from the widget and puts each part in front, stopping below `window`; the path of the
// window itself is therefore empty.
QString widgetPath(const QWidget* widget, const QWidget* window) {
  QStringList parts;
  for (const QWidget* w = widget; w != nullptr && w != window; w = w->parentWidget()) {
    const QWidget* parent = w->parentWidget();
    // Counts the earlier siblings of exactly the same class, so in a parent holding label, button,
    // label the last is QLabel[1]. Adding a widget ahead of others of its class shifts their
    // numbers, and with them the recorded paths and the accepted patterns.
    int index = 0;
    if (parent != nullptr) {
      for (const QObject* sibling : parent->children()) {
        if (sibling == w) break;
        if (sibling->isWidgetType() && sibling->metaObject() == w->metaObject()) ++index;
      }
    }
    QString part = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty()) part += QLatin1Char('#') + w->objectName();
    parts.prepend(part + QStringLiteral("[%1]").arg(index));
  }
  return parts.join(QLatin1Char('/'));
}

QList<Fault> checkWindow(QWidget* window, const QImage& shot) {
  QList<Fault> faults;
  // The window's path is empty, so the items are named "/text".
  if (auto* menu = qobject_cast<QMenu*>(window)) checkMenu(menu, QString(), faults);
  QList<QWidget*> widgets{window};
  // findChildren goes through all levels and also returns what belongs to child windows; shown()
  // sorts those out.
  widgets += window->findChildren<QWidget*>();
  for (QWidget* w : widgets) {
    if (!shown(w, window)) continue;
    const QString path = widgetPath(w, window);
    // The order of these calls is the order of the faults, and the tests look at the first one
    // found.
    checkPlace(w, window, path, faults);
    checkText(w, path, faults);
    checkContrast(w, window, path, shot, faults);
    checkOverlap(w, window, faults);
  }
  return faults;
}

FixedSizes fixedSizes(QWidget* window) {
  FixedSizes sizes;
  QList<QWidget*> widgets{window};
  widgets += window->findChildren<QWidget*>();
  for (QWidget* w : widgets) {
    if (!shown(w, window)) continue;
    // setFixedWidth sets minimum and maximum to the same value, so equal limits mark a fixed
    // dimension. A widget fixed only in width to 60 is recorded as 60 x -1.
    const bool fixedWidth = w->minimumWidth() == w->maximumWidth();
    const bool fixedHeight = w->minimumHeight() == w->maximumHeight();
    if (!fixedWidth && !fixedHeight) continue;
    sizes.insert(widgetPath(w, window),
                 QSize(fixedWidth ? w->width() : -1, fixedHeight ? w->height() : -1));
  }
  return sizes;
}

namespace {
// The font the rows of `view` are drawn in: the model's, else the view's.
QFont rowFont(const QAbstractItemView* view) {
  // The first row stands for all. With no such row the index is invalid, gives no font, and the
  // view's own font is used.
  const QVariant font = view->model()->index(0, 0, view->rootIndex()).data(Qt::FontRole);
  // resolve fills in from the view's font whatever the model's font leaves unset, such as the size
  // when only bold is asked for.
  return font.isValid() ? qvariant_cast<QFont>(font).resolve(view->font()) : view->font();
}
}  // namespace

TextHeights textHeights(QWidget* window) {
  TextHeights heights;
  // QFontInfo gives pixels for fonts set in points too, where QFont::pixelSize would return -1.
  auto add = [&](const QString& path, const QFont& font) {
    heights.insert(path, QFontInfo(font).pixelSize());
  };
  if (auto* menu = qobject_cast<QMenu*>(window); menu != nullptr && !menu->actions().isEmpty())
    add(QStringLiteral("/items"), menu->font());
  QList<QWidget*> widgets{window};
  widgets += window->findChildren<QWidget*>();
  for (QWidget* w : widgets) {
    if (!shown(w, window)) continue;
    const QString path = widgetPath(w, window);
    if (hasVisibleText(w)) {
      add(path, w->font());
    } else if (auto* box = qobject_cast<QComboBox*>(w); box && !box->currentText().isEmpty()) {
      add(path, w->font());
    } else if (auto* edit = qobject_cast<QTextEdit*>(w); edit && !edit->document()->isEmpty()) {
      // The text is laid out in the document's font, so that one is recorded rather than the
      // widget's.
      add(path, edit->document()->defaultFont());
    } else if (auto* header = qobject_cast<QHeaderView*>(w); header && header->count() > 0) {
      add(path, header->font());
    } else if (auto* view = qobject_cast<QAbstractItemView*>(w);
               view && !qobject_cast<QHeaderView*>(w) && view->model() &&
               view->model()->rowCount(view->rootIndex()) > 0) {
      // Rows are not widgets and get an entry of their own. An empty header falls through to this
      // branch's condition, which excludes it because it is an item view too.
      add(path + QStringLiteral("/items"), rowFont(view));
    }
  }
  return heights;
}

Record record(QWidget* window) { return {fixedSizes(window), textHeights(window)}; }

bool saveRecord(const QString& path, const Record& record) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) return false;
  QTextStream out(&file);
  // Object names may hold Chinese characters. Without a fixed codec the stream would use the
  // locale's, which can differ between the two processes.
  out.setCodec("UTF-8");
  // One line per entry with tabs between the fields, for example size, QLabel#名称[0], 100, -1.
  // Nothing is escaped, so a path must not hold a tab or a line break.
  for (auto it = record.sizes.cbegin(); it != record.sizes.cend(); ++it)
    out << "size\t" << it.key() << '\t' << it->width() << '\t' << it->height() << '\n';
  for (auto it = record.texts.cbegin(); it != record.texts.cend(); ++it)
    out << "text\t" << it.key() << '\t' << it.value() << '\n';
  // The stream buffers what it is given; flushing here lets a failed write show in file.error()
  // before the result is decided.
  out.flush();
  return file.error() == QFileDevice::NoError;
}

bool loadRecord(const QString& path, Record* record) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
  QTextStream in(&file);
  in.setCodec("UTF-8");
  *record = {};
  // An empty file loads as an empty record. When a bad line ends the loop, the entries read before
  // it stay in `record`; when the file does not open, `record` keeps its old content.
  while (!in.atEnd()) {
    const QStringList parts = in.readLine().split(QLatin1Char('\t'));
    if (parts.size() == 4 && parts[0] == QLatin1String("size"))
      record->sizes.insert(parts[1], QSize(parts[2].toInt(), parts[3].toInt()));
    else if (parts.size() == 3 && parts[0] == QLatin1String("text"))
      record->texts.insert(parts[1], parts[2].toInt());
    else
      return false;
  }
  return true;
}

QList<Fault> compareTextHeights(const TextHeights& at1, const TextHeights& at2) {
  QList<Fault> faults;
  // Only paths found on both sides are compared; a text that exists at one scale alone is no
  // fault.
  for (auto it = at2.cbegin(); it != at2.cend(); ++it) {
    const auto one = at1.constFind(it.key());
    if (one == at1.cend() || *one <= 0) continue;
    // 14 px to 22 px is 1.57 and passes; 14 px to 20 px is 1.43 and is reported. The test above
    // keeps a zero height out of the division.
    const double growth = double(it.value()) / *one;
    if (growth < kMinTextGrowth || growth > kMaxTextGrowth) {
      faults.append({it.key(), QStringLiteral("text-size"),
                     QStringLiteral("%1 px at 1.0, %2 px at 2.0 (%3 times)")
                         .arg(*one)
                         .arg(it.value())
                         .arg(growth, 0, 'f', 2)});
    }
  }
  return faults;
}

QList<Fault> compareRecords(const Record& at1, const Record& at2) {
  return compareScaled(at1.sizes, at2.sizes) + compareTextHeights(at1.texts, at2.texts);
}

QList<Fault> compareScaled(const FixedSizes& at1, const FixedSizes& at2) {
  QList<Fault> faults;
  for (auto it = at2.cbegin(); it != at2.cend(); ++it) {
    const auto one = at1.constFind(it.key());
    if (one == at1.cend()) continue;
    // A dimension counts only if it is fixed on both sides, since -1 fails these tests. From 100,
    // a 2.0 size of 201 passes and 202 is off.
    auto off = [](int small, int big) {
      return small > 0 && big >= 0 && std::abs(big - 2 * small) > kSlack;
    };
    if (off(one->width(), it->width()) || off(one->height(), it->height())) {
      faults.append({it.key(), QStringLiteral("scale"),
                     QStringLiteral("%1x%2 at 1.0, %3x%4 at 2.0")
                         .arg(one->width())
                         .arg(one->height())
                         .arg(it->width())
                         .arg(it->height())});
    }
  }
  return faults;
}

}  // namespace tour_check
