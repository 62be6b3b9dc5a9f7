// The chooser of local folders and files that the windows open (the share's folders and files,
// the backup folder in the settings and at first use): Qt's own file dialog, or the platform's
// where it has one, in a light look of its own and sized for the kit's scale. Window thread.
#ifndef DESKTOP_WIDGETS_LOCAL_CHOOSER_H_
#define DESKTOP_WIDGETS_LOCAL_CHOOSER_H_

#include <QFileDialog>
#include <QSize>
#include <QString>
#include <QStringList>
#include <memory>

class QWidget;

enum class LocalChoice { kFolder, kFiles };

// The chooser's size at scale 1; it grows with the scale, up to the screen's free area.
inline constexpr QSize kLocalChooserSize{760, 500};

// Made, not yet run, over `parent`'s window at `start` (empty: the working folder). Its parent
// is the window, not `parent`: a style sheet between the two (a view's) stops at the window,
// and the window's dark one is outdone by the chooser's own.
std::unique_ptr<QFileDialog> makeLocalChooser(QWidget* parent, LocalChoice choice,
                                              const QString& start = QString());

// Runs the chooser modally: the chosen paths ("/" separators), empty when cancelled.
QStringList chooseLocal(QWidget* parent, LocalChoice choice, const QString& start = QString());

#endif  // DESKTOP_WIDGETS_LOCAL_CHOOSER_H_
