/*
 * Asks the kernel how far the bytes sent on a TCP socket have got; a failed query returns false
 * and leaves the output as it was.
 */
#include "server/http/detail/tcp_progress.h"

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstddef>

namespace http::detail {

bool BytesAcked(int fd, uint64_t* acked) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return false;
  // Kernels before 4.1 fill less of the structure.
  if (len < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked) return false;
  *acked = info.tcpi_bytes_acked;
  return true;
}

// With 1000 bytes acknowledged and 200 queued the result is 1200. The acknowledged count is read
// first, so an acknowledgement in between is not counted twice.
bool BytesWritten(int fd, uint64_t* written) {
  uint64_t acked = 0;
  int queued = 0;  // unsent and unacknowledged
  if (!BytesAcked(fd, &acked) || ::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued < 0) return false;
  *written = acked + static_cast<uint64_t>(queued);
  return true;
}

}  // namespace http::detail
