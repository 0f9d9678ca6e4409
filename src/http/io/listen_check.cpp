#include "http/io/listen_check.hpp"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "probes/common/unique_fd.hpp"

namespace orbisk::http {
namespace {

// 0 when a socket of the address's family binds to it; otherwise the error number.
int BindError(const ListenAddress& address) {
  const int family = address.ipv6 ? AF_INET6 : AF_INET;
  probes::common::UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return errno;
  struct ::sockaddr_storage storage {};
  socklen_t length = 0;
  if (address.ipv6) {
    auto* in6 = reinterpret_cast<struct ::sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    if (::inet_pton(AF_INET6, address.address.c_str(), &in6->sin6_addr) != 1) return EINVAL;
    length = sizeof *in6;
  } else {
    auto* in4 = reinterpret_cast<struct ::sockaddr_in*>(&storage);
    in4->sin_family = AF_INET;
    if (::inet_pton(AF_INET, address.address.c_str(), &in4->sin_addr) != 1) return EINVAL;
    length = sizeof *in4;
  }
  if (::bind(fd.get(), reinterpret_cast<struct ::sockaddr*>(&storage), length) != 0) return errno;
  return 0;
}

}  // namespace

Error CheckListenAddresses(const std::vector<ListenAddress>& addresses) {
  for (const ListenAddress& address : addresses) {
    const int err = BindError(address);
    if (err == 0) continue;
    std::string message = "listen: " + address.address + ": ";
    if (err == EADDRNOTAVAIL) {
      message += "not an address of this host (" + ErrnoText(err) + ")";
    } else if (err == EAFNOSUPPORT) {
      message += "this host has no IPv" + std::string(address.ipv6 ? "6" : "4") + " (" +
                 ErrnoText(err) + ")";
    } else {
      message += ErrnoText(err);
    }
    return Error::New(std::move(message));
  }
  return {};
}

}  // namespace orbisk::http
