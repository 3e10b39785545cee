#include "uProcessList.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>

namespace {

// A stat line is a few hundred bytes; the name in it at most 64.
constexpr std::size_t kStatBytes = 4096;
// An environment is bounded by the kernel's argument limit; this bounds our read of one.
constexpr std::size_t kEnvironmentBytes = 4 * 1024 * 1024;
// The start time is the 20th field after the name's closing bracket (the state is the 1st).
constexpr int kStartField = 20;

template <typename T>
bool Number(std::string_view AText, T& AValue) {
  if (AText.empty()) return false;
  const auto [end, error] = std::from_chars(AText.data(), AText.data() + AText.size(), AValue);
  return error == std::errc() && end == AText.data() + AText.size();
}

// The next blank-separated field of AText from APos on; empty at the end.
std::string_view NextField(std::string_view AText, std::size_t& APos) {
  while (APos < AText.size() && AText[APos] == ' ') ++APos;
  const std::size_t begin = APos;
  while (APos < AText.size() && AText[APos] != ' ' && AText[APos] != '\n') ++APos;
  return AText.substr(begin, APos - begin);
}

// Reads up to ALimit bytes of a /proc file; a read error gives what came before it.
std::string ReadSmallFile(const std::string& APath, std::size_t ALimit, bool* AOpened = nullptr) {
  const int fd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC);
  if (AOpened) *AOpened = fd >= 0;
  if (fd < 0) return {};
  std::string text;
  char buffer[4096];
  while (text.size() < ALimit) {
    const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, ALimit - text.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

std::string ProcPath(pid_t APid, const char* AFile) {
  return "/proc/" + std::to_string(APid) + '/' + AFile;
}

// Calls AEach with the name of every entry of the folder APath, "." and ".." too.
template <typename F>
void EachEntry(const char* APath, F AEach) {
  const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(APath), ::closedir);
  if (!folder) return;
  while (const dirent* item = ::readdir(folder.get())) AEach(item->d_name);
}

}  // namespace

std::optional<TProcessEntry> ParseProcessStat(std::string_view AText) {
  const std::size_t open = AText.find(" (");
  const std::size_t close = AText.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  TProcessEntry entry;
  if (!Number(AText.substr(0, open), entry.Pid) || entry.Pid <= 0) return std::nullopt;
  std::size_t pos = close + 1;
  const std::string_view state = NextField(AText, pos);
  if (state.size() != 1) return std::nullopt;
  entry.State = state[0];
  if (!Number(NextField(AText, pos), entry.Parent) || entry.Parent < 0) return std::nullopt;
  std::string_view field;
  for (int i = 3; i <= kStartField; ++i) field = NextField(AText, pos);
  if (!Number(field, entry.StartTicks)) return std::nullopt;
  return entry;
}

std::optional<TProcessEntry> ReadProcess(pid_t APid) {
  const std::optional<TProcessEntry> entry = ParseProcessStat(ReadSmallFile(ProcPath(APid, "stat"), kStatBytes));
  if (!entry || entry->Pid != APid) return std::nullopt;
  return entry;
}

std::vector<TProcessEntry> ListProcesses() {
  std::vector<TProcessEntry> list;
  EachEntry("/proc", [&list](const char* AName) {
    pid_t pid = 0;
    if (!Number(std::string_view(AName), pid) || pid <= 0) return;
    if (const std::optional<TProcessEntry> entry = ReadProcess(pid)) list.push_back(*entry);
  });
  return list;
}

std::optional<std::string> ReadEnvironment(pid_t APid) {
  bool opened = false;
  std::string environment = ReadSmallFile(ProcPath(APid, "environ"), kEnvironmentBytes, &opened);
  if (!opened) return std::nullopt;
  return environment;
}

bool EnvironmentHolds(std::string_view AEnvironment, std::string_view ANameIsValue) {
  std::size_t begin = 0;
  while (begin < AEnvironment.size()) {
    std::size_t end = AEnvironment.find('\0', begin);
    if (end == std::string_view::npos) end = AEnvironment.size();
    if (AEnvironment.substr(begin, end - begin) == ANameIsValue) return true;
    begin = end + 1;
  }
  return false;
}

std::set<pid_t> PidfdProcesses() {
  std::set<pid_t> pids;
  EachEntry("/proc/self/fdinfo", [&pids](const char* AName) {
    if (AName[0] == '.') return;
    const std::string info = ReadSmallFile(std::string("/proc/self/fdinfo/") + AName, kStatBytes);
    const std::size_t at = info.find("\nPid:\t");
    if (at == std::string::npos) return;
    std::size_t pos = at + 6;
    pid_t pid = 0;
    if (Number(NextField(info, pos), pid) && pid > 0) pids.insert(pid);
  });
  return pids;
}

bool SignalProcess(const TProcessEntry& AEntry, int ASignal) {
  // Held open, the pid cannot be given to another process, so the check below stays true
  // until the signal is sent.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, AEntry.Pid, 0));
  if (pidfd < 0 && errno != ENOSYS) return false;  // ESRCH: ended and reaped
  const std::optional<TProcessEntry> now = ReadProcess(AEntry.Pid);
  bool sent = false;
  if (now && now->StartTicks == AEntry.StartTicks) {
    // Kernels before 5.3 have no pidfd: a plain kill, the check just made narrowing the race.
    sent = pidfd >= 0 ? ::syscall(SYS_pidfd_send_signal, pidfd, ASignal, nullptr, 0) == 0
                      : ::kill(AEntry.Pid, ASignal) == 0;
  }
  if (pidfd >= 0) ::close(pidfd);
  return sent;
}
