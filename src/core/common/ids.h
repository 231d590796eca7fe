#pragma once
// Identifiers and digests: UUID4 hex, SHA-1, SHA-256 and MD5 as lower-case hex.
#include <QByteArray>
#include <string>
#include <string_view>

namespace zelo::common {

std::string uuid4_hex();                       // uuid.uuid4().hex: 32 hex digits
std::string uuid4_str();                       // str(uuid.uuid4()): with hyphens
std::string sha1_hex(std::string_view data);
std::string sha256_hex(std::string_view data);
std::string md5_hex(std::string_view data);

}  // namespace zelo::common
