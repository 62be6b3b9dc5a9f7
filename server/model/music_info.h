// Tags and duration of an audio file, as the machine-identity library reads them.
#ifndef SERVER_MODEL_MUSIC_INFO_H_
#define SERVER_MODEL_MUSIC_INFO_H_

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace model {

struct MusicInfo {
  std::string Artist;
  std::string Album;
  int64_t Duration = 0;  // whole seconds

  // {"Artist":..,"Album":..,"Duration":..}, or "{}" when it cannot be written.
  std::string String() const {
    try {
      nlohmann::ordered_json j;
      j["Artist"] = Artist;
      j["Album"] = Album;
      j["Duration"] = Duration;
      return j.dump();
    } catch (const std::exception&) {
      return "{}";
    }
  }
};

}  // namespace model

#endif  // SERVER_MODEL_MUSIC_INFO_H_
