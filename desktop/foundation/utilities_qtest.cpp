/*
 * Checks the shared desktop functions against hand-worked values and outside references such as
 * md5sum, stat and Qt's own MD5. Table-driven tests take their rows from the slot of the same name
 * that ends in _data. The autostart tests go full circle: an Exec value is written, then parsed
 * back or really launched, and the program, arguments and settings that come out are compared with
 * those put in. They steer the code through environment variables and temporary folders, so the
 * order of setting, calling and clearing matters.
 */
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <utility>

#include "desktop/foundation/records.h"
#include "desktop/foundation/utilities.h"

namespace {

// Reads an Exec value back as a launcher does: string escapes first, then the quoting rules.
QStringList parseExec(const QString& value) {
  // The first pass drops each backslash and keeps the character after it, which undoes the
  // doubling done by execArgument. A path part a"b is written as a\\"b between the quotes, becomes
  // a\"b here, and the second pass turns that into a"b.
  QString unescaped;
  for (int i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    unescaped += value[i];
  }
  QStringList args;
  QString current;
  // The flag any records that the current argument had quotes, so that "" yields an empty argument
  // instead of none.
  bool quoted = false, any = false;
  for (int i = 0; i < unescaped.size(); ++i) {
    const QChar c = unescaped[i];
    if (quoted && c == '\\' && i + 1 < unescaped.size()) {
      current += unescaped[++i];
    } else if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == '%' && i + 1 < unescaped.size() && unescaped[i + 1] == '%') {
      // Two percent signs stand for one, inside quotes or outside, so 100%%f comes back as 100%f.
      // A single percent sign is kept as it is.
      current += unescaped[++i];
    } else if (c == ' ' && !quoted) {
      if (any || !current.isEmpty()) args << current;
      current.clear();
      any = false;
    } else {
      current += c;
    }
  }
  // The last argument has no space after it to end it, so it is added here.
  if (any || !current.isEmpty()) args << current;
  return args;
}

}  // namespace

class UtilitiesTest : public QObject {
  Q_OBJECT

 private slots:
  void formatByteSize_data();
  void formatByteSize();
  void percentEncode_data();
  void percentEncode();
  void randomValuesStayInTheirRanges();
  void randomStringDrawsTheWholeAlphabet();
  void dpiFont_data();
  void dpiFont();
  void elidedTextOnlyElidesWhatDoesNotFit();
  void wrapTextOfBlankTextIsEmpty();
  void wrapTextBreaksAndElidesAtTheLineLimit();
  void wrapTextKeepsDoubleSpacesAndEscapesMarkup();
  void fileMd5MatchesMd5sum();
  void fileMd5OfTexts_data();
  void fileMd5OfTexts();
  void areaOfShowpath_data();
  void areaOfShowpath();
  void fileKinds_data();
  void fileKinds();
  void diskFreeSpaceMatchesStatOfTheFileSystem();
  void isUsbDriveOfAMissingPathIsFalse();
  void setAutoStartFollowsTheSettingsAndLeavesTheUsersEntry();
  void autoStartEntryStartsTheProgramWhateverItsPathHolds_data();
  void autoStartEntryStartsTheProgramWhateverItsPathHolds();
};

void UtilitiesTest::formatByteSize_data() {
  QTest::addColumn<quint64>("bytes");
  QTest::addColumn<int>("decimals");
  QTest::addColumn<QString>("text");
  // 1536 >> 10 is 1, so the kilobyte group is the highest one that is not zero, and 1536 / 1024
  // gives 1.5.
  QTest::newRow("1.5 KiB") << quint64(1536) << 1 << "1.5KB";
  // No bit from 10 up is set, so the count is printed as whole bytes and the two decimals asked
  // for are ignored.
  QTest::newRow("below a KiB") << quint64(1023) << 2 << "1023B";
  QTest::newRow("500 bytes") << quint64(500) << 0 << "500B";
  QTest::newRow("zero") << quint64(0) << 2 << "0B";
  QTest::newRow("1 TiB") << (quint64(1) << 40) << 2 << "1.00TB";
  // 3 << 19 is 1572864, which is 1.5 times 2^20.
  QTest::newRow("1.5 MiB") << quint64(3 << 19) << 2 << "1.50MB";
  QTest::newRow("3 GiB") << (quint64(3) << 30) << 0 << "3GB";
  // Single precision: one byte short of a TiB rounds up to 2^40 before it is scaled.
  QTest::newRow("single precision") << ((quint64(1) << 40) - 1) << 2 << "1024.00GB";
  // 1024 TiB has no bit in 40..49; it still reads as terabytes, not as "0B".
  QTest::newRow("1024 TiB") << (quint64(1) << 50) << 0 << "1024TB";
  // As a float, 2^64 - 1 rounds up to 2^64; divided by 2^40 that is 2^24, or 16777216.
  QTest::newRow("largest") << ~quint64(0) << 0 << "16777216TB";
}

