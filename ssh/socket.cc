// The socket helper's parts that are the same on every system, on top of
// each one's SocketSend and PollSockets.
#include "ssh/socket.h"

#include <algorithm>

#include "base/clock.h"

bool SocketSendAll(TcpSocket fd, const std::string& bytes, int64_t deadlineMs) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const int n = SocketSend(fd, bytes.data() + sent, bytes.size() - sent);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < kSendAgain) return false;
    const int64_t left = deadlineMs - MonotonicMs();
    if (left <= 0) return false;
    WaitSocket(fd, true, static_cast<int>(std::min<int64_t>(left, 1000)));
  }
  return true;
}

bool WaitSocket(TcpSocket fd, bool forWrite, int ms) {
  SocketPoll one = {fd, forWrite, false};
  return PollSockets(&one, 1, ms) > 0;
}
