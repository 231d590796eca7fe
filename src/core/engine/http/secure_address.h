#pragma once
// The rule for an address a key, token or password is sent to: https, or
// plain http to this machine only (localhost, 127.0.0.0/8, ::1), and never
// a user name or password inside the address (keys travel in headers, and an
// address is stored and shown in clear). Pure; any thread.
#include <QString>
#include <string>

namespace zelo::engine::http {

enum class AddressVerdict {
  usable,
  malformed,  // not an http or https URL with a host
  not_https,  // plain http to another machine
  user_info,  // "user:password@" in the address
};

AddressVerdict judge_secure_address(const std::string& url);

// Why the address was refused, to follow its name ("Kimi address …", "the
// endpoint …"); empty for a usable one.
QString address_refusal_reason(AddressVerdict verdict);

}  // namespace zelo::engine::http
