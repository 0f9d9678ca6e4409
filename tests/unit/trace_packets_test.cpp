/*
 * Checks how answers to probes are read, using messages built in memory instead of sockets.
 * ErrorMessage lays out what the kernel would put on a socket's error queue, and ParseQueuedError
 * turns that into an answer kind, an error number and two addresses. EchoRequest is tested as a
 * packet and also supplies the input for the echo parsers, where changing its type byte makes it a
 * reply. SocketAddress, which the error tests rely on, has its own test at the end.
 */
#include "nettest/trace/error_queue.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/errqueue.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <sys/time.h>

#include <cstring>
#include <vector>

#include "nettest/trace/probe_packets.hpp"

namespace orbisk::nettest::trace {
namespace {

SocketAddress Numeric(const char* text, std::uint16_t port = 0) {
  std::optional<SocketAddress> address = SocketAddress::FromNumeric(text);
  EXPECT_TRUE(address) << text;
  address->set_port(port);
  return *address;
}

// A message as recvmsg(MSG_ERRQUEUE) fills it: the probe's destination as its name and control
// data made of the given messages.
class ErrorMessage {
 public:
  explicit ErrorMessage(const SocketAddress& destination) : name_(destination) {}

  // Adds an extended error with the offender after it (AF_UNSPEC when none is given).
  void AddExtendedError(int level, int type, std::uint8_t origin, std::uint8_t icmp_type,
                        std::uint8_t icmp_code, std::uint32_t errnum,
                        const SocketAddress* offender) {
    // There is always room for an IPv6 offender. For IPv4 the rest stays zero, and without an
    // offender the whole address is zero, which reads as AF_UNSPEC.
    std::vector<unsigned char> data(sizeof(sock_extended_err) + sizeof(sockaddr_in6), 0);
    sock_extended_err extended{};
    extended.ee_errno = errnum;
    extended.ee_origin = origin;
    extended.ee_type = icmp_type;
    extended.ee_code = icmp_code;
    std::memcpy(data.data(), &extended, sizeof extended);
    if (offender != nullptr) {
      // The offender has to start right behind the extended error, because that is where
      // SO_EE_OFFENDER looks for it.
      std::memcpy(data.data() + sizeof extended, &offender->storage, offender->size);
    }
    Add(level, type, data);
  }

  void Add(int level, int type, const std::vector<unsigned char>& data) {
    parts_.push_back({level, type, data});
  }

  // The returned header points into name_ and control_, so this object must outlive it, and a
  // second Build call invalidates an earlier header.
  msghdr Build() {
    std::size_t space = 0;
    // CMSG_SPACE counts the header and the padding after the data, while cmsg_len below leaves out
    // the trailing padding. On 64-bit Linux an extended error with its address has 16 + 28 = 44
    // bytes of data, so the length is 60 and the space 64.
    for (const auto& part : parts_) space += CMSG_SPACE(part.data.size());
    // The buffer is zeroed because CMSG_NXTHDR may look at the length field of the next header
    // before it has been filled in.
    control_.assign(space, 0);
    msghdr message{};
    message.msg_name = &name_.storage;
    message.msg_namelen = name_.size;
    // Without parts the control length is zero, CMSG_FIRSTHDR gives null and the loop never
    // touches it.
    message.msg_control = control_.empty() ? nullptr : control_.data();
    message.msg_controllen = control_.size();
    cmsghdr* cmsg = CMSG_FIRSTHDR(&message);
    for (const auto& part : parts_) {
      cmsg->cmsg_level = part.level;
      cmsg->cmsg_type = part.type;
      cmsg->cmsg_len = CMSG_LEN(part.data.size());
      std::memcpy(CMSG_DATA(cmsg), part.data.data(), part.data.size());
      // The buffer fits the parts exactly, so this is null only after the last one.
      cmsg = CMSG_NXTHDR(&message, cmsg);
    }
    return message;
  }

