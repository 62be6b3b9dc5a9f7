#include "server/api/file/upload/spill_gate.h"

namespace api::file {

bool SpillGate::Enter(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = places_.find(address);
  const unsigned taken = it == places_.end() ? 0 : it->second;
  if (taken >= per_address_) return false;
  places_[address] = taken + 1;
  return true;
}

bool SpillGate::Add(int64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (held_ + bytes > total_) return false;
  held_ += bytes;
  return true;
}

void SpillGate::Leave(const std::string& address, int64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  held_ -= bytes;
  auto it = places_.find(address);
  if (it != places_.end() && --it->second == 0) places_.erase(it);
}

int64_t SpillGate::held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

}  // namespace api::file