void UtilitiesTest::formatByteSize() {
  QFETCH(quint64, bytes);
  QFETCH(int, decimals);
  QFETCH(QString, text);
  // The leading :: is needed because the slot of the same name hides the free function inside this
  // class.
  QCOMPARE(::formatByteSize(bytes, decimals), text);
}

void UtilitiesTest::percentEncode_data() {
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<QString>("encoded");
  QTest::newRow("space, plus, ampersand, percent, Chinese")
      << QString("a b+&%中").toUtf8() << "a%20b%2B%26%25%E4%B8%AD";
  // The explicit length 3 keeps the zero byte and the b after it; without it the array would end
  // at the zero.
  QTest::newRow("zero byte") << QByteArray("a\0b", 3) << "a%00b";
  // 0x7f is the highest byte below 0x80, so it marks the upper end of what passes unchanged.
  QTest::newRow("other ASCII stays") << QByteArray("A-z_.~/?=#\x7f") << "A-z_.~/?=#\x7f";
  QTest::newRow("high bytes upper-case hex") << QByteArray("\xff\x80") << "%FF%80";
  QTest::newRow("empty") << QByteArray() << "";
}

void UtilitiesTest::percentEncode() {
  QFETCH(QByteArray, bytes);
  QFETCH(QString, encoded);
  QCOMPARE(::percentEncode(bytes), encoded);
}

void UtilitiesTest::randomValuesStayInTheirRanges() {
  QSet<int> seen;
  for (int i = 0; i < 2000; ++i) {
    // The result is a remainder from 0 to 7 plus 16 - 8, which gives 8 to 15.
    const int n = randomNumber(8, 16);
    QVERIFY2(n >= 8 && n <= 15, qPrintable(QString::number(n)));
    seen << n;
  }
  // All eight values turn up; with 2000 draws the chance of missing one is negligible.
  QCOMPARE(seen.size(), 8);
  // Any first argument below 1 gives 8 whatever the second is, and returns before the remainder is
  // taken, so zero never becomes a divisor.
  QCOMPARE(randomNumber(0, 100), 8);
  QCOMPARE(randomNumber(-5, 100), 8);
  const QString digits = randomDigits(6);
  QCOMPARE(digits.size(), 6);
  QVERIFY(QRegularExpression("^[0-9]{6}$").match(digits).hasMatch());
  QCOMPARE(randomString(0), QString());
}

void UtilitiesTest::randomStringDrawsTheWholeAlphabet() {
  const QString alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  QCOMPARE(randomString(10).size(), 10);
  QSet<QChar> seen;
  // 10000 strings of 10 make 100000 characters, about 1600 for each of the 62 letters and digits,
  // so a character that never appears means the index cannot reach it.
  for (int i = 0; i < 10000; ++i) {
    for (const QChar c : randomString(10)) {
      QVERIFY(alphabet.contains(c));
      seen << c;
    }
  }
  QCOMPARE(seen.size(), 62);
  // The 9 is the last character of the alphabet, so seeing it shows that the index reaches the
  // end.
  QVERIFY(seen.contains('9'));
}

