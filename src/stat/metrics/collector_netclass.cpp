// node_network_* from /sys/class/net: the links' state, addresses and settings.
#include <array>

#include "probes/net/net_class.hpp"
#include "stat/metrics/collector_fns.hpp"

namespace orbisk::stat::metrics::collectors {
namespace {

namespace n = probes::net;

// Describes a family whose value is a link's number as it stands; the number field is the index
// into the link's numbers. Speed is not in the table because it has to be scaled, and is written
// separately in Netclass.
struct LinkFamily {
  std::string_view name, help;
  MetricType type;
  std::size_t number;
};

constexpr MetricType kCounter = MetricType::kCounter;
constexpr MetricType kGauge = MetricType::kGauge;

// The order here is the order of output. With the size stated, a removed entry must also lower the
// 16, or an empty element stays at the end and is written as a nameless family.
constexpr std::array<LinkFamily, 16> kFamilies{{
    {"node_network_address_assign_type", "How the link's address was assigned (addr_assign_type).",
     kGauge, n::kAddrAssignType},
    {"node_network_carrier", "1 when the link has a carrier.", kGauge, n::kCarrier},
    {"node_network_carrier_changes_total", "Times the link's carrier changed.", kCounter,
     n::kCarrierChanges},
    {"node_network_carrier_down_changes_total", "Times the link's carrier went down.", kCounter,
     n::kCarrierDownCount},
    {"node_network_carrier_up_changes_total", "Times the link's carrier came up.", kCounter,
     n::kCarrierUpCount},
    {"node_network_device_id", "The link's port number on its device (dev_id).", kGauge, n::kDevId},
    {"node_network_dormant", "1 when the link waits for an external event (dormant).", kGauge,
     n::kDormant},
    {"node_network_flags", "The link's interface flags (IFF_*).", kGauge, n::kFlags},
    {"node_network_iface_id", "The link's interface index.", kGauge, n::kIfindex},
    {"node_network_iface_link", "The interface index of the link's underlying link.", kGauge,
     n::kIflink},
    {"node_network_iface_link_mode", "The link's policy while dormant (link_mode).", kGauge,
     n::kLinkMode},
    {"node_network_mtu_bytes", "The link's largest packet, in bytes.", kGauge, n::kMtu},
    {"node_network_name_assign_type", "How the link's name was assigned (name_assign_type).",
     kGauge, n::kNameAssignType},
    {"node_network_net_dev_group", "The link's device group.", kGauge, n::kNetdevGroup},
    {"node_network_protocol_type", "The link's hardware type (ARPHRD_*).", kGauge, n::kType},
    {"node_network_transmit_queue_length", "The link's transmit queue length, in packets.", kGauge,
     n::kTxQueueLen},
}};

}  // namespace

// All links are read once, before the first family, so a failed read writes nothing and every
// family below describes the same snapshot. The loops go by family and then by link, to keep a
// family's series together.
bool Netclass(const ScrapeInput& in, MetricSink& w) {
  auto links = probes::net::ReadNetClass(in.roots());
  if (links.err) return false;
  w.Family("node_network_info", "The link's addresses, duplex, alias and state; the value is 1.",
           kGauge);
  for (const auto& l : links.value) {
    // Text has no place in a sample's value, so it is carried by the labels of a constant 1. Each
    // link gets this series, also when some of its texts are empty.
    w.Series({{"address", l.address},
              {"broadcast", l.broadcast},
              {"device", l.name},
              {"duplex", l.duplex},
              {"ifalias", l.ifalias},
              {"operstate", l.operstate}},
             std::uint64_t{1});
  }
  for (const LinkFamily& f : kFamilies) {
    w.Family(f.name, f.help, f.type);
    for (const auto& l : links.value) {
      // Asks whether the link has the number at all, not whether it is nonzero: a carrier of 0 is
      // written, while an attribute that could not be had leaves the link out of that family only.
      if (l.numbers[f.number]) {
        w.Series({{"device", l.name}}, static_cast<double>(*l.numbers[f.number]));
      }
    }
  }
  // The speed in Mbit/s as bytes per second; -1 (unknown) stays negative, as it comes.
  w.Family("node_network_speed_bytes", "The link's speed, in bytes per second.", kGauge);
  for (const auto& l : links.value) {
    if (l.numbers[n::kSpeed]) {
      // One Mbit/s is 1000000 / 8 = 125000 bytes per second, so 1000 gives 125000000 and the
      // unknown -1 gives -125000. The sign survives because the value is converted as a signed
      // number.
      w.Series({{"device", l.name}}, static_cast<double>(*l.numbers[n::kSpeed]) * 125000);
    }
  }
  w.Family("node_network_up", "1 when the link's operational state is up.", kGauge);
  for (const auto& l : links.value) {
    // Only the exact text "up" counts. A loopback link, which Linux usually reports as "unknown",
    // therefore shows 0 although it works. Unlike the families above, this one has a series for
    // every link.
    w.Series({{"device", l.name}}, std::uint64_t{l.operstate == "up" ? 1u : 0u});
  }
  return true;
}

}  // namespace orbisk::stat::metrics::collectors
