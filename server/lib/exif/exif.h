// The EXIF reader of photos: the shooting time and the position, with the camera maker notes
// (Canon, Nikon) decoded as well.
//
// Every call may run on any thread; each opens and decodes its own copy of the file.
#ifndef SERVER_LIB_EXIF_EXIF_H_
#define SERVER_LIB_EXIF_EXIF_H_

#include <cstdint>
#include <string>

#include "server/base/error.h"

namespace exif {

// Prepares the reader once per process (quiet decoder log, maker notes, the XMP toolkit with a
// lock of its own); PhotoExif calls it too, so calling it at start-up only moves the cost there.
void Init();

struct PhotoInfo {
  int64_t time = 0;      // Unix seconds; 0 when the photo has no readable date-time
  double latitude = 0;   // degrees, south negative; 0 without a position
  double longitude = 0;  // degrees, west negative; 0 without a position
};

// Reads the EXIF data of the file at `path` (a POSIX path). The shooting time is
// "DateTimeOriginal", else "DateTime", read in the zone the photo states: TimeZoneOffset
// (whole hours, -24..24; IFD0, then the Exif IFD), else the Canon time information (minutes),
// else the server's local zone.
// A file that cannot be opened or holds no EXIF data returns the error with time 0 and
// latitude and longitude -1; otherwise no error, with zeros for what is missing.
model::Error PhotoExif(const std::string& path, PhotoInfo* info);

// The shooting time of a date-time text "YYYY:MM:DD hh:mm:ss" (trailing zero bytes ignored),
// at `offset_seconds` east of UTC, or in the local zone when `local` is set. False when the
// text is not such a time.
bool ParseExifTime(std::string text, bool local, int64_t offset_seconds, int64_t* unix_seconds);

}  // namespace exif

#endif  // SERVER_LIB_EXIF_EXIF_H_
