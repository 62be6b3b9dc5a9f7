#include "server/lib/exif/media_values.h"

#include "server/model/file_type.h"

namespace exif {

std::string TagValue(const std::string& tag) {
  if (tag.empty() || model::LowerText(tag) == "unknown") return kUnknownTag;
  return tag;
}

void SetMusicValues(const model::MusicInfo* info, model::File* row) {
  if (info == nullptr) {
    row->Artist = row->GBKArtist = row->AlbumName = row->GBKAlbum = kUnknownTag;
    return;
  }
  row->Duration = info->Duration;
  row->Artist = TagValue(info->Artist);
  row->AlbumName = TagValue(info->Album);
  // NameKey leaves "#" as it is, so the views' "#" groups match on both columns.
  row->GBKArtist = model::NameKey(row->Artist);
  row->GBKAlbum = model::NameKey(row->AlbumName);
}

}  // namespace exif
