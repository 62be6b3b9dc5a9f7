// The audio values of a backup index row, as both the index writer and the media pass set them.
#ifndef SERVER_LIB_EXIF_MEDIA_VALUES_H_
#define SERVER_LIB_EXIF_MEDIA_VALUES_H_

#include <string>

#include "server/model/music_info.h"
#include "server/model/records.h"

namespace exif {

// Marks a missing artist or album; the album and artist views group such rows under it.
inline constexpr char kUnknownTag[] = "#";

// The stored form of an artist or album tag: "#" when it is empty or "unknown" in any case.
std::string TagValue(const std::string& tag);

// Sets the audio values of `row` from a tag read: duration, artist, album and their sort keys.
// A failed read (`info` null) makes artist, album and both keys "#" and keeps the duration.
void SetMusicValues(const model::MusicInfo* info, model::File* row);

}  // namespace exif

#endif  // SERVER_LIB_EXIF_MEDIA_VALUES_H_
