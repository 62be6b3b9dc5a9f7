// The one way an answer of the local server or the cloud reaches the debug log. Answers may echo
// a token (a -40001 answer repeats the session it refused) and may be megabytes long, so every
// thread and helper that logs one writes it through here: masked, then cut.
//
// Masked: each non-empty text of `secrets` (the caller's session, refresh token...), the string
// value of every JSON member whose name holds "token", "session", "password" or "secret" (or is
// "key"), "token=" and "session=" fields, and the quoted word after "session" or "token" (the
// server's "Invalid session '...'"). Cut: to kAnswerLogChars, with the answer's full length.
// Safe to call from any thread.
#ifndef DESKTOP_FOUNDATION_ANSWER_LOG_H_
#define DESKTOP_FOUNDATION_ANSWER_LOG_H_

#include <QByteArray>
#include <QString>
#include <QStringList>

class SettingsStore;

// The longest part of one answer a debug line shows.
inline constexpr int kAnswerLogChars = 4096;

// `answer` as a debug line may show it. A byte answer is read as UTF-8 up to its first zero
// byte; its length is told in bytes, a text's in characters.
QString loggableAnswer(const QByteArray& answer, const QStringList& secrets = {});
QString loggableAnswer(const QString& answer, const QStringList& secrets = {});

// Writes "<heading> <loggable answer>" as one debug line.
void logAnswer(const char* heading, const QByteArray& answer, const QStringList& secrets = {});
void logAnswer(const char* heading, const QString& answer, const QStringList& secrets = {});

// The sessions and refresh tokens `config` holds (the server link's and the account's), as
// `secrets` for the lines of the window's thread. Texts under four characters are left out;
// null gives none.
QStringList knownSecrets(const SettingsStore* config);

#endif  // DESKTOP_FOUNDATION_ANSWER_LOG_H_