// The steps compare with "below", so a scale equal to a step takes the next size: 1.0 is not below
// 1.0 but is below 1.25, which gives 14. From 2.5 up no step matches and the size stays at 26.
void UtilitiesTest::dpiFont_data() {
  QTest::addColumn<double>("scale");
  QTest::addColumn<int>("pixels");
  QTest::newRow("0.99") << 0.99 << 12;
  QTest::newRow("1.0") << 1.0 << 14;
  QTest::newRow("1.25") << 1.25 << 16;
  QTest::newRow("1.5") << 1.5 << 18;
  QTest::newRow("1.75") << 1.75 << 20;
  QTest::newRow("2.0") << 2.0 << 22;
  QTest::newRow("2.49") << 2.49 << 24;
  QTest::newRow("2.5") << 2.5 << 26;
  QTest::newRow("4.0") << 4.0 << 26;
}

// QFontInfo reports the family that was really matched, not the one asked for, so this test
// depends on WenQuanYi Micro Hei being installed.
void UtilitiesTest::dpiFont() {
  QFETCH(double, scale);
  QFETCH(int, pixels);
  const QFont font = ::dpiFont(scale, QFont::Bold, "微软雅黑");
  QCOMPARE(font.pixelSize(), pixels);
  QCOMPARE(font.weight(), int(QFont::Bold));
  // The family the windows name is not installed: its Chinese-capable stand-in draws.
  QCOMPARE(QFontInfo(font).family(), QString("WenQuanYi Micro Hei"));
  QVERIFY(QFontMetrics(font).inFont(QChar(0x4E2D)));
}

void UtilitiesTest::elidedTextOnlyElidesWhatDoesNotFit() {
  const QFont font = ::dpiFont(1.0);
  const QString text = "备份文件夹 backup folder";
  const int width = QFontMetrics(font).horizontalAdvance(text);
  // A text exactly as wide as the limit still fits and comes back unchanged.
  QCOMPARE(elidedText(text, width, font, Qt::ElideRight), text);
  const QString cut = elidedText(text, width / 2, font, Qt::ElideMiddle);
  // U+2026 is the ellipsis, the sign that something was cut out.
  QVERIFY(cut.contains(QChar(0x2026)));
  QVERIFY(QFontMetrics(font).horizontalAdvance(cut) <= width / 2);
}

void UtilitiesTest::wrapTextOfBlankTextIsEmpty() {
  const QFont font = ::dpiFont(1.0);
  for (const QString& text : {QString(), QString("   \t \n")}) {
    // The odd start value shows that wrapText sets the count itself, even when trimming leaves
    // nothing and its loop never runs.
    int lines = -7;
    QCOMPARE(wrapText(text, font, 100, lines, -1), QString());
    QCOMPARE(lines, 1);
  }
}

void UtilitiesTest::wrapTextBreaksAndElidesAtTheLineLimit() {
  const QFont font = ::dpiFont(1.0);
  const QString text = "这是一个很长的文件名字 which goes on and on across many lines of text";
  int lines = 0;
  const QString two = wrapText(text, font, 120, lines, 2);
  QCOMPARE(lines, 2);
  QCOMPARE(two.count("<br/>"), 1);
  QVERIFY2(two.endsWith(QChar(0x2026)), qPrintable(two));

  // The line count starts at 1 and only grows, so a limit of -1 is never met and nothing is
  // elided.
  const QString all = wrapText(text, font, 120, lines, -1);
  QVERIFY(lines > 2);
  QCOMPARE(all.count("<br/>"), lines - 1);
  QVERIFY(!all.contains(QChar(0x2026)));
  // Every line fits the width and no character is lost but the dropped break spaces.
  for (const QString& line : all.split("<br/>")) {
    // The text has no markup characters, so escaping changes nothing and the measured line is the
    // one that would be shown.
    QVERIFY2(QFontMetrics(font).horizontalAdvance(line) <= 120, qPrintable(line));
  }
  QCOMPARE(QString(all).remove("<br/>").remove(' '), QString(text).remove(' '));
}

