#include <chrono>
#include <exception>
#include <string>

#include "base/console.hpp"
#include "front/api.hpp"
#include "front/startup.hpp"

int main(int argc, char** argv) {
  using orbisk::base::WriteStderr;
  try {
    return orbisk::front::RunMain(argc, argv, orbisk::front::API);
  } catch (const std::exception& e) {
    WriteStderr(std::string("fatal: ") + e.what() + "\n");
  } catch (...) {
    WriteStderr("fatal: unknown exception\n");
  }
  // The line may sit in the console writer's queue; give it a moment, not forever.
  orbisk::base::FlushConsole(std::chrono::steady_clock::now() + std::chrono::seconds(2));
  return 1;
}
