#include <chrono>
#include <exception>
#include <string>

#include "app/io/agent.hpp"
#include "app/startup.hpp"
#include "base/console.hpp"

int main(int argc, char** argv) {
  using orbisk::base::WriteStderr;
  try {
    return orbisk::app::RunMain(argc, argv, orbisk::app::ServeAgent);
  } catch (const std::exception& e) {
    WriteStderr(std::string("fatal: ") + e.what() + "\n");
  } catch (...) {
    WriteStderr("fatal: unknown exception\n");
  }
  // The line may sit in the console writer's queue; give it a moment, not forever.
  orbisk::base::FlushConsole(std::chrono::steady_clock::now() + std::chrono::seconds(2));
  return 1;
}
