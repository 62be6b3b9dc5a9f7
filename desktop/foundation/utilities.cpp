#include "desktop/foundation/utilities.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QRegularExpression>
#include <QSaveFile>
#include <cerrno>
#include <memory>

#include "desktop/foundation/records.h"
#include "platform/settings/settings.h"
#include "platform/storage/storage.h"

namespace {

const QString kAutoStartName = QStringLiteral("VarnekTessaly(服务端)");

// Four bytes of the system's generator as one unsigned number.
quint32 randomWord() {
  quint32 word = 0;
  char* out = reinterpret_cast<char*>(&word);
  size_t have = 0;
  while (have < sizeof word) {
    const ssize_t n = getrandom(out + have, sizeof word - have, 0);
    if (n > 0) {
      have += static_cast<size_t>(n);
    } else if (errno != EINTR) {
      // Salts and nonces must never fall back to guessable numbers.
      qFatal("no random numbers from the system");
    }
  }
  return word;
}

QString randomFrom(const QString& alphabet, int length) {
  QString result;
  result.reserve(qMax(0, length));
  for (int i = 0; i < length; ++i) result += alphabet[int(randomWord() % quint32(alphabet.size()))];
  return result;
}

// One argument of a desktop entry's Exec key: quoted, with the characters that are special
// inside the quotes escaped, then the value itself escaped as every string value is.
QString execArgument(const QString& arg) {
  QString quoted;
  for (const QChar c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted.replace('\\', QStringLiteral("\\\\"));
  return '"' + quoted + '"';
}

QString entryValue(QString value) { return value.replace('\\', QStringLiteral("\\\\")); }

QString hexDigest(const unsigned char* digest, unsigned int length, bool upperCase) {
  const char* hex = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  QString result;
  for (unsigned int i = 0; i < length; ++i) {
    result += QChar(hex[digest[i] >> 4]);
    result += QChar(hex[digest[i] & 0x0F]);
  }
  return result;
}

struct DigestCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Feeds the whole file through `ctx`; false on any read failure.
bool hashFile(EVP_MD_CTX* ctx, const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  QByteArray chunk(64 * 1024, Qt::Uninitialized);
  for (;;) {
    const qint64 n = file.read(chunk.data(), chunk.size());
    if (n < 0) return false;
    if (n == 0) return true;
    if (EVP_DigestUpdate(ctx, chunk.constData(), size_t(n)) != 1) return false;
  }
}

QString md5(const QByteArray& pathOrText, const QString& path, bool isFile, bool upperCase) {
  std::unique_ptr<EVP_MD_CTX, DigestCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) return QString();
  if (isFile) {
    if (!hashFile(ctx.get(), path)) return QString();
  } else {
    // A text counts up to its first zero byte, and never more than 260 bytes.
    const int zero = pathOrText.indexOf('\0');
    const int length = qMin(zero < 0 ? pathOrText.size() : zero, 260);
    if (EVP_DigestUpdate(ctx.get(), pathOrText.constData(), size_t(length)) != 1) return QString();
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return QString();
  return hexDigest(digest, length, upperCase);
}

bool endsWithAny(const QString& name, std::initializer_list<const char*> extensions) {
  for (const char* ext : extensions) {
    if (name.endsWith(QLatin1String(ext), Qt::CaseInsensitive)) return true;
  }
  return false;
}

}  // namespace

QString autoStartPath() {
  QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (config.isEmpty()) {
    const QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty()) return QString();
    config = home + QStringLiteral("/.config");
  }
  return config + QStringLiteral("/autostart/") + kAutoStartName + QStringLiteral(".desktop");
}

QString autoStartExec(const QString& program, const QString& settings) {
  // The program and the settings reach the shell as its $0 and $1, never as text it parses: a
  // quoted expansion is neither an assignment nor split, and an absolute path no option (env
  // took a path holding "=" for one more assignment and ran "hide" from PATH instead).
  const QString run = QStringLiteral("exec \"$0\" hide");
  if (settings.isEmpty()) {
    return QStringLiteral("/bin/sh -c ") + execArgument(run) + ' ' + execArgument(program);
  }
  // The same settings as this run, so that the login's copy serves this root.
  return QStringLiteral("/bin/sh -c ") +
         execArgument(QStringLiteral("BREVANE_SETTINGS=\"$1\"; export BREVANE_SETTINGS; ") + run) +
         ' ' + execArgument(program) + ' ' + execArgument(settings);
}

