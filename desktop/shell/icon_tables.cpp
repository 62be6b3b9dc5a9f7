// The file-kind icon tables of the icon grid and the details list.
#include "desktop/shell/main_widget.h"

namespace {

// Both members point at string literals, which last as long as the program, so a row owns nothing;
// suffixes are separated by one space.
struct IconRow {
  const char* file;
  const char* suffixes;
};

// Picture file name and the suffixes it stands for; the details list has no apk picture.
constexpr IconRow kIconRows[] = {
    {"apk.png", "apk"},
    {"exe.png", "exe"},
    {"audio.png", "aac ac3 aiff au dts mp3 m4a mpc ogg wma ape flac tak tta wav wv"},
    {"file.png", "dll com out"},
    {"pdf.png", "pdf"},
    {"pic.png", "jpg jpeg jpe gif tif png wmf tga psd pcx heic bmp"},
    {"ppt.png", "ppt pptx pot pps dps dpt wpt"},
    {"txt.png", "txt ini c cpp cxx h hpp"},
    {"video.png",
     "avi rm rmvb mkv wmv mpg mp4 flv f4v dat 3gp swf asf divx h264 vcd dvd mov qt xvid"},
    {"word.png", "doc docx wps dot rtf docm dotm"},
    {"xls.png", "xls xlsx xlt et ett csv xlsm"},
    {"zip.png", "zip rar iso 7z tar gz bz2 lzma cab jar"},
    {"torrent.png", "torrent"},
};

// Turns the rows round into one entry per suffix: with the icon grid's folder, "jpeg" maps to
// ":/iconview/IconView/pic.png".
QHash<QString, QString> iconTable(const QString& folder, bool withApk) {
  QHash<QString, QString> table;
  for (const IconRow& row : kIconRows) {
    const QString file = QString::fromLatin1(row.file);
    // Leaves "apk" without an entry, so iconForListView gives it file.png.
    if (!withApk && file == "apk.png") continue;
    // split keeps empty parts: a doubled space would enter an empty suffix and give its picture to
    // files without one.
    for (const QString& suffix : QString::fromLatin1(row.suffixes).split(' '))
      table.insert(suffix, folder + file);
  }
  return table;
}

}  // namespace

void MainWidget::buildIconTables() {
  m_iconViewTable = iconTable(":/iconview/IconView/", true);
  m_listViewTable = iconTable(":/listview/ListView/", false);
}

// The match is exact and the keys are lower case, so "JPG" gets the default picture.
QString MainWidget::iconForIconView(const QString& suffix) const {
  return m_iconViewTable.value(suffix, QStringLiteral(":/iconview/IconView/file.png"));
}

QString MainWidget::iconForListView(const QString& suffix) const {
  return m_listViewTable.value(suffix, QStringLiteral(":/listview/ListView/file.png"));
}
