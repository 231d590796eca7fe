/*
 * Decides whether a numeric address is barred as non-public and resolves host names to numeric
 * addresses. is_private_or_local_ip tries the text as IPv4, then as IPv6, and checks the parsed
 * value against constant block tables. Globally reachable exceptions are tested before the wider
 * blocks that contain them. resolve_host_addresses does not judge what it finds, so a caller that
 * must avoid local targets has to check each returned address itself.
 */
#include "core/engine/host_address_rules.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "core/engine/http/http_transport.h"

namespace zelo::engine {

namespace {

// base is in host byte order, as v4() builds it, so a parsed address has to go through ntohl
// before it is compared.
struct V4Block {
  uint32_t base;
  int bits;
};

constexpr uint32_t v4(unsigned a, unsigned b, unsigned c, unsigned d) { return (a << 24) | (b << 16) | (c << 8) | d; }

bool in_v4(uint32_t address, const V4Block& block) {
  const uint32_t mask = block.bits == 0 ? 0 : ~uint32_t{0} << (32 - block.bits);
  return (address & mask) == (block.base & mask);
}

// IPv4 blocks that are not globally reachable, loopback, link-local,
// multicast, reserved or unspecified.
constexpr V4Block kBlockedV4[] = {
    {v4(0, 0, 0, 0), 8},        // "this network", 0.0.0.0 included
    {v4(10, 0, 0, 0), 8},       // private
    {v4(127, 0, 0, 0), 8},      // loopback
    {v4(169, 254, 0, 0), 16},   // link-local
    {v4(172, 16, 0, 0), 12},    // private
    {v4(192, 0, 0, 0), 24},     // protocol assignments (two global exceptions below)
    {v4(192, 0, 2, 0), 24},     // documentation
    {v4(192, 168, 0, 0), 16},   // private
    {v4(198, 18, 0, 0), 15},    // benchmarking
    {v4(198, 51, 100, 0), 24},  // documentation
    {v4(203, 0, 113, 0), 24},   // documentation
    {v4(224, 0, 0, 0), 4},      // multicast
    {v4(240, 0, 0, 0), 4},      // reserved, broadcast included
};
// Globally reachable anycast services inside 192.0.0.0/24.
constexpr uint32_t kGlobalV4[] = {v4(192, 0, 0, 9), v4(192, 0, 0, 10)};

bool blocked_v4(uint32_t address) {
  for (uint32_t global : kGlobalV4) {
    if (address == global) return false;
  }
  for (const auto& block : kBlockedV4) {
    if (in_v4(address, block)) return true;
  }
  return false;
}

using V6 = std::array<uint8_t, 16>;

struct V6Block {
  V6 base;
  int bits;
};

bool in_v6(const V6& address, const V6Block& block) {
  int bits = block.bits;
  for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
    // Whole bytes are compared until fewer than 8 bits remain. For a /23 the third byte has 7 bits
    // left and the mask 0xFE, so both 0x00 and 0x01 match a base byte of 0x00.
    const uint8_t mask = bits >= 8 ? 0xFF : static_cast<uint8_t>(0xFF << (8 - bits));
    if ((address[i] & mask) != (block.base[i] & mask)) return false;
  }
  return true;
}

// Inside 2000::/3 (global unicast): blocks that are not globally reachable.
const V6Block kBlockedV6[] = {
    {{0x20, 0x01}, 23},              // protocol assignments (exceptions below)
    {{0x20, 0x01, 0x0d, 0xb8}, 32},  // documentation
    {{0x20, 0x02}, 16},              // 6to4
    {{0x3f, 0xff}, 20},              // documentation
};
// Globally reachable parts of 2001::/23.
const V6Block kGlobalV6[] = {
    {{0x20, 0x01, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01}, 128},
    {{0x20, 0x01, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02}, 128},
    {{0x20, 0x01, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x03}, 128},
    {{0x20, 0x01, 0x00, 0x03}, 32},
    {{0x20, 0x01, 0x00, 0x04, 0x01, 0x12}, 48},
    {{0x20, 0x01, 0x00, 0x20}, 28},
    {{0x20, 0x01, 0x00, 0x30}, 28},
};

bool blocked_v6(const V6& address) {
  // IPv4-mapped (::ffff:0:0/96): judged as the IPv4 address it carries.
  static const V6Block mapped{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}, 96};
  if (in_v6(address, mapped)) {
    return blocked_v4(v4(address[12], address[13], address[14], address[15]));
  }
  // Outside 2000::/3 everything is loopback, unspecified, reserved,
  // unique-local, link-local, site-local or multicast.
  if ((address[0] & 0xE0) != 0x20) return true;
  // 2001:3::/32 also falls inside the blocked 2001::/23, so the reachable parts have to be matched
  // first.
  for (const auto& block : kGlobalV6) {
    if (in_v6(address, block)) return false;
  }
  for (const auto& block : kBlockedV6) {
    if (in_v6(address, block)) return true;
  }
  return false;
}

