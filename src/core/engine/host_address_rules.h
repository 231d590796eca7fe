#pragma once
// Which addresses lead into this machine or a local network, and name
// resolution to every address of a host. Used by the safe web fetch, which
// must only ever reach the public internet.
#include <QString>
#include <QStringList>

#include "core/common/result.h"

namespace zelo::engine {

// True for an IPv4 or IPv6 address (the text before any "%" zone index)
// that is private or otherwise not globally reachable (10/8, 172.16/12,
// 192.168/16, fc00::/7, documentation and benchmark blocks, 6to4, ...),
// loopback, link-local, multicast, reserved (240/4, every IPv6 block outside
// 2000::/3) or unspecified. The shared address space 100.64/10 does not
// count. An IPv4-mapped IPv6 address (::ffff:a.b.c.d) is judged by its IPv4
// part. Text that is not a numeric address is never private or local.
bool is_private_or_local_ip(const QString& text);

// True when the text is a numeric IPv4 or IPv6 address (zone index allowed).
bool is_ip_address(const QString& text);

// Every address of `host` (any family, stream sockets, `port` as the
// service) in numeric form, duplicates dropped, in the resolver's order; the
// resolver's error text when resolution fails. Blocks the calling thread.
// In a run restricted to loopback (tests) only numeric addresses and
// "localhost" are resolved, so no name query leaves the machine.
common::Result<QStringList> resolve_host_addresses(const QString& host, int port);

}  // namespace zelo::engine
