/*
 * Opens the listening socket and runs an HTTP server on it that answers from the collector. Listen
 * prepares the address, creates and configures the socket, binds it and reads back the port; a
 * failure that prevents listening becomes an EMetricsError worded by Reason. The constructor
 * leaves the socket with a TUniqueFd until the server exists, then takes it over in fListen. From
 * then on the destructor has to stop the server before closing the socket.
 */
#include "uMetricsEndpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "uHttpServer.h"
#include "uMetricsCollector.h"
#include "uMetricsReply.h"
#include "uUniqueFd.h"

namespace {

// The connections the kernel may queue until they are accepted; Linux caps the number at
// net.core.somaxconn.
constexpr int kBacklog = 128;

// What went wrong, after the address: "127.0.0.1:29427 is in use".
std::string Reason(const TListenAddress& AAddress, int AErrno) {
  const std::string address = AAddress.ToString().toStdString();
  switch (AErrno) {
    case EADDRINUSE: return address + " is in use";
    case EACCES:
    case EPERM: return address + " permission denied";
    case EADDRNOTAVAIL: return address + " is not an address of this computer";
    case EAFNOSUPPORT: return address + " cannot be used: this system has no IPv6";
    default: return address + " cannot be listened on: " + std::strerror(AErrno);
  }
}

// A non-blocking socket listening on AAddress; its port in APort.
int Listen(const TListenAddress& AAddress, std::uint16_t& APort) {
  // Large enough and aligned for either family; zeroed, so the IPv6 fields not set below stay 0.
  sockaddr_storage storage{};
  socklen_t length = 0;
  const QByteArray host = AAddress.Address.toLatin1();
  if (AAddress.IsIPv6()) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(AAddress.Port);
    // ParseListenAddress has checked its addresses already, but a TListenAddress can also be
    // filled directly. Text that does not parse is reported as not being an address of this
    // computer.
    if (::inet_pton(AF_INET6, host.constData(), &v6.sin6_addr) != 1) throw EMetricsError(Reason(AAddress, EADDRNOTAVAIL));
    length = sizeof v6;
  } else {
    auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(AAddress.Port);
    if (::inet_pton(AF_INET, host.constData(), &v4.sin_addr) != 1) throw EMetricsError(Reason(AAddress, EADDRNOTAVAIL));
    length = sizeof v4;
  }
  // Owned from here on, so the throws below don't leak it. SOCK_CLOEXEC keeps programs started by
  // this process from inheriting the port.
  TUniqueFd listener(::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (listener.Get() < 0) throw EMetricsError(Reason(AAddress, errno));
  const int on = 1;
  // A restart finds the port still held by the last run's closing connections otherwise.
  ::setsockopt(listener.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // "[::]" takes IPv4 clients too, as other servers do and as "every address" reads; set
  // either way, so that the sysctl net.ipv6.bindv6only does not decide it.
  const int off = 0;
  // Has to come before bind, after which the option can no longer be changed.
  if (AAddress.IsIPv6() && ::setsockopt(listener.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0)
    throw EMetricsError(Reason(AAddress, errno));
  if (::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&storage), length) != 0 ||
      ::listen(listener.Get(), kBacklog) != 0)
    throw EMetricsError(Reason(AAddress, errno));
  // Until here the size of the address passed to bind; getsockname wants the room available and
  // writes back the size used.
  length = sizeof storage;
  if (::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&storage), &length) != 0)
    throw EMetricsError(Reason(AAddress, errno));
  // For port 0 the kernel chose one at bind, so the port comes from the address read back, not
  // from AAddress.
  APort = ntohs(storage.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(storage).sin6_port
                                              : reinterpret_cast<const sockaddr_in&>(storage).sin_port);
  return listener.Release();
}

}  // namespace

QString MetricsIndexPage() {
  return QStringLiteral(
      "<!DOCTYPE html>\n<html><head><title>Ostavel</title></head><body>\n"
      "<h1>Ostavel</h1>\n<p><a href=\"/metrics\">Metrics</a></p>\n</body></html>\n");
}

TMetricsEndpoint::TMetricsEndpoint(const TListenAddress& AAddress, std::shared_ptr<TMetricsCollector> ACollector)
    : fAddress(AAddress), fCollector(std::move(ACollector)) {
  TUniqueFd listener(Listen(AAddress, fPort));
  // The server holds the collector too: the owner may let go of it first.
  std::shared_ptr<const TMetricsCollector> collector = fCollector;
  auto handler = [collector](const THttpRequest& ARequest, const std::function<bool()>& AGoOn) {
    return AnswerRequest(ARequest, *collector, AGoOn);
  };
  try {
    // The server gets the bare descriptor while listener still owns it, so a throw here closes the
    // socket.
    fServer = std::make_unique<THttpServer>(listener.Get(), std::move(handler));
  } catch (const std::system_error& error) {
    throw EMetricsError(AAddress.ToString().toStdString() + " cannot be served: " + error.code().message());
  }
  fListen = listener.Release();
}

TMetricsEndpoint::~TMetricsEndpoint() {
  // Done by hand because members are destroyed only after this body, when the descriptor would
  // already be closed.
  fServer.reset();
  ::close(fListen);
}
