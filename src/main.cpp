#include "front/api.hpp"

int main() {
  orbisk::front::Conf conf;
  return orbisk::front::API(conf);
}
