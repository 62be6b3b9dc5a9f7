// How far the peer of a TCP connection has read. Apart from the rest: <linux/tcp.h>, which has
// the counter, clashes with the <netinet/tcp.h> that Asio includes.
#ifndef SERVER_HTTP_DETAIL_TCP_PROGRESS_H_
#define SERVER_HTTP_DETAIL_TCP_PROGRESS_H_

#include <cstdint>

namespace http::detail {

// The bytes of the connection on fd that the peer has acknowledged so far; false when the
// kernel does not tell (not TCP, an old kernel).
bool BytesAcked(int fd, uint64_t* acked);

// The bytes written into the connection on fd so far: those acknowledged and those still in the
// send queue. false when the kernel does not tell.
bool BytesWritten(int fd, uint64_t* written);

}  // namespace http::detail

#endif  // SERVER_HTTP_DETAIL_TCP_PROGRESS_H_