namespace {

// The head every entry of ours begins with; an entry without it is the user's own.
QString autoStartHead() {
  return QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nComment=%2\n")
      .arg(kAutoStartName, kAutoStartName + QStringLiteral("开机启动"));
}

bool hasLineBreak(const QString& text) { return text.contains('\n') || text.contains('\r'); }

}  // namespace

bool setAutoStart() {
  const QString path = autoStartPath();
  if (path.isEmpty()) return false;
  const QString program = QCoreApplication::applicationFilePath();
  const QString env = QString::fromStdString(platform::settings::EnvPath());
  const QString settings = env.isEmpty() ? env : QFileInfo(env).absoluteFilePath();
  // A line break cannot be written into one Exec line.
  if (program.isEmpty() || hasLineBreak(program) || hasLineBreak(settings)) return false;
  const QByteArray entry =
      (autoStartHead() + QStringLiteral("Exec=%1\nPath=%2\nTerminal=false\n")
                             .arg(autoStartExec(program, settings),
                                  entryValue(QCoreApplication::applicationDirPath())))
          .toUtf8();
  if (QFileInfo(path).isSymLink()) return true;
  if (QFileInfo::exists(path)) {
    QFile existing(path);
    if (!existing.open(QIODevice::ReadOnly)) return true;
    const QByteArray text = existing.read(64 * 1024);
    // The user's own entry stays; ours is brought to this program and its settings.
    if (text == entry || !text.startsWith(autoStartHead().toUtf8())) return true;
  }
  if (!QDir().mkpath(QFileInfo(path).path())) return false;
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(entry);
  return file.commit();
}

void removeAutoStart() {
  const QString path = autoStartPath();
  if (!path.isEmpty()) QFile::remove(path);
}

QString elidedText(const QString& text, int width, const QFont& font, Qt::TextElideMode mode) {
  const QFontMetrics metrics(font);
  if (metrics.horizontalAdvance(text) <= width) return text;
  return metrics.elidedText(text, mode, width);
}

QString wrapText(const QString& text, const QFont& font, int width, int& lineCount, int lineLimit) {
  lineCount = 1;
  QString result;
  const QString t = text.trimmed();
  const QFontMetrics metrics(font);
  // The result is rich text: characters of the text are escaped, the breaks are not.
  auto elidedRest = [&](int from) {
    return metrics.elidedText(t.mid(from), Qt::ElideRight, width).toHtmlEscaped();
  };
  static const QRegularExpression space(QStringLiteral("\\s"));
  int w = 0;
  int i = 0;
  while (i < t.size()) {
    const QChar c = t[i];
    const bool nextIsSpace = i + 1 < t.size() && t[i + 1].isSpace();
    if (!c.isSpace() || nextIsSpace) {
      const int cw = metrics.horizontalAdvance(c);
      w += cw;
      if (w >= width) {
        result += QStringLiteral("<br/>");
        w = cw;
        if (++lineCount == lineLimit) return result + elidedRest(i);
      }
      result += c.isSpace() ? QStringLiteral(" ") : QString(c).toHtmlEscaped();
      ++i;
      continue;
    }
    // A single space before a word: the word goes on this line when it fits, else it starts
    // the next line (character by character) and the space is dropped.
    int end = t.indexOf(space, i + 1);
    if (end < 0) end = t.size();
    const QString word = t.mid(i + 1, end - i - 1);
    w += metrics.horizontalAdvance(word);
    if (w < width) {
      result += ' ' + word.toHtmlEscaped();
      i = end;
      continue;
    }
    result += QStringLiteral("<br/>");
    w = 0;
    if (++lineCount == lineLimit) return result + elidedRest(i);
    ++i;
  }
  return result;
}

QString fileMd5(const QString& pathOrText, bool isFile, bool upperCase) {
  return md5(isFile ? QByteArray() : pathOrText.toUtf8(), pathOrText, isFile, upperCase);
}

