// Free functions shared by the desktop windows and worker threads. None keeps state between
// calls; all may run on any thread except those that build a font or measure text
// (`dpiFont`, `elidedText`, `wrapText`), which belong to the window thread.
#ifndef DESKTOP_FOUNDATION_UTILITIES_H_
#define DESKTOP_FOUNDATION_UTILITIES_H_

#include <QByteArray>
#include <QFont>
#include <QString>
#include <QtGlobal>

namespace VarnekPC {
struct FileInfo;
}

// The login autostart entry "$XDG_CONFIG_HOME/autostart/VarnekTessaly(服务端).desktop"
// ($HOME/.config when the variable is unset). `setAutoStart` writes it to start this program
// hidden with this process's BREVANE_SETTINGS (made absolute); an entry of ours that starts
// another program or other settings is rewritten, one the user wrote (or a link) is left
// untouched and gives true; false when it cannot be written.
bool setAutoStart();
void removeAutoStart();
// The entry's path; empty when neither XDG_CONFIG_HOME nor HOME is set.
QString autoStartPath();
// The entry's Exec value for `program`: /bin/sh running `program` with the argument "hide" (and
// BREVANE_SETTINGS set to `settings` when that is not empty), both passed as the shell's
// arguments, never parsed: whatever their names hold, that program starts.
QString autoStartExec(const QString& program, const QString& settings = QString());

// `text` unchanged when it fits `width` pixels in `font`, else the font's elided text.
QString elidedText(const QString& text, int width, const QFont& font, Qt::TextElideMode mode);

// `text` as rich text broken with "<br/>" to `width` pixels; `lineCount` receives the number
// of lines. With `lineLimit` above 0 the line that reaches the limit ends in the elided rest.
QString wrapText(const QString& text, const QFont& font, int width, int& lineCount,
                 int lineLimit = -1);

// MD5 as 32 hex digits; empty on any failure. With `isFile` the text names a file that is
// read whole; without it the text's own bytes (UTF-8 for the wide form) are hashed, at most
// the first 260 and never past a zero byte.
QString fileMd5(const QString& pathOrText, bool isFile, bool upperCase = false);
QString fileMd5(const QByteArray& pathOrText, bool isFile, bool upperCase = false);

// Random texts and numbers from the system's cryptographic generator.
QString randomString(int length);
QString randomDigits(int length);
// 8 when `a` is below 1; else a value from b - a to b - 1.
int randomNumber(int a, int b);

// Bytes below 0x80 stay as they are except space, "&", "%", "+" and the zero byte; those and
// every byte from 0x80 up become "%" and two upper-case hex digits.
QString percentEncode(const QByteArray& utf8);

// A font of `family` and `weight` whose pixel size follows the display scale (12 to 26 px).
QFont dpiFont(double scale, int weight = QFont::Normal,
              const QString& family = QStringLiteral("微软雅黑"));

// "1.5KB", "1.00TB", "1023B": the highest non-zero 10-bit group of the count.
QString formatByteSize(quint64 bytes, int decimals);

// 1 when the show path starts with "share/", 2 with "safebox/" (any case), else 0.
int areaOfShowpath(const QString& showpath);
int areaOfShowpath(const VarnekPC::FileInfo& info);

// File kinds by extension, compared without regard to case.
bool isAudioFile(const QString& name);
bool isPictureFile(const QString& name);
bool isVideoFile(const QString& name);

// The volume of `folder`: total and free bytes (not the caller's quota). False when the system
// cannot tell; the outputs are then untouched.
bool diskFreeSpace(const QString& folder, double& total, double& free);

// Whether the block device that holds `path` sits on a USB bus; false when it cannot be told.
bool isUsbDrive(const QString& path);

#endif  // DESKTOP_FOUNDATION_UTILITIES_H_
