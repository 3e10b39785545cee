// A route netlink socket of one lookup's own: requests with their replies, and the neighbour
// notifications it subscribes to. Nothing here is shared between lookups.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

#include "uNetlinkMessages.h"

class ENetlinkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TNetlinkSocket {
 public:
  using TClock = std::chrono::steady_clock;
  using TRequestBuilder = std::function<std::vector<std::uint8_t>(std::uint32_t Sequence)>;

  enum class TStatus : std::uint8_t {
    Received,  // Messages holds what one datagram carried
    TimedOut,  // the deadline passed first
    Overrun,   // the kernel dropped notifications for want of room; the table must be asked again
  };

  // Raises ENetlinkError when the socket cannot be opened.
  TNetlinkSocket();
  ~TNetlinkSocket();
  TNetlinkSocket(const TNetlinkSocket&) = delete;
  TNetlinkSocket& operator=(const TNetlinkSocket&) = delete;

  // Sends the request that Build makes for a fresh sequence number and returns the kernel's
  // whole reply to it (every part of a dump, or its error message). Notifications read
  // meanwhile are dropped: the reply that follows them is newer. Raises ENetlinkError on a
  // socket error, a malformed datagram or when Deadline passes.
  std::vector<netlink::TMessage> Ask(const TRequestBuilder& Build, TClock::time_point Deadline);

  // From now on the socket also receives the kernel's neighbour table notifications.
  void SubscribeNeighbourEvents();

  // Waits for the next datagram until Deadline. Raises ENetlinkError on a socket error or a
  // malformed datagram.
  TStatus Receive(TClock::time_point Deadline, std::vector<netlink::TMessage>& Messages);

 private:
  void Send(const std::vector<std::uint8_t>& Request);

  int fSocket = -1;
  std::uint32_t fPort = 0;
  std::uint32_t fSequence = 0;
  std::vector<std::uint8_t> fBuffer;
};
