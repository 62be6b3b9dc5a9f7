// The salted key that stands for a PIN or safebox password at the cloud: the password itself
// never leaves the PC.
#ifndef DESKTOP_FOUNDATION_PIN_KEY_H_
#define DESKTOP_FOUNDATION_PIN_KEY_H_

#include <QString>

// 128,000 rounds of SHA-256: the first over the UTF-8 of password + salt, each further one over
// the previous round's lower-case hex text + salt. Returns 64 lower-case hex digits (empty only
// when OpenSSL fails). Takes a noticeable time: call it on a worker thread. `rounds` is for tests.
QString derivePinKey(const QString& password, const QString& salt, int rounds = 128000);

#endif  // DESKTOP_FOUNDATION_PIN_KEY_H_
