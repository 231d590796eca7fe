#pragma once
// The operating system whose conventions a rule follows.
//
// Rules that differ between Windows and the other desktop systems (where the
// per-user folder lives, how paths compare, which shell the model is told to
// use) take this flag explicitly, so that both variants can be exercised on
// any machine; callers pass current_host_platform().
namespace zelo::config {

enum class HostPlatform { windows, linux };

constexpr HostPlatform current_host_platform() {
#if defined(_WIN32)
  return HostPlatform::windows;
#else
  return HostPlatform::linux;
#endif
}

}  // namespace zelo::config
