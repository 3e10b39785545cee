// The computer's own IPv4 address as the Tools menu shows it.
#pragma once

#include <QString>
#include <QStringList>

// The address to show, from the IPv4 addresses that resolving the computer's own host
// name gave (in order) and the address of the interface that carries the default route.
// The first address that is not a loopback one wins; when the name resolves to loopback
// addresses only (Debian maps the host name to 127.0.1.1), the default route's interface
// address is shown instead, if there is one. Empty when the name did not resolve.
QString ChooseLocalIP(const QStringList& AResolved, const QString& ADefaultRouteAddress);

// The IPv4 addresses, dotted, that the system's resolver gives for the host name.
QStringList ResolveHostIPv4(const QString& AHostName);

// The first IPv4 address of the interface that carries the default route, or empty.
// Reads the routing table and the interface list; sends nothing.
QString DefaultRouteAddress();

// The computer's own IPv4 address, or empty.
QString LocalIPAddress();
