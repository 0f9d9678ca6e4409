/*
 * Picks loopback ports for tests and checks which process listens on one. ReservePort asks the
 * kernel for a free port, then takes a file lock on its number, and repeats until both succeed.
 * ListensOn works from /proc alone: it collects the inodes of listening sockets on the port, then
 * looks for one of them among the process's descriptors.
 */
#include "e2e/support/port_reservation.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

namespace orbisk::e2e {
namespace {

constexpr const char* kLockFolder = "/tmp/orbisk-test-ports";

int KernelChosenPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero here, which makes bind pick a free one; getsockname then reads it back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("bind to a free loopback port failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Takes the lock of `port`; the descriptor stays open (and the lock held) until the process ends.
bool Lock(int port) {
  std::error_code ec;
  std::filesystem::create_directories(kLockFolder, ec);
  const std::string path = std::string(kLockFolder) + "/" + std::to_string(port);
  // Close-on-exec keeps a started program from inheriting the descriptor, which would hold the
  // lock beyond this process's end.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot open the port lock " + path);
  // Does not wait: a port locked elsewhere returns false, and ReservePort tries another.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  return true;
}

// The socket inodes of the listening sockets on `port` in one of /proc/<pid>/net/tcp{,6}.
void ListeningInodes(const std::string& table, int port, std::set<std::string>& inodes) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    const auto colon = local.rfind(':');
    if (colon == std::string::npos || state != "0A") continue;  // 0A: listening
    // The port is in hexadecimal after the last colon: "0100007F:1F90" gives 8080.
    if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) inodes.insert(inode);
  }
}

}  // namespace

int ReservePort() {
  // Tests may start agents from several threads at once.
  static std::mutex guard;
  static std::set<int> mine;
  const std::lock_guard<std::mutex> lock(guard);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int port = KernelChosenPort();
    // The kernel may name a port again once its probe socket is closed; such a repeat uses up one
    // attempt.
    if (mine.count(port) != 0) continue;
    if (Lock(port)) {
      mine.insert(port);
      return port;
    }
  }
  throw std::runtime_error("no loopback port could be reserved");
}

bool ListensOn(pid_t pid, int port) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::set<std::string> inodes;
  ListeningInodes(proc + "/net/tcp", port, inodes);
  ListeningInodes(proc + "/net/tcp6", port, inodes);
  // The tables cover the whole network namespace, so a match there does not yet show that `pid`
  // owns the socket.
  if (inodes.empty()) return false;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd", ec)) {
    std::error_code link_error;
    // A descriptor closed meanwhile yields an empty target, which fails the prefix test.
    const std::string target = std::filesystem::read_symlink(entry.path(), link_error).string();
    // For "socket:[12345]", 14 characters long, this takes 5 from position 8: "12345".
    if (target.rfind("socket:[", 0) == 0 &&
        inodes.count(target.substr(8, target.size() - 9)) != 0) {
      return true;
    }
  }
  return false;
}

}  // namespace orbisk::e2e
