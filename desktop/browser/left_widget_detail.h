// Looks and helpers shared by the left column's two source files.
#ifndef DESKTOP_BROWSER_LEFT_WIDGET_DETAIL_H_
#define DESKTOP_BROWSER_LEFT_WIDGET_DETAIL_H_

#include <QString>

namespace left_widget_detail {

// The disk block's texts at scale 1.0.
inline constexpr int kDiskFontPoints = 7;

inline constexpr char kNormalBarStyle[] =
    "QProgressBar{ border: none; border-radius:2px; background-color: #313033; }"
    "QProgressBar::chunk{ border-radius:2px; background-color: #5C83F6; }";
inline constexpr char kWarningBarStyle[] =
    "QProgressBar { border:none; border-radius:2px;background-color: #313033;}"
    "QProgressBar::chunk {border-radius:2px;background-color: #CF392C;}";
inline constexpr char kClientButtonStyle[] =
    "QPushButton{border-style:none; color:#FBF9FD; background:#1F1E21; text-align:left; "
    "padding-left:%1px; padding-right:10px;}QPushButton:hover{border-style:none; "
    "background:#28324D; color:#FBF9FD;}QPushButton:checked{border-style:none; color:#FFFFFF; "
    "background:#4A81FD;}";

// statvfs of the folder and the mount point of its volume.
bool measureVolume(const QString& folder, double& total, double& free, QString& mountPoint);

}  // namespace left_widget_detail

#endif  // DESKTOP_BROWSER_LEFT_WIDGET_DETAIL_H_