 private:
  struct Part {
    int level;
    int type;
    std::vector<unsigned char> data;
  };
  SocketAddress name_;
  std::vector<Part> parts_;
  std::vector<unsigned char> control_;
};

TEST(ErrorQueue, ClassifiesIcmpAndIcmp6) {
  // The same number means different things in the two protocols: port unreachable is code 3 in
  // ICMP but code 4 in ICMPv6. It has its own answer kind, apart from the other unreachable codes.
  // A packet that is too large is an unreachable code in ICMP but a separate type in ICMPv6, hence
  // kUnreachable for one and kOther for the other.
  const struct {
    const char* name;
    std::uint8_t origin, type, code;
    Answer answer;
  } cases[] = {
      {"time exceeded", SO_EE_ORIGIN_ICMP, ICMP_TIME_EXCEEDED, ICMP_EXC_TTL, Answer::kTimeExceeded},
      {"port unreachable", SO_EE_ORIGIN_ICMP, ICMP_DEST_UNREACH, ICMP_PORT_UNREACH,
       Answer::kPortUnreachable},
      {"host unreachable", SO_EE_ORIGIN_ICMP, ICMP_DEST_UNREACH, ICMP_HOST_UNREACH,
       Answer::kUnreachable},
      {"administratively prohibited", SO_EE_ORIGIN_ICMP, ICMP_DEST_UNREACH, ICMP_PKT_FILTERED,
       Answer::kUnreachable},
      {"needs fragmentation", SO_EE_ORIGIN_ICMP, ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED,
       Answer::kUnreachable},
      {"parameter problem", SO_EE_ORIGIN_ICMP, ICMP_PARAMETERPROB, 0, Answer::kOther},
      {"v6 time exceeded", SO_EE_ORIGIN_ICMP6, ICMP6_TIME_EXCEEDED, ICMP6_TIME_EXCEED_TRANSIT,
       Answer::kTimeExceeded},
      {"v6 port unreachable", SO_EE_ORIGIN_ICMP6, ICMP6_DST_UNREACH, ICMP6_DST_UNREACH_NOPORT,
       Answer::kPortUnreachable},
      {"v6 no route", SO_EE_ORIGIN_ICMP6, ICMP6_DST_UNREACH, ICMP6_DST_UNREACH_NOROUTE,
       Answer::kUnreachable},
      {"v6 packet too big", SO_EE_ORIGIN_ICMP6, ICMP6_PACKET_TOO_BIG, 0, Answer::kOther},
      // ICMPv6 numbers under the IPv4 origin mean something else: type 3 is unreachable there.
      {"v4 origin, v6 numbers", SO_EE_ORIGIN_ICMP, ICMP6_TIME_EXCEEDED, 0, Answer::kUnreachable},
      {"local error", SO_EE_ORIGIN_LOCAL, 0, 0, Answer::kOther},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Classify(c.origin, c.type, c.code), c.answer);
  }
}

TEST(ErrorQueue, ReadsTheExtendedErrorTheOffenderAndTheProbesDestination) {
  // The router that sent the error and the destination of the probe differ here, so a parser that
  // mixed up the two addresses would fail.
  const SocketAddress router = Numeric("198.51.100.2");
  ErrorMessage message(Numeric("203.0.113.2", 33437));
  timeval stamp{};
  std::vector<unsigned char> stamp_bytes(sizeof stamp);
  // The content of the timestamp does not matter. The parser has to skip it by level and type and
  // go on to the next control message.
  message.Add(SOL_SOCKET, SO_TIMESTAMP, stamp_bytes);  // other control data comes first
  message.AddExtendedError(IPPROTO_IP, IP_RECVERR, SO_EE_ORIGIN_ICMP, ICMP_TIME_EXCEEDED, 0,
                           EHOSTUNREACH, &router);
  msghdr header = message.Build();

  std::optional<QueuedError> error = ParseQueuedError(header);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->answer, Answer::kTimeExceeded);
  EXPECT_EQ(error->errnum, EHOSTUNREACH);
  ASSERT_TRUE(error->offender);
  EXPECT_EQ(error->offender->Text(), "198.51.100.2");
  ASSERT_TRUE(error->destination);
  EXPECT_EQ(error->destination->Text(), "203.0.113.2");
  EXPECT_EQ(error->destination->port(), 33437);
}

TEST(ErrorQueue, ReadsIpv6Errors) {
  // This time the destination itself sends the error. The offender has port 0 and the probe's
  // destination port 33434, yet both must count as the same host.
  const SocketAddress target = Numeric("2001:db8:3::2");
  ErrorMessage message(Numeric("2001:db8:3::2", 33434));
  message.AddExtendedError(IPPROTO_IPV6, IPV6_RECVERR, SO_EE_ORIGIN_ICMP6, ICMP6_DST_UNREACH,
                           ICMP6_DST_UNREACH_NOPORT, ECONNREFUSED, &target);
  msghdr header = message.Build();

  std::optional<QueuedError> error = ParseQueuedError(header);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->answer, Answer::kPortUnreachable);
  ASSERT_TRUE(error->offender);
  EXPECT_EQ(error->offender->Text(), "2001:db8:3::2");
  EXPECT_TRUE(error->offender->SameHost(*error->destination));
}

