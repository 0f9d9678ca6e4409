// Temporary entry for the server tests: takes only -port N and -key K.
#include <cstdlib>
#include <string>

#include "front/api.hpp"

int main(int argc, char** argv) {
  orbisk::front::Conf conf;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    if (name == "-port") conf.Port = std::atoi(argv[i + 1]);
    if (name == "-key") conf.Key = argv[i + 1];
  }
  return orbisk::front::API(conf);
}
