#include "server/utils/stop_signal.h"

namespace utils {

StopSignal& ServerStop() {
  // Never destroyed: threads that outlive main may still look at it while the process ends.
  static StopSignal* const stop = new StopSignal;
  return *stop;
}

}  // namespace utils