TEST(ErrorQueue, LocalErrorsHaveNoOffenderAndOtherMessagesNoError) {
  ErrorMessage local(Numeric("192.0.2.9", 33434));
  // The machine itself raised this error, so no other host is named. The error must still be
  // returned with its number, and only the offender stays empty.
  local.AddExtendedError(IPPROTO_IP, IP_RECVERR, SO_EE_ORIGIN_LOCAL, 0, 0, EMSGSIZE, nullptr);
  msghdr local_header = local.Build();
  std::optional<QueuedError> error = ParseQueuedError(local_header);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->answer, Answer::kOther);
  EXPECT_EQ(error->errnum, EMSGSIZE);
  EXPECT_FALSE(error->offender);

  // A message without control data is no error at all, which is reported differently from an error
  // without an offender.
  ErrorMessage none(Numeric("192.0.2.9"));
  msghdr none_header = none.Build();
  EXPECT_FALSE(ParseQueuedError(none_header));

  ErrorMessage short_data(Numeric("192.0.2.9"));
  // Four bytes are fewer than an extended error needs, so the parser must refuse the message
  // instead of reading past its data.
  short_data.Add(IPPROTO_IP, IP_RECVERR, std::vector<unsigned char>(4, 0));
  msghdr short_header = short_data.Build();
  EXPECT_FALSE(ParseQueuedError(short_header));
}

TEST(ProbePackets, EveryProbeIsSixtyFourBytesOnTheWire) {
  EXPECT_EQ(ProbePayloadSize(AF_INET), 36u);   // 20 IPv4 + 8 UDP or ICMP + 36
  EXPECT_EQ(ProbePayloadSize(AF_INET6), 16u);  // 40 IPv6 + 8 + 16
  // The size here includes the 8 bytes of ICMP header but not the IP header: 8 + 36 = 44 for IPv4
  // and 8 + 16 = 24 for IPv6.
  EXPECT_EQ(EchoRequest(AF_INET, 1, 2).size(), 44u);
  EXPECT_EQ(EchoRequest(AF_INET6, 1, 2).size(), 24u);
}

TEST(ProbePackets, EchoRequestCarriesIdSequenceAndChecksum) {
  std::vector<std::uint8_t> v4 = EchoRequest(AF_INET, 0x1234, 0x0102);
  EXPECT_EQ(v4[0], ICMP_ECHO);
  EXPECT_EQ(v4[1], 0);
  // Identifier and sequence are stored with the high byte first, so each value has two different
  // bytes to show a swap.
  EXPECT_EQ(v4[4], 0x12);
  EXPECT_EQ(v4[5], 0x34);
  EXPECT_EQ(v4[6], 0x01);
  EXPECT_EQ(v4[7], 0x02);
  // Summing the whole message, checksum included, gives all ones.
  std::uint32_t sum = 0;
  // Adds the message up as 16-bit words, high byte first. The size of 44 is even, so i + 1 stays
  // in range. The next loop folds the carries back in, as the Internet checksum requires: 0x1fffe
  // would become 0xffff.
  for (std::size_t i = 0; i < v4.size(); i += 2) sum += (v4[i] << 8) | v4[i + 1];
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  EXPECT_EQ(sum, 0xffffu);

  std::vector<std::uint8_t> v6 = EchoRequest(AF_INET6, 7, 9);
  EXPECT_EQ(v6[0], ICMP6_ECHO_REQUEST);
  // That checksum also covers the IPv6 addresses, and the source address is not an input of
  // EchoRequest.
  EXPECT_EQ(v6[2], 0);  // the kernel fills in the ICMPv6 checksum
  EXPECT_EQ(v6[3], 0);
}

