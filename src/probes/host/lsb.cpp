#include "probes/host/lsb.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "probes/common/files.hpp"
#include "probes/common/host_paths.hpp"
#include "probes/common/text.hpp"

namespace orbisk::probes::host::detail {
namespace {

const common::Invoke kInvoke;

// The keys that name the four values, and what separates key and value.
struct Keys {
  std::string_view separator;
  std::string_view id;
  std::string_view release;
  std::string_view codename;
  std::string_view description;
};

constexpr Keys kFileKeys{"=", "DISTRIB_ID", "DISTRIB_RELEASE", "DISTRIB_CODENAME",
                         "DISTRIB_DESCRIPTION"};
constexpr Keys kCommandKeys{":", "Distributor ID", "Release", "Codename", "Description"};

// A later line overwrites an earlier one. Only the first two pieces count, so a value that holds
// the separator is cut there.
template <class Lines>
LSB ParseLines(const Lines& lines, const Keys& keys) {
  LSB lsb;
  for (std::string_view line : lines) {
    auto pieces = common::Split(line, keys.separator);
    if (pieces.size() < 2) continue;
    if (pieces[0] == keys.id) {
      lsb.ID = pieces[1];
    } else if (pieces[0] == keys.release) {
      lsb.Release = pieces[1];
    } else if (pieces[0] == keys.codename) {
      lsb.Codename = pieces[1];
    } else if (pieces[0] == keys.description) {
      lsb.Description = pieces[1];
    }
  }
  return lsb;
}

// One run of the command and its outcome, shared by every caller that arrives while it runs and,
// when it succeeded and a keep period is set, by every caller until `kept_until`.
struct Flight {
  const common::Invoker* invoker;
  std::string program;
  bool done = false;
  Result<std::string> outcome;
  std::chrono::steady_clock::time_point kept_until;
  std::condition_variable done_cv;
};

// The run in flight or the answer kept, if any. With no keep period the outcome is forgotten as
// soon as the run ends, so a call that starts later runs the command again.
struct Flights {
  std::mutex mu;
  std::shared_ptr<Flight> current;
  std::chrono::seconds keep{0};  // set at start-up, from the configuration
};

Flights& TheFlights() {
  static Flights flights;
  return flights;
}

// Runs `program` without arguments, or takes the outcome of the same run in flight or kept. A
// run of lsb_release takes tens of milliseconds of CPU; when many status requests arrive at once,
// one run serves them all, and with a keep period it serves a steady poller too.
Result<std::string> RunShared(const common::Invoker& invoker, const std::string& program,
                              const SystemPrograms& programs) {
  Flights& flights = TheFlights();
  std::unique_lock lock(flights.mu);
  // The moment of the call, read once it has the shared run in view: a kept answer is measured
  // against it, and a run started by this call counts its keep period from it, so that a kept
  // answer never describes the system as it was more than the keep period ago.
  const auto now = programs.now();
  if (std::shared_ptr<Flight> flight = flights.current;
      flight && flight->invoker == &invoker && flight->program == program) {
    if (!flight->done) {
      flight->done_cv.wait(lock, [&] { return flight->done; });
      return flight->outcome;
    }
    if (now < flight->kept_until) return flight->outcome;
  }
  // Another program or runner (only in tests) runs on its own, without sharing, while a run is in
  // flight; an answer kept for another one, or out of date, gives way.
  const bool share = flights.current == nullptr || flights.current->done;
  auto flight = std::make_shared<Flight>();
  flight->invoker = &invoker;
  flight->program = program;
  if (share) flights.current = flight;
  lock.unlock();

  auto publish = [&](const Result<std::string>& outcome) {
    lock.lock();
    flight->outcome = outcome;
    flight->done = true;
    if (flights.current == flight) {
      if (flights.keep > std::chrono::seconds::zero() && !outcome.err) {
        flight->kept_until = now + flights.keep;
      } else {
        flights.current.reset();
      }
    }
    flight->done_cv.notify_all();
  };
  Result<std::string> outcome;
  try {
    outcome = invoker.Command(program, {});
  } catch (...) {
    publish({"", Error::New("lsb_release: run failed")});  // the waiters must not wait forever
    throw;
  }
  publish(outcome);
  return outcome;
}

}  // namespace

void keepLSBAnswer(std::chrono::seconds period) {
  Flights& flights = TheFlights();
  std::lock_guard lock(flights.mu);
  flights.keep = period;
  if (flights.current && flights.current->done) flights.current.reset();
}

LSB parseLSBFile(const std::vector<std::string>& lines) { return ParseLines(lines, kFileKeys); }

LSB parseLSBCommandOutput(std::string_view output) {
  return ParseLines(common::Split(output, "\n"), kCommandKeys);
}

Result<LSB> getLSB(const common::HostPaths& roots, const SystemPrograms& programs) {
  if (std::string path = roots.Etc("lsb-release"); common::PathExists(path)) {
    auto lines = common::ReadLines(path);
    if (lines.err) return {LSB{}, lines.err};
    return {parseLSBFile(lines.value), {}};
  }
  if (common::PathExists(programs.lsb_release)) {
    auto found = common::LookPath("lsb_release");
    if (found.err) return {LSB{}, found.err};
    const common::Invoker& invoker = programs.invoker != nullptr ? *programs.invoker : kInvoke;
    auto out = RunShared(invoker, found.value, programs);
    if (out.err) return {LSB{}, out.err};
    return {parseLSBCommandOutput(out.value), {}};
  }
  return {LSB{}, {}};
}

}  // namespace orbisk::probes::host::detail
