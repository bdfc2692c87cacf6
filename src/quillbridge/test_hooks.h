// Fault injection for the tests that run the built program. Compiled in only when the build
// enables QB_TEST_HOOKS; otherwise QB_ENTRY_STEP is empty and none of this exists in the
// program.
//
// QB_ENTRY_STEP(name) marks the end of a start-up step. In a test build the environment can
// ask for something to happen there:
//   QB_TEST_FAULT_AT="<step>:<kind>"  kind: "throw" (a std::runtime_error), "throw-int",
//                                     "segv" (SIGSEGV), "abort", "thread-throw" (an exception
//                                     leaving another thread)
//   QB_TEST_HOLD_AT="<step>:<path>"   creates the file <path>, then waits until the test
//                                     removes it (at most a minute) and goes on
// and where the headless run finds Zotero's local API:
//   QB_TEST_ZOTERO_API="<base address>"  instead of Zotero's own address
#pragma once

#ifdef QB_TEST_HOOKS
#include <string>
#include <string_view>

namespace qb::quillbridge::testhooks {
void AtStep(std::string_view step);
// QB_TEST_ZOTERO_API, or "" when it is not set.
std::string ZoteroApiBase();
}  // namespace qb::quillbridge::testhooks

#define QB_ENTRY_STEP(step) ::qb::quillbridge::testhooks::AtStep(step)
#else
#define QB_ENTRY_STEP(step) ((void)0)
#endif
