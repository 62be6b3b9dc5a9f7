/*
 * Builds a menu of checkable actions in two groups and turns each action's `triggered` into one of
 * the menu's own signals. A choice by the user is reported that way, while setSortState uses
 * setChecked, which does not emit `triggered`, so an owner can restore its state without hearing
 * it back. The menu starts at name, ascending.
 */
#include "desktop/widgets/sort_menu.h"

#include <QActionGroup>

#include "desktop/foundation/utilities.h"
#include "desktop/widgets/widget_kit.h"

namespace {
const char kSortSheet[] = ":/qss/Qss/SortMenu.qss";
const char kSortSheet2x[] = ":/qss/Qss/SortMenu2x.qss";
}  // namespace

SortMenu::SortMenu(QWidget* parent)
    : QMenu(parent), m_fields(new QActionGroup(this)), m_directions(new QActionGroup(this)) {
  QPalette palette = this->palette();
  palette.setColor(QPalette::All, QPalette::WindowText, QColor("#333333"));
  setPalette(palette);
  setFont(QFont(kitFontFamily(), 9, 57));

  m_name = addChoice(m_fields, tr("文件名"), &SortMenu::sortbyname);
  m_size = addChoice(m_fields, tr("大小"), &SortMenu::sortbysize);
  m_time = addChoice(m_fields, tr("上传时间"), &SortMenu::sortbytime);
  m_duration = addChoice(m_fields, tr("时长"), &SortMenu::sortByDurationSignal);
  // Hidden until setDurationVisible, but still a member of the group, so setSortState can check it
  // meanwhile.
  m_duration->setVisible(false);
  addSeparator();
  m_ascending = addChoice(m_directions, tr("升序"), &SortMenu::sortup);
  m_descending = addChoice(m_directions, tr("降序"), &SortMenu::sortdown);
  m_name->setChecked(true);
  m_ascending->setChecked(true);

  setStyleSheet(kitStyleSheet(kSortSheet));
  setCursor(Qt::ArrowCursor);
}

SortMenu::~SortMenu() = default;

QAction* SortMenu::addChoice(QActionGroup* group, const QString& text, void (SortMenu::*signal)()) {
  QAction* action = addAction(text);
  action->setCheckable(true);
  // A QActionGroup is exclusive by default: checking one action unchecks the others of its group
  // and leaves the other group alone.
  group->addAction(action);
  // triggered, not toggled: choosing the checked item again must still report it.
  connect(action, &QAction::triggered, this, signal);
  return action;
}

void SortMenu::setSortState(int field, int direction) {
  // The codes do not follow the menu's order: 1 is time and 2 is size, though size stands above
  // time.
  switch (field) {
    case 0:
      m_name->setChecked(true);
      break;
    case 1:
      m_time->setChecked(true);
      break;
    case 2:
      m_size->setChecked(true);
      break;
    default:
      m_duration->setChecked(true);
      break;
  }
  if (direction == 0) m_ascending->setChecked(true);
  if (direction == 1) m_descending->setChecked(true);
}

void SortMenu::setTimeActionText(const QString& text) { m_time->setText(text); }

void SortMenu::setDurationVisible(bool visible) { m_duration->setVisible(visible); }

void SortMenu::setDpiScale(double scale) {
  setFont(dpiFont(scale, 57, kitFontFamily()));
  setStyleSheet(kitStyleSheet(scale > 1.5 ? kSortSheet2x : kSortSheet));
}