TEST(ProbePackets, EchoRepliesAndQuotedRequests) {
  std::vector<std::uint8_t> reply = EchoRequest(AF_INET, 0x1234, 77);
  // Only the type changes and the checksum is left as it was, so the reply parser must not depend
  // on a matching checksum.
  reply[0] = ICMP_ECHOREPLY;
  std::vector<std::uint8_t> with_ip(20, 0);
  // Five words of four bytes are the 20 bytes in front of the ICMP message, and the parser has to
  // take the offset from this byte.
  with_ip[0] = 0x45;  // version 4, header of five words
  with_ip.insert(with_ip.end(), reply.begin(), reply.end());
  std::vector<std::uint8_t> v6_reply = EchoRequest(AF_INET6, 5, 300);
  v6_reply[0] = ICMP6_ECHO_REPLY;
  std::vector<std::uint8_t> request = EchoRequest(AF_INET, 0x1234, 42);
  // Six bytes end just before the sequence, which sits in bytes 6 and 7.
  std::vector<std::uint8_t> truncated(reply.begin(), reply.begin() + 6);

  // An empty id means that any identifier is accepted, as on datagram sockets, where the kernel
  // sets the identifier and sorts the replies. A raw socket also sees replies meant for other
  // programs, so there the id must match. In the last row 0x4f claims 15 words, or 60 bytes, while
  // only 3 are present.
  const struct {
    const char* name;
    std::vector<std::uint8_t> data;
    int family;
    bool with_ip_header;
    std::optional<std::uint16_t> id;
    std::optional<std::uint16_t> sequence;
  } cases[] = {
      {"datagram socket", reply, AF_INET, false, std::nullopt, 77},
      {"raw socket with the IP header", with_ip, AF_INET, true, 0x1234, 77},
      {"raw socket, another program's id", with_ip, AF_INET, true, 0x4321, std::nullopt},
      {"ICMPv6", v6_reply, AF_INET6, false, std::nullopt, 300},
      {"an echo request is no reply", request, AF_INET, false, std::nullopt, std::nullopt},
      {"IPv4 reply read as ICMPv6", reply, AF_INET6, false, std::nullopt, std::nullopt},
      {"truncated", truncated, AF_INET, false, std::nullopt, std::nullopt},
      {"header length past the end", std::vector<std::uint8_t>{0x4f, 0, 0}, AF_INET, true,
       std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EchoReplySequence(c.data, c.family, c.with_ip_header, c.id), c.sequence);
  }

  // Errors quote the packet that was sent, so this parser accepts the request type and rejects a
  // reply, the reverse of EchoReplySequence.
  EXPECT_EQ(QuotedEchoSequence(request, AF_INET, std::nullopt), 42);
  EXPECT_EQ(QuotedEchoSequence(request, AF_INET, 0x1234), 42);
  EXPECT_EQ(QuotedEchoSequence(request, AF_INET, 0x1235), std::nullopt);  // another raw socket's
  EXPECT_EQ(QuotedEchoSequence(reply, AF_INET, std::nullopt), std::nullopt);
  // 513 is 0x0201 and would come out as 258 if the two bytes were swapped.
  EXPECT_EQ(QuotedEchoSequence(EchoRequest(AF_INET6, 1, 513), AF_INET6, std::nullopt), 513);
  EXPECT_EQ(QuotedEchoSequence(truncated, AF_INET, std::nullopt), std::nullopt);
}

TEST(SocketAddress, NumericFormsPortsAndComparison) {
  // Only a bare address is accepted. Names are not looked up, and a port or square brackets make
  // the text invalid.
  EXPECT_FALSE(SocketAddress::FromNumeric(""));
  EXPECT_FALSE(SocketAddress::FromNumeric("example.org"));
  EXPECT_FALSE(SocketAddress::FromNumeric("192.0.2.1:80"));
  EXPECT_FALSE(SocketAddress::FromNumeric("[2001:db8::1]"));
  SocketAddress v4 = Numeric("192.0.2.1", 33434);
  EXPECT_EQ(v4.family(), AF_INET);
  EXPECT_EQ(v4.port(), 33434);
  // Text gives the short lower-case form whatever the input looked like, so texts can be compared
  // directly.
  EXPECT_EQ(Numeric("2001:DB8:0:0::1").Text(), "2001:db8::1");
  // The ports are 33434 and 9; SameHost compares addresses only.
  EXPECT_TRUE(v4.SameHost(Numeric("192.0.2.1", 9)));
  EXPECT_FALSE(v4.SameHost(Numeric("192.0.2.2")));
  EXPECT_FALSE(v4.SameHost(Numeric("2001:db8::c000:201")));
  // An IPv4-mapped address is IPv4 on the wire.
  EXPECT_EQ(Numeric("::ffff:192.0.2.1").family(), AF_INET);
  // Mapped addresses are turned into plain IPv4 when parsed, so the two spellings of one host
  // compare equal.
  EXPECT_TRUE(v4.SameHost(Numeric("::ffff:192.0.2.1")));
}

}  // namespace
}  // namespace orbisk::nettest::trace
