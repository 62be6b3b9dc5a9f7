// Names as they are drawn. A name may carry bidirectional control characters (a phone sends
// them as they are), and drawn as it is, "a\u202Efdp.txt" reads "atxt.pdf": the screen would lie
// about the file's type. Every place that draws a file name (views, path bar, dialogs, tool tips,
// message boxes) passes it through `displayName`. Display only: requests, the disk and the
// rename editor keep the name as it is. Any thread.
#ifndef DESKTOP_FOUNDATION_DISPLAY_NAME_H_
#define DESKTOP_FOUNDATION_DISPLAY_NAME_H_

#include <QString>

// Whether `c` is a bidirectional control: the embeddings and overrides U+202A-202E, the
// isolates U+2066-2069 and the marks U+200E, U+200F and U+061C.
bool isBidiControl(QChar c);

// `name` with each bidirectional control shown as its code ("[U+202E]"), so that none reorders
// what follows it; the same text when it holds none.
QString displayName(const QString& name);

#endif  // DESKTOP_FOUNDATION_DISPLAY_NAME_H_
