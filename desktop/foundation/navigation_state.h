// Where the file browser is, as names. The numbers are what the settings file, the host's
// int accessors and the int-typed signals carry; convert at those edges with the `...Of`
// functions and `code`.
#ifndef DESKTOP_FOUNDATION_NAVIGATION_STATE_H_
#define DESKTOP_FOUNDATION_NAVIGATION_STATE_H_

#include <QMetaType>
#include <type_traits>

// The area of the browser.
enum class WorkStation {
  kCategory = 0,  // a media or document category, or the mobile-backup root
  kShare = 1,     // the server share
  kSafebox = 2,
  kBackup = 3  // PC backups
};

// What the browser lists; together with the work station it tells the categories apart.
enum class FileType {
  kMobileBackups = 0,
  kDocuments = 1,
  kPictures = 2,
  kAudio = 3,
  kVideo = 4,
  kServerShare = 5,
  kSafebox = 6,
  kPcBackups = 7
};

// Which list view shows the files (the `showmode` setting).
enum class ShowMode { kGrid = 0, kList = 1 };

// Why the location changed, as the navigation signals carry it.
enum class PathChangedReason : int {
  kOpened = 0,    // a view opened a folder, or the safebox after its password check
  kCrumb = 3,     // a crumb of the path bar or a PC-client entry of the left column
  kHistory = 4,   // a back or forward step
  kArea = 5,      // an area entry of the left column
  kFirstUse = 6,  // sign-in puts the window back at the PC-backup root
  kSearch = 7     // a search from the title bar
};

// The sort key (the `sorttypeone` setting) and direction (`sorttypetwo`); the server's order
// names are built from them.
enum class SortKey { kName = 0, kTime = 1, kSize = 2, kDuration = 3 };
enum class SortOrder { kAscending = 0, kDescending = 1 };

// How the audio category is shown (the `audiogroup` setting): the list, or the timeline page
// grouped by singer or by album.
enum class AudioGroup { kAll = 0, kBySinger = 1, kByAlbum = 2 };

// Which empty-state page the browser shows.
enum class EmptyPage {
  kNone = 0,  // the listing is not empty: hide the page
  kMobileBackups = 1,
  kPictures = 2,
  kVideo = 3,
  kMusic = 4,
  kDocuments = 5,
  kServerShare = 6,
  kSafebox = 7,
  kSearch = 8,  // a search found nothing
  kPcBackups = 9,
  // The listing or search failed (the server away or refusing): nothing is known of the files,
  // so the page says so instead of reading as "no files".
  kListFailed = 10,
  kSearchFailed = 11
};

// Which empty-state page to show, as the empty-state signals carry it.
typedef int NullFileType;

// Documents, pictures, audio and video: the views over every device's files.
constexpr bool isCategory(FileType type) {
  return type >= FileType::kDocuments && type <= FileType::kVideo;
}

// The number an enum travels as.
template <typename E>
constexpr int code(E value) {
  static_assert(std::is_enum<E>::value, "code() takes a navigation enum");
  return static_cast<int>(value);
}

// From the numbers; any int is kept as it is, so a comparison with an unknown value stays false.
constexpr WorkStation workStationOf(int value) { return static_cast<WorkStation>(value); }
constexpr FileType fileTypeOf(int value) { return static_cast<FileType>(value); }
constexpr ShowMode showModeOf(int value) { return static_cast<ShowMode>(value); }
constexpr EmptyPage emptyPageOf(int value) { return static_cast<EmptyPage>(value); }

// The navigation signals carry these, through queued connections and signal spies too.
Q_DECLARE_METATYPE(WorkStation)
Q_DECLARE_METATYPE(PathChangedReason)

#endif  // DESKTOP_FOUNDATION_NAVIGATION_STATE_H_
