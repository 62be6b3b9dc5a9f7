// Names as they are drawn. A name may carry bidirectional control characters (a phone sends
// them as they are), and drawn as it is, "a\u202Efdp.txt" reads "atxt.pdf": the screen would lie
// about the file's type. Characters that draw nothing would make two names look alike
// ("a\u200B.txt" beside "a.txt", "mus\U0001D173ic.jpg" beside "music.jpg"), and a line separator
// would break a name over two lines. Every place that draws a name a server, a phone or a PC sent
// (file and folder names, client and device names, the user's and the server's names, in views,
// path bar, menus, dialogs, tool tips, message boxes) passes it through `displayName`. Display
// only: requests, the disk and the rename editor keep the name as it is. Any thread.
#ifndef DESKTOP_FOUNDATION_DISPLAY_NAME_H_
#define DESKTOP_FOUNDATION_DISPLAY_NAME_H_

#include <QString>

// `name` with each character that reorders, hides or breaks what follows it shown as its code
// ("[U+202E]", "[U+1D173]"); the same text when it holds none. Shown are, by code point: every
// default-ignorable code point and every format character (the bidirectional controls, the
// zero-width characters and joiners, the Hangul fillers, the Khmer inherent vowels, the musical
// beam and phrase controls, the tags, ...) and the line and paragraph separators. Kept are the
// parts of an emoji and of other variation sequences: a zero-width joiner between two
// pictographs, a variation selector after a character drawn as itself (one at the start, after
// a space, after another selector or after a shown character is stray, and shown), and the tags
// of the flags of England, Scotland and Wales (only these draw a picture of their own; other tags
// would hide behind a plain black flag). Newlines and other control characters stay: message
// boxes pass their whole text through here.
QString displayName(const QString& name);

#endif  // DESKTOP_FOUNDATION_DISPLAY_NAME_H_