void UtilitiesTest::wrapTextKeepsDoubleSpacesAndEscapesMarkup() {
  const QFont font = ::dpiFont(1.0);
  int lines = 0;
  // The outer blanks are trimmed. The first of the two inner spaces is copied by itself, the
  // second goes out together with the word b, so both survive.
  QCOMPARE(wrapText("  a  b c  ", font, 1000, lines), QString("a  b c"));
  QCOMPARE(lines, 1);
  // The result is rich text: a name's own markup characters must not become markup.
  QCOMPARE(wrapText("<img src=x> & <b>", font, 1000, lines),
           QString("&lt;img src=x&gt; &amp; &lt;b&gt;"));
}

// The reference is the md5sum program run on the same file, so the content need not be known. The
// path has a space and Chinese characters, which also tests how file names are encoded.
void UtilitiesTest::fileMd5MatchesMd5sum() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString path = dir.filePath("三 MiB.bin");
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  // The 17 extra bytes keep the size from being a multiple of the 64 KiB chunk, so the last read
  // is a short one.
  QByteArray data(3 * 1024 * 1024 + 17, Qt::Uninitialized);
  QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
  file.write(data);
  file.close();

  QProcess md5sum;
  md5sum.start("md5sum", {path});
  QVERIFY(md5sum.waitForFinished(30000));
  // md5sum prints the digest first and then the file name; the first 32 characters are the digest.
  const QString expected = QString::fromLatin1(md5sum.readAllStandardOutput().left(32));
  QCOMPARE(expected.size(), 32);
  QCOMPARE(fileMd5(path, true, false), expected);
  QCOMPARE(fileMd5(path, true, true), expected.toUpper());
  // The byte form takes the name in the file system's encoding and decodes it before opening.
  QCOMPARE(fileMd5(QFile::encodeName(path), true, false), expected);

  QCOMPARE(fileMd5(dir.filePath("missing"), true, false), QString());
  // A folder cannot be opened as a file, so it fails like a missing one and gives an empty text.
  QCOMPARE(fileMd5(dir.path(), true, false), QString());
  QFile empty(dir.filePath("empty"));
  QVERIFY(empty.open(QIODevice::WriteOnly));
  empty.close();
  // An empty file is no failure: it has the MD5 of no bytes, which keeps it apart from the empty
  // text of an error.
  QCOMPARE(fileMd5(empty.fileName(), true, false), QString("d41d8cd98f00b204e9800998ecf8427e"));
}

// The second column is the part of the text that counts, so the expected digest is taken over just
// those bytes.
void UtilitiesTest::fileMd5OfTexts_data() {
  QTest::addColumn<QByteArray>("text");
  QTest::addColumn<QByteArray>("hashed");
  QTest::newRow("short") << QByteArray("abc") << QByteArray("abc");
  QTest::newRow("stops at a zero byte") << QByteArray("ab\0cd", 5) << QByteArray("ab");
  QTest::newRow("at most 260 bytes") << QByteArray(300, 'x') << QByteArray(260, 'x');
  QTest::newRow("empty") << QByteArray() << QByteArray();
}

void UtilitiesTest::fileMd5OfTexts() {
  QFETCH(QByteArray, text);
  QFETCH(QByteArray, hashed);
  const QString expected = QCryptographicHash::hash(hashed, QCryptographicHash::Md5).toHex();
  QCOMPARE(fileMd5(text, false, false), expected);
  // The rows are plain ASCII, so the wide form turned into UTF-8 gives the same bytes as the byte
  // form.
  QCOMPARE(fileMd5(QString::fromUtf8(text), false, true), expected.toUpper());
}

void UtilitiesTest::areaOfShowpath_data() {
  QTest::addColumn<QString>("showpath");
  QTest::addColumn<int>("area");
  QTest::newRow("Share/x") << "Share/x" << 1;
  QTest::newRow("share/") << "share/" << 1;
  QTest::newRow("SAFEBOX/a") << "SAFEBOX/a" << 2;
  // The slash belongs to the prefix, so a longer name that merely begins with "share" has no area.
  QTest::newRow("sharex") << "sharex" << 0;
  QTest::newRow("share without slash") << "share" << 0;
  QTest::newRow("backup") << "backup/share/x" << 0;
  QTest::newRow("empty") << "" << 0;
}

