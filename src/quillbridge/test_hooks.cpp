/*
 * Lets the environment pause or break the program at a named step. Each variable is read anew at
 * each step and takes effect only where its step name matches.
 */
#include "quillbridge/test_hooks.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/files.h"

namespace qb::quillbridge::testhooks {

namespace {

// The part after "<step>:" of the variable when it names `step`, else "".
std::string ForStep(const char* variable, std::string_view step) {
  // For step "open", the value "open:throw" gives "throw"; "opened:throw" does not match because
  // the colon is part of the prefix.
  std::string value = Getenv(variable);
  std::string prefix = std::string(step) + ":";
  if (value.rfind(prefix, 0) != 0) return "";
  return value.substr(prefix.size());
}

void Hold(const std::string& marker) {
  // If the marker cannot be written there is nothing to wait for, so the step goes on at once.
  if (!WriteFileAtomic(marker, "held\n")) return;
  auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (PathExists(marker) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void Inject(const std::string& kind) {
  if (kind == "throw") throw std::runtime_error("injected fault");
  if (kind == "throw-int") throw 42;
  if (kind == "segv") ::raise(SIGSEGV);
  if (kind == "abort") std::abort();
  if (kind == "thread-throw") {
    // An exception leaving a thread's function calls std::terminate, so the surrounding code
    // cannot catch this one.
    std::jthread worker([] { throw std::runtime_error("injected fault in a worker thread"); });
  }
}

}  // namespace

// The hold comes first, so a step named in both variables waits and then fails.
void AtStep(std::string_view step) {
  if (std::string marker = ForStep("QB_TEST_HOLD_AT", step); !marker.empty()) Hold(marker);
  if (std::string kind = ForStep("QB_TEST_FAULT_AT", step); !kind.empty()) Inject(kind);
}

std::string ZoteroApiBase() { return Getenv("QB_TEST_ZOTERO_API"); }

}  // namespace qb::quillbridge::testhooks
