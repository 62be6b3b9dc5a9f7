// Disk room for file parts that arrive before any session or pid, when nobody is known to be
// asking: at most a few such requests per peer address at once and a bounded total of bytes,
// for every route that spills together. Safe from any thread.
#ifndef SERVER_API_FILE_UPLOAD_SPILL_GATE_H_
#define SERVER_API_FILE_UPLOAD_SPILL_GATE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "server/http/form.h"

namespace api::file {

class SpillGate {
 public:
  SpillGate(unsigned per_address, int64_t total_bytes)
      : per_address_(per_address), total_(total_bytes) {}

  // Takes one of the address's places; false when it has none left.
  [[nodiscard]] bool Enter(const std::string& address);
  // Counts bytes about to be written by a holder of a place; false (nothing counted) past the
  // total.
  [[nodiscard]] bool Add(int64_t bytes);
  // Gives the place back with the bytes it held, once its spill file is gone.
  void Leave(const std::string& address, int64_t bytes);

  int64_t held() const;

 private:
  mutable std::mutex mutex_;
  const unsigned per_address_;
  const int64_t total_;
  int64_t held_ = 0;                                  // guarded by mutex_
  std::unordered_map<std::string, unsigned> places_;  // guarded by mutex_
};

// One request's hold on the gate: a sender its form names (`known`, asked at the first spill)
// spills freely; any other takes a place of its address then and counts every byte. Both are
// given back when the claim goes, which must be after its spill files.
class SpillClaim : public http::SpillRule {
 public:
  using Known = std::function<bool(const http::Form&)>;
  SpillClaim(SpillGate& gate, std::string address, Known known)
      : gate_(gate), address_(std::move(address)), known_(std::move(known)) {}
  ~SpillClaim() override;
  SpillClaim(const SpillClaim&) = delete;
  SpillClaim& operator=(const SpillClaim&) = delete;

  // false (logged) past the address's places or the total.
  bool OnSpill(const http::Form& form, size_t bytes) override;

 private:
  SpillGate& gate_;
  const std::string address_;
  const Known known_;
  enum class Sender { kUnasked, kKnown, kAnonymous } sender_ = Sender::kUnasked;
  int64_t held_ = 0;
};

}  // namespace api::file

#endif  // SERVER_API_FILE_UPLOAD_SPILL_GATE_H_
