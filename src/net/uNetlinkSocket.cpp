/*
 * Carries requests and notifications over one route netlink socket. Ask numbers a request, sends
 * it, then calls Receive until the reply with that number is complete; Receive waits for one
 * datagram, checks its sender and hands the bytes to netlink::DecodeMessages. Both work against an
 * absolute deadline, so retries and unrelated datagrams do not lengthen the wait. After
 * SubscribeNeighbourEvents, notifications share the queue with replies, and Ask tells them apart
 * by sequence number and port.
 */
#include "uNetlinkSocket.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <system_error>

namespace {

// Room for the largest datagram the kernel sends a reader of this size (dumps fill up to 32 KiB).
constexpr std::size_t BufferSize = 32 * 1024;

// Reads errno, so it must run before another call can change it.
ENetlinkError SystemError(const std::string& What) {
  return ENetlinkError(What + ": " + std::generic_category().message(errno));
}

int MillisecondsUntil(TNetlinkSocket::TClock::time_point Deadline) {
  // Rounded up so that a remaining 0.4 ms waits 1 ms; rounding down would report the deadline as
  // passed too early.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(Deadline - TNetlinkSocket::TClock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
}

}  // namespace

TNetlinkSocket::TNetlinkSocket() : fBuffer(BufferSize) {
  fSocket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fSocket < 0) throw SystemError("cannot open a route netlink socket");
  // The port is left at 0, which lets the kernel choose a unique one; getsockname then reads it
  // back for matching replies.
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  socklen_t length = sizeof local;
  if (::bind(fSocket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::getsockname(fSocket, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    // The error is built before close, which may overwrite errno. The socket is closed here
    // because the destructor does not run when a constructor throws.
    const auto error = SystemError("cannot bind a route netlink socket");
    ::close(fSocket);
    throw error;
  }
  fPort = local.nl_pid;
}

TNetlinkSocket::~TNetlinkSocket() { ::close(fSocket); }

void TNetlinkSocket::SubscribeNeighbourEvents() {
  const int group = RTNLGRP_NEIGH;
  if (::setsockopt(fSocket, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof group) != 0)
    throw SystemError("cannot subscribe to neighbour notifications");
}

void TNetlinkSocket::Send(const std::vector<std::uint8_t>& Request) {
  // A netlink port of 0, left by the initialisation, addresses the kernel.
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  for (;;) {
    const ssize_t sent = ::sendto(fSocket, Request.data(), Request.size(), 0, reinterpret_cast<sockaddr*>(&kernel),
                                  sizeof kernel);
    if (sent == static_cast<ssize_t>(Request.size())) return;
    if (sent < 0 && errno == EINTR) continue;
    if (sent >= 0) throw ENetlinkError("a netlink request went out incomplete");
    throw SystemError("cannot send a netlink request");
  }
}

std::vector<netlink::TMessage> TNetlinkSocket::Ask(const TRequestBuilder& Build, TClock::time_point Deadline) {
  std::uint32_t sequence = ++fSequence;
  Send(Build(sequence));
  std::vector<netlink::TMessage> reply;
  std::vector<netlink::TMessage> datagram;
  for (;;) {
    datagram.clear();
    const TStatus status = Receive(Deadline, datagram);
    if (status == TStatus::TimedOut) throw ENetlinkError("the kernel did not answer a netlink request in time");
    if (status == TStatus::Overrun) {
      // The reply may have been dropped along with the notifications: ask once more.
      reply.clear();
      // A new number makes whatever is left of the first reply fail the check below instead of
      // mixing with the second.
      sequence = ++fSequence;
      Send(Build(sequence));
      continue;
    }
    for (auto& message : datagram) {
      if (message.Sequence != sequence || message.Port != fPort) continue;  // a notification, or an older reply
      // A single answer lacks NLM_F_MULTI and ends the reply at once; the parts of a dump carry
      // it, so those are collected until Done or Error.
      const bool last = message.Kind == netlink::TMessageKind::Error || message.Kind == netlink::TMessageKind::Done ||
                        (message.Flags & NLM_F_MULTI) == 0;
      reply.push_back(std::move(message));
      if (last) return reply;
    }
  }
}

// Adds to Messages without emptying it; Ask clears its vector before each call.
TNetlinkSocket::TStatus TNetlinkSocket::Receive(TClock::time_point Deadline, std::vector<netlink::TMessage>& Messages) {
  for (;;) {
    const int wait = MillisecondsUntil(Deadline);
    if (wait == 0) return TStatus::TimedOut;
    pollfd ready{fSocket, POLLIN, 0};
    const int polled = ::poll(&ready, 1, wait);
    if (polled < 0 && errno != EINTR) throw SystemError("cannot wait on a netlink socket");
    // A timeout or a signal goes back to the top, where the time left is worked out anew.
    if (polled <= 0) continue;

    sockaddr_nl sender{};
    iovec part{fBuffer.data(), fBuffer.size()};
    msghdr header{};
    header.msg_name = &sender;
    header.msg_namelen = sizeof sender;
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    // Readiness from poll is no guarantee that a datagram can be read, and a blocking read could
    // outlast the deadline; EAGAIN leads back to poll instead.
    const ssize_t length = ::recvmsg(fSocket, &header, MSG_DONTWAIT);
    if (length < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      // ENOBUFS means the receive queue overflowed and messages were lost, while the socket itself
      // stays usable.
      if (errno == ENOBUFS) return TStatus::Overrun;
      throw SystemError("cannot read a netlink socket");
    }
    if (sender.nl_pid != 0) continue;  // only the kernel's datagrams are believed
    // Checked before decoding, because a cut datagram would otherwise look malformed.
    if ((header.msg_flags & MSG_TRUNC) != 0) throw ENetlinkError("a netlink datagram did not fit the buffer");
    if (!netlink::DecodeMessages({fBuffer.data(), static_cast<std::size_t>(length)}, Messages))
      throw ENetlinkError("the kernel sent a malformed netlink datagram");
    return TStatus::Received;
  }
}