QString fileMd5(const QByteArray& pathOrText, bool isFile, bool upperCase) {
  return md5(pathOrText, isFile ? QFile::decodeName(pathOrText) : QString(), isFile, upperCase);
}

QString randomString(int length) {
  return randomFrom(
      QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"), length);
}

QString randomDigits(int length) { return randomFrom(QStringLiteral("0123456789"), length); }

int randomNumber(int a, int b) {
  if (a < 1) return 8;
  return int(randomWord() % quint32(a)) + b - a;
}

QString percentEncode(const QByteArray& utf8) {
  QString result;
  result.reserve(utf8.size());
  for (const char ch : utf8) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x80 && byte != ' ' && byte != '&' && byte != '%' && byte != '+' && byte != 0) {
      result += QChar(byte);
    } else {
      result += QStringLiteral("%%1").arg(uint(byte), 2, 16, QChar('0')).toUpper();
    }
  }
  return result;
}

QFont dpiFont(double scale, int weight, const QString& family) {
  static constexpr struct {
    double below;
    int pixels;
  } kSizes[] = {{1.0, 12}, {1.25, 14}, {1.5, 16}, {1.75, 18}, {2.0, 20}, {2.25, 22}, {2.5, 24}};
  int pixels = 26;
  for (const auto& step : kSizes) {
    if (scale < step.below) {
      pixels = step.pixels;
      break;
    }
  }
  QFont font(family);
  // The Windows UI font is not on Linux: its Chinese-capable stand-in comes next in line.
  font.setFamilies({family, QStringLiteral("WenQuanYi Micro Hei")});
  font.setWeight(weight);
  font.setPixelSize(pixels);
  return font;
}

QString formatByteSize(quint64 bytes, int decimals) {
  static constexpr struct {
    int shift;
    const char* unit;
  } kUnits[] = {{40, "TB"}, {30, "GB"}, {20, "MB"}, {10, "KB"}};
  for (const auto& unit : kUnits) {
    // Terabytes take every bit from 40 up, so that 1024 TB and more do not read as bytes.
    const quint64 group = unit.shift == 40 ? bytes >> 40 : (bytes >> unit.shift) & 0x3FF;
    if (group == 0) continue;
    const float value = float(double(bytes)) * float(1.0 / double(quint64(1) << unit.shift));
    return QString::number(double(value), 'f', decimals) + QLatin1String(unit.unit);
  }
  return QString::number(bytes & 0x3FF) + QLatin1Char('B');
}

int areaOfShowpath(const QString& showpath) {
  if (showpath.startsWith(QLatin1String("share/"), Qt::CaseInsensitive)) return 1;
  if (showpath.startsWith(QLatin1String("safebox/"), Qt::CaseInsensitive)) return 2;
  return 0;
}

int areaOfShowpath(const VarnekPC::FileInfo& info) { return areaOfShowpath(info.showpath); }

bool isAudioFile(const QString& name) {
  return endsWithAny(name, {".mp3", ".flac", ".wma", ".ape", ".fla", ".flc", ".m4a", ".aac", ".wav",
                            ".ogg", ".pcm"});
}

bool isPictureFile(const QString& name) {
  return endsWithAny(name, {".png", ".jpg", ".jpeg", ".bmp", ".gif", ".tif", ".tiff", ".heic"});
}

bool isVideoFile(const QString& name) {
  return endsWithAny(name, {".mpg", ".mpeg", ".avi",  ".divx", ".asf", ".wmv", ".mp4", ".m4v",
                            ".mts", ".m2ts", ".m2t",  ".mkv",  ".vob", ".ts",  ".flv", ".xvid",
                            ".rm",  ".rmvb", ".TiVo", ".f4v",  ".mov", ".3gp", ".hevc"});
}

bool diskFreeSpace(const QString& folder, double& total, double& free) {
  return platform::storage::DiskFreeSpace(QFile::encodeName(folder).toStdString(), &total, &free);
}

bool isUsbDrive(const QString& path) {
  return platform::storage::IsUsbDrive(QFile::encodeName(path).toStdString());
}
