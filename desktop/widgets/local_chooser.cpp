/*
 * Builds a `QFileDialog` for folders or files, gives it the kit's scale and, on request, runs it
 * modally. `chooseLocal` goes through `makeLocalChooser`, which configures and styles the dialog
 * before `scaleParts` sizes its icons, buttons, window and panes; `fitColumns` comes last, as it
 * measures text in the fonts then in force. The inner parts are looked up by class or object name,
 * and a part that isn't found is left out.
 */
#include "desktop/widgets/local_chooser.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLocale>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>
#include <algorithm>

#include "desktop/widgets/widget_kit.h"

namespace {

// The side bar's share of the width at scale 1.
constexpr int kSideBarWidth = 170;

// The scroll bars at the scale: a style sheet's pixels do not grow with it.
QString scaledRules(double s) {
  // Sizes are cut to whole pixels: at scale 1.5 the bar is 18 px, its margin 3, the least handle
  // 30 and the radius 6.
  const int bar = int(12 * s);
  return QStringLiteral(
             "QScrollBar:vertical { width: %1px; margin: %2px; }"
             "QScrollBar:horizontal { height: %1px; margin: %2px; }"
             "QScrollBar::handle:vertical { min-height: %3px; border-radius: %4px; }"
             "QScrollBar::handle:horizontal { min-width: %3px; border-radius: %4px; }")
      .arg(bar)
      .arg(int(2 * s))
      .arg(int(20 * s))
      .arg(int(4 * s));
}

// The size, the type and the date column as wide as their title and the widest value the file
// model writes there (its texts follow the system's locale); the name takes the rest.
void fitColumns(QTreeView* view) {
  QHeaderView* header = view->header();
  // The loop below touches sections 1 to 3, so a view with fewer than four columns is left as it
  // is.
  if (header->count() < 4) return;
  const QFontMetrics titles = header->fontMetrics();
  const QFontMetrics rows = view->fontMetrics();
  const QLocale locale = QLocale::system();
  // The title's padding, margins and sort arrow; a row's margins.
  const int titlePad = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) +
                       titles.height() + 12;
  const int rowPad = rows.height();
  // Indexed by column; the name's entry is empty as it is not measured. 1023 GiB and 1013 MiB come
  // to about 1023.99 GiB, the most digits before the unit steps up. The date has two digits in its
  // day, hour, minute and second.
  const QStringList widest[] = {
      {},
      {locale.formattedDataSize(1023LL * 1024 * 1024 * 1024 + 1013LL * 1024 * 1024)},
      {QFileIconProvider().type(QFileInfo(QDir::rootPath())),
       QCoreApplication::translate("QFileDialog", "%1 File", "%1 is a file name suffix")
           .arg(QStringLiteral("jpeg"))},
      {locale.toString(QDateTime(QDate(2000, 12, 28), QTime(23, 58, 58)), QLocale::ShortFormat)},
  };
  // Otherwise the date, as the last section, would take the spare width meant for the name.
  header->setStretchLastSection(false);
  for (int column = 1; column < 4; ++column) {
    int width =
        titles.horizontalAdvance(header->model()->headerData(column, Qt::Horizontal).toString()) +
        titlePad;
    for (const QString& value : widest[column])
      width = std::max(width, rows.horizontalAdvance(value) + rowPad);
    // In this mode the width set next holds, and the user can still drag it.
    header->setSectionResizeMode(column, QHeaderView::Interactive);
    header->resizeSection(column, width);
  }
  header->setSectionResizeMode(0, QHeaderView::Stretch);
}

void scaleParts(QFileDialog* dialog, double s) {
  const QSize icon(int(16 * s), int(16 * s));
  for (auto* view : dialog->findChildren<QAbstractItemView*>()) view->setIconSize(icon);
  // The tool bar's buttons (back, forward, up, new folder, the two views) hold an icon only.
  for (auto* button : dialog->findChildren<QToolButton*>()) {
    button->setIconSize(icon);
    button->setFixedSize(int(26 * s), int(26 * s));
  }
  QSize size(int(kLocalChooserSize.width() * s), int(kLocalChooserSize.height() * s));
  const QWidget* window = dialog->parentWidget();
  const QScreen* screen = window ? window->screen() : QGuiApplication::primaryScreen();
  // Each side is bounded by itself: scale 2 asks for 1520 by 1000, and a free area of 1366 by 768
  // cuts that to 1298 by 730.
  if (screen != nullptr) size = size.boundedTo(screen->availableGeometry().size() * 0.95);
  dialog->resize(size);
  if (auto* splitter = dialog->findChild<QSplitter*>(QStringLiteral("splitter"))) {
    const int side = int(kSideBarWidth * s);
    // At scale 1 this gives 170 and 590. The maximum keeps the file pane from falling below the
    // side bar's width when the screen has cut the window down.
    splitter->setSizes({side, std::max(size.width() - side, side)});
  }
  if (auto* files = dialog->findChild<QTreeView*>(QStringLiteral("treeView"))) fitColumns(files);
}

}  // namespace

std::unique_ptr<QFileDialog> makeLocalChooser(QWidget* parent, LocalChoice choice,
                                              const QString& start) {
  QWidget* window = parent ? parent->window() : nullptr;
  auto dialog = std::make_unique<QFileDialog>(window, QString(), start, QString());
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  if (choice == LocalChoice::kFolder) {
    dialog->setFileMode(QFileDialog::Directory);
    // Directory mode alone would still list files beside the folders.
    dialog->setOption(QFileDialog::ShowDirsOnly);
  } else {
    dialog->setFileMode(QFileDialog::ExistingFiles);
  }
  const double s = kitScale(kitConfig(parent));
  // The scaled rules come last, so that they win over equally specific ones in the resource.
  dialog->setStyleSheet(kitStyleSheet(QStringLiteral(":/qss/Qss/LocalChooser.qss")) +
                        scaledRules(s));
  // After the style sheet, since a sheet can change the fonts that the column widths are measured
  // with.
  scaleParts(dialog.get(), s);
  return dialog;
}

QStringList chooseLocal(QWidget* parent, LocalChoice choice, const QString& start) {
  const std::unique_ptr<QFileDialog> dialog = makeLocalChooser(parent, choice, start);
  // Checked first because `selectedFiles` can name a folder even when nothing was accepted.
  if (dialog->exec() != QDialog::Accepted) return {};
  return dialog->selectedFiles();
}