void UtilitiesTest::areaOfShowpath() {
  QFETCH(QString, showpath);
  QFETCH(int, area);
  VarnekPC::FileInfo info;
  info.showpath = showpath;
  QCOMPARE(::areaOfShowpath(info), area);
  QCOMPARE(::areaOfShowpath(showpath), area);
}

void UtilitiesTest::fileKinds_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<int>("kind");  // 1 audio, 2 picture, 3 video, 0 none
  QTest::newRow(".tivo") << "show.tivo" << 3;
  QTest::newRow(".TiVo") << "show.TiVo" << 3;
  QTest::newRow(".JPG") << "IMG_1.JPG" << 2;
  QTest::newRow(".heic") << "a.heic" << 2;
  QTest::newRow(".PCM") << "rec.PCM" << 1;
  QTest::newRow(".fla") << "a.fla" << 1;
  QTest::newRow(".flc") << "a.flc" << 1;
  QTest::newRow(".ts") << "a.ts" << 3;
  QTest::newRow("no dot") << "mp3" << 0;
  QTest::newRow("extension inside") << "a.mp3.txt" << 0;
  QTest::newRow("empty") << "" << 0;
}

void UtilitiesTest::fileKinds() {
  QFETCH(QString, name);
  QFETCH(int, kind);
  // Each name goes through all three checks, so an extension accepted by two of them would fail
  // here.
  QCOMPARE(isAudioFile(name), kind == 1);
  QCOMPARE(isPictureFile(name), kind == 2);
  QCOMPARE(isVideoFile(name), kind == 3);
}

void UtilitiesTest::diskFreeSpaceMatchesStatOfTheFileSystem() {
  QTemporaryDir dir;
  QProcess stat;
  // The fields are the total blocks, the free blocks and the block size in bytes, all for the file
  // system that holds the folder.
  stat.start("stat", {"-f", "-c", "%b %f %S", dir.path()});
  QVERIFY(stat.waitForFinished(30000));
  const QStringList fields = QString::fromLatin1(stat.readAllStandardOutput()).split(' ');
  QCOMPARE(fields.size(), 3);
  double total = 0, free = 0;
  QVERIFY(diskFreeSpace(dir.path(), total, free));
  QCOMPARE(total, fields[0].toDouble() * fields[2].toDouble());
  // Other processes write meanwhile: allow some drift in the free count.
  QVERIFY(qAbs(free - fields[1].toDouble() * fields[2].toDouble()) < 64.0 * 1024 * 1024);
  QVERIFY(!diskFreeSpace(dir.filePath("missing"), total, free));
}

void UtilitiesTest::isUsbDriveOfAMissingPathIsFalse() {
  QVERIFY(!isUsbDrive("/nonexistent/Z:/folder"));
  QVERIFY(!isUsbDrive(QString()));
}

