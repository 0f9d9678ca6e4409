#include "http/io/endpoint_text.hpp"

namespace orbisk::http {
namespace {

namespace asio = boost::asio;

asio::ip::address Unmapped(asio::ip::address address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return address;
}

}  // namespace

std::string HostText(const asio::ip::tcp::endpoint& endpoint) {
  return Unmapped(endpoint.address()).to_string();
}

std::string EndpointText(const asio::ip::tcp::endpoint& endpoint) {
  const asio::ip::address address = Unmapped(endpoint.address());
  std::string host = address.to_string();
  if (address.is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(endpoint.port());
}

}  // namespace orbisk::http
