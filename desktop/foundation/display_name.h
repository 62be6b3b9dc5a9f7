// Names as they are drawn. A name may carry bidirectional control characters (a phone sends
// them as they are), and drawn as it is, "a\u202Efdp.txt" reads "atxt.pdf": the screen would lie
// about the file's type. Characters that draw nothing would make two names look alike
// ("a\u200B.txt" beside "a.txt"), and a line separator would break a name over two lines. Every
// place that draws a file name (views, path bar, dialogs, tool tips, message boxes) passes it
// through `displayName`. Display only: requests, the disk and the rename editor keep the name as
// it is. Any thread.
#ifndef DESKTOP_FOUNDATION_DISPLAY_NAME_H_
#define DESKTOP_FOUNDATION_DISPLAY_NAME_H_

#include <QString>

// Whether `c` is a bidirectional control: the embeddings and overrides U+202A-202E, the
// isolates U+2066-2069 and the marks U+200E, U+200F and U+061C.
bool isBidiControl(QChar c);

// Whether `c` draws nothing or breaks the line: the zero-width space, joiners and non-joiner
// U+200B-200D, the word joiner and invisible operators U+2060-2064, the inactive format
// characters U+206A-206F, the byte order mark U+FEFF, the soft hyphen U+00AD, the grapheme
// joiner U+034F, the Mongolian vowel separator U+180E, the annotation marks U+FFF9-FFFB, and the
// line and paragraph separators U+2028 and U+2029. Variation selectors are not among them: they
// choose how the character before them looks.
bool isInvisibleOrBreak(QChar c);

// `name` with each bidirectional control, invisible character and line separator shown as its
// code ("[U+202E]"), so that none reorders, hides or breaks what follows it; the same text when it
// holds none. A zero-width joiner between two pictographs stays: it draws them as one emoji.
QString displayName(const QString& name);

#endif  // DESKTOP_FOUNDATION_DISPLAY_NAME_H_
