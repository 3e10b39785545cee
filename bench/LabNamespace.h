// Whether a benchmark runs inside a named network namespace (made with `ip netns add`, as the
// lab's are): the system's own namespace has no name. Benchmarks that ping anything but
// loopback refuse to run elsewhere, where their addresses could belong to anyone.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <string>

inline bool InNamedNetworkNamespace() {
  struct stat own{};
  if (::stat("/proc/self/ns/net", &own) != 0) return false;
  DIR* folder = ::opendir("/run/netns");
  if (folder == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(folder)) {
    struct stat named{};
    const std::string path = std::string("/run/netns/") + entry->d_name;
    if (entry->d_name[0] != '.' && ::stat(path.c_str(), &named) == 0 && named.st_ino == own.st_ino &&
        named.st_dev == own.st_dev)
      found = true;
  }
  ::closedir(folder);
  return found;
}
