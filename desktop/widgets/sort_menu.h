// The drop-down behind the tool bar's sort button: one exclusive group for the field (name,
// size, time, duration) and one for the direction. It only shows and reports choices; the owner
// keeps them. Window thread only.
#ifndef DESKTOP_WIDGETS_SORT_MENU_H_
#define DESKTOP_WIDGETS_SORT_MENU_H_

#include <QMenu>

class QAction;
class QActionGroup;

class SortMenu : public QMenu {
  Q_OBJECT

 public:
  explicit SortMenu(QWidget* parent = nullptr);
  ~SortMenu() override;

  // Field 0 name, 1 time, 2 size, any other duration; direction 0 ascending, 1 descending, any
  // other leaves the direction as it is. Checks without emitting a sort signal.
  void setSortState(int field, int direction);
  void setTimeActionText(const QString& text);
  void setDurationVisible(bool visible);
  // Font at `scale`; the larger style sheet above 1.5.
  void setDpiScale(double scale);

  QAction* nameAction() const { return m_name; }
  QAction* sizeAction() const { return m_size; }
  QAction* timeAction() const { return m_time; }
  QAction* durationAction() const { return m_duration; }
  QAction* ascendingAction() const { return m_ascending; }
  QAction* descendingAction() const { return m_descending; }

 signals:
  void sortbyname();
  void sortbytime();
  void sortbysize();
  void sortup();
  void sortdown();
  void sortByDurationSignal();

 private:
  QAction* addChoice(QActionGroup* group, const QString& text, void (SortMenu::*signal)());

  QActionGroup* m_fields;
  QActionGroup* m_directions;
  QAction* m_name;
  QAction* m_time;
  QAction* m_size;
  QAction* m_ascending;
  QAction* m_descending;
  QAction* m_duration;
};

#endif  // DESKTOP_WIDGETS_SORT_MENU_H_