namespace {
QString readEntry(const QString& path) {
  QFile entry(path);
  if (!entry.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(entry.readAll());
}

// A failed QVERIFY returns from this helper only; the calling test carries on with its next line.
void writeEntry(const QString& path, const QByteArray& text) {
  QFile entry(path);
  QVERIFY(entry.open(QIODevice::WriteOnly | QIODevice::Truncate));
  entry.write(text);
}

// The pattern needs a newline on both sides of the Exec line. Without a match the captured text is
// empty and so is the list.
QStringList execOf(const QString& entry) {
  return parseExec(QRegularExpression("\nExec=([^\n]*)\n").match(entry).captured(1));
}
}  // namespace

// The login's copy starts hidden with the settings of the program that wrote the entry, so it
// serves the same root; an entry of ours for other settings is brought up to date, the user's
// own entry is not touched.
void UtilitiesTest::setAutoStartFollowsTheSettingsAndLeavesTheUsersEntry() {
  QTemporaryDir config;
  // Entries go below this temporary folder, so the autostart entry of whoever runs the test is not
  // touched.
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
  const QString path = config.path() + "/autostart/VarnekTessaly(服务端).desktop";
  QCOMPARE(autoStartPath(), path);
  const QString program = QCoreApplication::applicationFilePath();

  qunsetenv("BREVANE_SETTINGS");
  QVERIFY(setAutoStart());
  QString text = readEntry(path);
  QVERIFY(text.startsWith("[Desktop Entry]\n"));
  QVERIFY(text.contains("\nComment=VarnekTessaly(服务端)开机启动\n"));
  // The first three arguments are /bin/sh, -c and the script. Index 3 is the program, the script's
  // $0, and index 4, when present, is the settings path, its $1.
  QCOMPARE(execOf(text).mid(3), QStringList({program}));

  // Another root's run: the entry now starts the program with that root's settings.
  QTemporaryDir root;
  // The blank and the quotes in the path must survive the escaping. The file need not exist,
  // because only its name is used.
  qputenv("BREVANE_SETTINGS", QFile::encodeName(root.path() + "/my \"root\"/s.json"));
  QVERIFY(setAutoStart());
  text = readEntry(path);
  QCOMPARE(execOf(text).mid(3), QStringList({program, root.path() + "/my \"root\"/s.json"}));
  const QString written = text;
  // Nothing has changed since the last call, so the entry already matches and stays as it is.
  QVERIFY(setAutoStart());
  QCOMPARE(readEntry(path), written);

  // A relative settings path is the one this program resolves, from its working folder.
  qputenv("BREVANE_SETTINGS", "var/brevane-settings.json");
  QVERIFY(setAutoStart());
  QCOMPARE(execOf(readEntry(path)).at(4), QDir::currentPath() + "/var/brevane-settings.json");

  // An existing entry the user wrote is theirs: left byte for byte.
  writeEntry(path, "[Desktop Entry]\nExec=mine\n");
  // This text shares our first line but lacks the Type line that comes next in our head, so it
  // counts as the user's, and the call still reports true.
  QVERIFY(setAutoStart());
  QCOMPARE(readEntry(path), QString("[Desktop Entry]\nExec=mine\n"));

  // Settings whose name breaks the line cannot be written into one Exec line.
  removeAutoStart();
  qputenv("BREVANE_SETTINGS", "/tmp/a\nb.json");
  // The refusal comes before any write, and the old entry was removed above, so no file may exist
  // afterwards.
  QVERIFY(!setAutoStart());
  QVERIFY(!QFileInfo::exists(path));
  qunsetenv("BREVANE_SETTINGS");

  removeAutoStart();
  QVERIFY(!QFileInfo::exists(path));
  // Removing an entry that is already gone must do no harm.
  removeAutoStart();
  qunsetenv("XDG_CONFIG_HOME");
}

// Names a launcher must pass through whole: quoting, shell and field-code characters, and "="
// (env took a path holding one for another assignment and ran "hide" from PATH).
void UtilitiesTest::autoStartEntryStartsTheProgramWhateverItsPathHolds_data() {
  QTest::addColumn<QString>("folder");
  QTest::newRow("blank") << "my apps";
  QTest::newRow("double quote") << "a\"b";
  QTest::newRow("dollar") << "$HOME";
  QTest::newRow("backquote") << "`id`";
  QTest::newRow("backslash") << "a\\b\\";
  // %f is a field code that a launcher would replace with a file name, so each percent sign is
  // written twice.
  QTest::newRow("percent") << "100%f %%";
  QTest::newRow("Chinese") << "程序";
  QTest::newRow("single quote") << "it's";
  QTest::newRow("semicolon") << "a;b";
  QTest::newRow("ampersand, pipe") << "a&b|c";
  QTest::newRow("tilde") << "~root";
  QTest::newRow("glob") << "*?[x]";
  QTest::newRow("leading dash") << "-rf";
  QTest::newRow("command substitution") << "$(touch x)";
  QTest::newRow("tab") << "a\tb";
  QTest::newRow("hash") << "#x";
  QTest::newRow("equals") << "a=b";
  QTest::newRow("an assignment of the settings") << "BREVANE_SETTINGS=x";
  QTest::newRow("equals alone") << "=";
  QTest::newRow("PATH assignment") << "PATH=.";
}

namespace {
// Starts the entry as a session's launcher does: `gio launch` where it is there, else its Exec
// value read by the Desktop Entry rules and started as that argument list.
void launch(const QString& entry, const QString& exec, const QProcessEnvironment& env) {
  QProcess launcher;
  // The program inherits this environment through the launcher, which is how it learns OUT and
  // finds PATH.
  launcher.setProcessEnvironment(env);
  const QString gio = QStandardPaths::findExecutable("gio");
  if (!gio.isEmpty()) {
    QFile file(entry);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The Exec value is already escaped for a desktop entry, so it goes in unchanged.
    file.write(("[Desktop Entry]\nType=Application\nName=x\nExec=" + exec + "\n").toUtf8());
    file.close();
    launcher.start(gio, {"launch", entry});
  } else {
    const QStringList args = parseExec(exec);
    QVERIFY(!args.isEmpty());
    launcher.start(args.first(), args.mid(1));
  }
  // This waits for the launcher; startedAs waits for the program itself.
  QVERIFY(launcher.waitForFinished(30000));
  QCOMPARE(launcher.exitCode(), 0);
}

// What the fake program wrote: its $0, its arguments and BREVANE_SETTINGS, or "unset".
QStringList startedAs(const QString& out) {
  QFile file(out);
  // The .done file is made after the output is written, so once it exists the fields are complete.
  // After 30 seconds the wait ends anyway, and a missing output then gives an empty list that
  // fails the comparison.
  QDeadlineTimer deadline(30000);
  while (!(file.exists() && file.size() > 0 && QFileInfo::exists(out + ".done")) &&
         !deadline.hasExpired())
    QThread::msleep(20);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  // Passing the size keeps the zero bytes that separate the fields; a plain C string would end at
  // the first one.
  QStringList fields = QString::fromUtf8(bytes.constData(), bytes.size()).split(QChar(0));
  // Every field ends in a zero byte, so the split leaves one empty piece at the end.
  fields.removeLast();
  return fields;
}
}  // namespace

void UtilitiesTest::autoStartEntryStartsTheProgramWhateverItsPathHolds() {
  QFETCH(QString, folder);
  QTemporaryDir dir;
  QVERIFY(QDir(dir.path()).mkpath(folder) && QDir(dir.path()).mkpath("bin"));
  const QString program = dir.path() + "/" + folder + "/Tessaly";
  const QString out = dir.path() + "/started";
  // The program records how it was started; a "hide" on PATH would record that it ran instead.
  for (const auto& [path, text] :
       {std::pair{program,
                  QByteArray("printf '%s\\0' \"$0\" \"$@\" \"${BREVANE_SETTINGS-unset}\"")},
        std::pair{dir.path() + "/bin/hide", QByteArray("printf 'hide ran\\0'")}}) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The marker file comes second in the script, so its presence means that the output is
    // finished.
    file.write("#!/bin/sh\n" + text + " > \"$OUT\"; : > \"$OUT.done\"\n");
    file.close();
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  }
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("OUT", out);
  // The bin folder comes first, so a launch that wrongly looked up "hide" would run the fake one
  // and be noticed.
  env.insert("PATH", dir.path() + "/bin:" + env.value("PATH"));
  // Without this, a value inherited from the test's own environment would show up where the first
  // round expects "unset".
  env.remove("BREVANE_SETTINGS");
  // The name holds quotes, an equals sign and $1, which would come out changed if the shell parsed
  // it as script text.
  const QString settings = dir.path() + "/" + folder + "/s=\"$1\".json";
  for (const QString& given : {QString(), settings}) {
    // Both files of the round before must go, or startedAs would return at once with the old
    // fields.
    QFile::remove(out);
    QFile::remove(out + ".done");
    launch(dir.path() + "/entry.desktop", autoStartExec(program, given), env);
    QCOMPARE(startedAs(out),
             QStringList({program, "hide", given.isEmpty() ? QString("unset") : given}));
  }
}

int main(int argc, char** argv) {
  // The attribute only takes effect when set before the application object exists. The application
  // object itself is needed because the font tests measure text.
  QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
  QGuiApplication app(argc, argv);
  UtilitiesTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "utilities_qtest.moc"
