#include "desktop/foundation/answer_log.h"

#include <QDebug>
#include <QRegularExpression>

#include "desktop/foundation/settings_store.h"

namespace {

constexpr char kMask[] = "***";
// A shorter tail of a secret at the cut tells too little to be worth masking.
constexpr int kShortestTail = 4;

// Each pattern's value part may run to the end of the text: a cut may fall inside it.
const QRegularExpression& jsonSecretMember() {
  static const QRegularExpression re(
      QStringLiteral(
          R"re(("(?:[A-Za-z_]*(?:token|session|password|secret)[A-Za-z_]*|key)"\s*:\s*)"(?:[^"\\]|\\.)*"?)re"),
      QRegularExpression::CaseInsensitiveOption);
  return re;
}

const QRegularExpression& secretField() {
  static const QRegularExpression re(
      QStringLiteral(R"re(\b((?:access_|refresh_)?token|refreshtoken|session)=[^&\s"']*)re"),
      QRegularExpression::CaseInsensitiveOption);
  return re;
}

// "Invalid session 'abc'", "token \"abc\"".
const QRegularExpression& quotedSecret() {
  static const QRegularExpression re(
      QStringLiteral(R"re(\b(session|token)(\s*:\s*|\s+)(\\?["'])[^"'\\]*)re"),
      QRegularExpression::CaseInsensitiveOption);
  return re;
}

// Masks what the window shows; `cut` says the window ends inside the answer.
QString masked(QString text, const QStringList& secrets, bool cut) {
  for (const QString& secret : secrets) {
    if (secret.isEmpty()) continue;
    text.replace(secret, QLatin1String(kMask));
    if (!cut) continue;
    for (int tail = qMin(secret.size() - 1, text.size()); tail >= kShortestTail; --tail) {
      if (text.endsWith(QStringView(secret).left(tail))) {
        text.chop(tail);
        text += QLatin1String(kMask);
        break;
      }
    }
  }
  text.replace(jsonSecretMember(), QStringLiteral("\\1\"***\""));
  text.replace(secretField(), QStringLiteral("\\1=***"));
  text.replace(quotedSecret(), QStringLiteral("\\1\\2\\3***"));
  return text;
}

QString withLength(QString shown, qsizetype length, const char* unit) {
  return shown + QStringLiteral("... (%1 %2)").arg(length).arg(QLatin1String(unit));
}

}  // namespace

QString loggableAnswer(const QByteArray& answer, const QStringList& secrets) {
  const qsizetype length = qstrnlen(answer.constData(), answer.size());
  if (length <= kAnswerLogChars)
    return masked(QString::fromUtf8(answer.constData(), int(length)), secrets, false);
  // Only the shown bytes are decoded: a reply of many megabytes costs no more than a short one.
  const QString shown = QString::fromUtf8(answer.constData(), kAnswerLogChars);
  return withLength(masked(shown, secrets, true), length, "bytes");
}

QString loggableAnswer(const QString& answer, const QStringList& secrets) {
  if (answer.size() <= kAnswerLogChars) return masked(answer, secrets, false);
  return withLength(masked(answer.left(kAnswerLogChars), secrets, true), answer.size(), "chars");
}

void logAnswer(const char* heading, const QByteArray& answer, const QStringList& secrets) {
  qDebug().noquote() << heading << loggableAnswer(answer, secrets);
}

void logAnswer(const char* heading, const QString& answer, const QStringList& secrets) {
  qDebug().noquote() << heading << loggableAnswer(answer, secrets);
}

QStringList knownSecrets(const SettingsStore* config) {
  QStringList out;
  if (config == nullptr) return out;
  for (const QString& secret : {config->m_httpConf.session, config->m_httpConf.refreshtoken,
                                config->user.session, config->user.refreshtoken}) {
    // A text this short would mask ordinary words; the patterns still cover it.
    if (secret.size() >= kShortestTail && !out.contains(secret)) out << secret;
  }
  return out;
}