QByteArray without_zone(const QString& text) {
  // inet_pton accepts no zone index, so "fe80::1%eth0" is cut to "fe80::1" before parsing.
  const qsizetype zone = text.indexOf('%');
  return (zone >= 0 ? text.left(zone) : text).toLatin1();
}

}  // namespace

bool is_private_or_local_ip(const QString& text) {
  const QByteArray address = without_zone(text);
  in_addr a4{};
  // inet_pton gives 1 only when the text parsed. Any other result falls through to the IPv6
  // attempt.
  if (inet_pton(AF_INET, address.constData(), &a4) == 1) return blocked_v4(ntohl(a4.s_addr));
  in6_addr a6{};
  if (inet_pton(AF_INET6, address.constData(), &a6) == 1) {
    V6 bytes;
    // in6_addr holds its bytes most significant first, the order in_v6 walks them in, so nothing
    // is swapped.
    std::memcpy(bytes.data(), &a6, 16);
    return blocked_v6(bytes);
  }
  return false;
}

bool is_ip_address(const QString& text) {
  const QByteArray address = without_zone(text);
  in_addr a4{};
  in6_addr a6{};
  return inet_pton(AF_INET, address.constData(), &a4) == 1 || inet_pton(AF_INET6, address.constData(), &a6) == 1;
}

common::Result<QStringList> resolve_host_addresses(const QString& host, int port) {
  if (http::restricted_to_loopback() && !is_ip_address(host) && host != QLatin1String("localhost")) {
    return common::Err(QStringLiteral("this run resolves no names off the machine (%1)").arg(host));
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type getaddrinfo may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const QByteArray name = host.toUtf8();
  const QByteArray service = QByteArray::number(port);
  const int rc = ::getaddrinfo(name.constData(), service.constData(), &hints, &found);
  if (rc != 0) {
    // EAI_SYSTEM means the real reason is in errno, which must be read before another call
    // overwrites it.
    const QString why = rc == EAI_SYSTEM ? QString::fromLocal8Bit(std::strerror(errno))
                                         : QString::fromLocal8Bit(gai_strerror(rc));
    return common::Err(QStringLiteral("[Errno %1] %2").arg(rc).arg(why));
  }
  QStringList addresses;
  for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = nullptr;
    if (entry->ai_family == AF_INET) {
      raw = &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
    } else if (entry->ai_family == AF_INET6) {
      raw = &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr;
    }
    // Entries of other families, or ones that cannot be written as text, are skipped, so a
    // successful result can still be an empty list.
    if (!raw || !inet_ntop(entry->ai_family, raw, text, sizeof text)) continue;
    const QString address = QString::fromLatin1(text);
    if (!addresses.contains(address)) addresses << address;
  }
  ::freeaddrinfo(found);
  return addresses;
}

}  // namespace zelo::engine
