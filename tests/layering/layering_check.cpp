// Reads every #include of the sources below a src/ folder and fails on one that runs against the
// order of the libraries, on a capability that includes another one, on a Boost header outside an
// io/ folder, and on a socket part (io/) included from outside the socket parts. Prints the
// offending file and line. Its own table of the order is below: a folder that it does not know is
// an error too, so that a new one is placed in the order when it is made.
//
//   layering_check <src folder>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Where a folder stands: a file may include the headers of its own unit and of units of a lower
// rank. The capabilities share a rank and never include one another; the parts of a capability
// (the path test and the throughput test of nettest) stand above its common part and never
// include one another either.
struct Unit {
  const char* name;  // the folder below src/, or "main.cpp"
  int rank;
  const char* capability;  // the capability it belongs to, or null below them and above them
};

constexpr Unit kUnits[] = {
    {"base", 0, nullptr},
    {"probes", 1, nullptr},
    {"stat", 2, nullptr},
    {"tls", 3, nullptr},
    {"http", 4, nullptr},  // its socket part serves TLS connections
    {"status", 5, "status"},
    {"metrics", 5, "metrics"},
    {"ui", 5, "ui"},
    {"remote_write", 5, "remote_write"},
    {"nettest", 5, "nettest"},
    {"nettest/trace", 6, "nettest"},
    {"nettest/iperf", 6, "nettest"},
    {"app", 7, nullptr},
    {"main.cpp", 8, nullptr},
};

const Unit* UnitOf(const std::string& path) {
  const Unit* best = nullptr;
  for (const Unit& unit : kUnits) {
    const std::string name = unit.name;
    const bool inside = path == name || path.rfind(name + "/", 0) == 0;
    if (inside && (best == nullptr || name.size() > std::string(best->name).size())) best = &unit;
  }
  return best;
}

// Whether a path below src/ lies in a socket part: a folder named io on the way.
bool InSocketPart(const std::string& path) {
  return path.rfind("io/", 0) == 0 || path.find("/io/") != std::string::npos;
}

// Why a file of `from` may not include a header of `to`; nothing when it may.
std::optional<std::string> Refusal(const Unit& from, const Unit& to) {
  const std::string a = from.name, b = to.name;
  if (&from == &to) return std::nullopt;
  if (to.rank > from.rank || (to.rank == from.rank && from.capability == nullptr)) {
    return a + " may not include " + b + ", which stands above it";
  }
  if (to.capability != nullptr && from.capability != nullptr) {
    const std::string cap_a = from.capability, cap_b = to.capability;
    if (cap_a != cap_b)
      return "the capability " + cap_a + " may not include the capability " + cap_b;
    if (to.rank == from.rank) return a + " may not include " + b + ", another part of " + cap_a;
  }
  return std::nullopt;
}

// The text between the quotes or the angle brackets of an #include line, and which they were.
struct Include {
  std::string target;
  bool quoted;
};

std::optional<Include> IncludeOf(const std::string& line) {
  std::size_t at = line.find_first_not_of(" \t");
  if (at == std::string::npos || line[at] != '#') return std::nullopt;
  at = line.find_first_not_of(" \t", at + 1);
  if (at == std::string::npos || line.compare(at, 7, "include") != 0) return std::nullopt;
  at = line.find_first_of("\"<", at + 7);
  if (at == std::string::npos) return std::nullopt;
  const char close = line[at] == '"' ? '"' : '>';
  const std::size_t end = line.find(close, at + 1);
  if (end == std::string::npos) return std::nullopt;
  return Include{line.substr(at + 1, end - at - 1), close == '"'};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: layering_check <src folder>\n");
    return 2;
  }
  const fs::path root = argv[1];
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string ext = entry.path().extension().string();
    if (entry.is_regular_file() && (ext == ".cpp" || ext == ".hpp")) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());

  int faults = 0;
  int includes = 0;
  auto fault = [&faults](const std::string& where, const std::string& why) {
    std::printf("%s: %s\n", where.c_str(), why.c_str());
    ++faults;
  };
  for (const fs::path& file : files) {
    const std::string path = fs::relative(file, root).generic_string();
    const Unit* from = UnitOf(path);
    if (from == nullptr) {
      fault("src/" + path, "a folder the layering table does not know");
      continue;
    }
    std::ifstream in(file);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      const std::optional<Include> include = IncludeOf(line);
      if (!include) continue;
      ++includes;
      const std::string where = "src/" + path + ":" + std::to_string(number);
      const std::string& target = include->target;
      if (!include->quoted) {
        if (target.rfind("boost/", 0) == 0 && !InSocketPart(path)) {
          fault(where, "<" + target + ">: Boost is included only in io/ folders");
        }
        continue;
      }
      const Unit* to = UnitOf(target);
      if (to == nullptr) {
        fault(where, "\"" + target + "\": a folder the layering table does not know");
        continue;
      }
      if (std::optional<std::string> why = Refusal(*from, *to)) {
        fault(where, "\"" + target + "\": " + *why);
      } else if (InSocketPart(target) && !InSocketPart(path) && path != "main.cpp") {
        fault(where, "\"" + target + "\": a socket part is included only by socket parts");
      }
    }
  }
  if (faults > 0) {
    std::printf("%d include%s out of order\n", faults, faults == 1 ? "" : "s");
    return 1;
  }
  std::printf("%zu files, %d includes, all in order\n", files.size(), includes);
  return 0;
}
