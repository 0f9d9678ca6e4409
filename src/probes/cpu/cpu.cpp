/*
 * Sums the eight counters that do not overlap into one total.
 */
#include "probes/cpu/cpu.hpp"

namespace orbisk::probes::cpu {

double TimesStat::Total() const {
  return User + System + Nice + Iowait + Irq + Softirq + Steal + Idle;
}

}  // namespace orbisk::probes::cpu
