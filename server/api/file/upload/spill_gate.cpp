/*
 * Bounds the disk space that unidentified senders may fill. A claim settles who its sender is at
 * the first accepted spill and keeps to it. An anonymous claim enters the gate once, adds the
 * bytes of each spill and leaves with their sum.
 */
#include "server/api/file/upload/spill_gate.h"

#include "server/lib/logger/logger.h"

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
  // The last place given back erases the address, so the map doesn't grow with past peers.
  if (it != places_.end() && --it->second == 0) places_.erase(it);
}

int64_t SpillGate::held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

SpillClaim::~SpillClaim() {
  if (sender_ == Sender::kAnonymous) gate_.Leave(address_, held_);
}

bool SpillClaim::OnSpill(const http::Form& form, size_t bytes) {
  if (sender_ == Sender::kUnasked) {
    if (known_ && known_(form)) {
      sender_ = Sender::kKnown;
    } else if (gate_.Enter(address_)) {
      sender_ = Sender::kAnonymous;
    } else {
      // The sender stays kUnasked, so a later spill asks again and the destructor gives back no
      // place it never took.
      logger::Warn("Spill refused, too many from:", address_);
      return false;
    }
  }
  if (sender_ == Sender::kKnown) return true;
  if (!gate_.Add(static_cast<int64_t>(bytes))) {
    logger::Warn("Spill refused, room for unknown senders used up:", address_);
    return false;
  }
  held_ += static_cast<int64_t>(bytes);
  return true;
}

}  // namespace api::file
