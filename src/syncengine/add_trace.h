// The trace a unit keeps while the outcome of its literature add is unknown.
//
// Before a literature with a file is added, the unit's task item is written as failed with a
// message holding this trace; a definite outcome replaces the item. So when the answer is lost,
// or the process ends between the add and the mapping write, the unit's latest attempt is a
// failure whose message tells the next attempt where to look before adding again: the folder,
// the stored file name the add carried, the highest literature id known before the add, whether
// that file name was freshly made for this file, and the file's MD5.
//
// The trace is the bracketed end of the failure message, in the same form whatever the
// language of the rest of the message, e.g.
//   ... [pending-add folder=12 file=V1StGXR8_Z5jdHi6B-myT.pdf known=340 fresh=1 md5=0cc1...]
// Only the end of a message is read, and messages written without a trace never end in one
// (WithoutTrace), so text that a server put into an error cannot pass for a trace.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qb::syncengine {

struct AddTrace {
  int64_t folder_id = 0;
  std::string file_name;  // letters, digits, ".", "_" and "-" only; "" for a link record
  int64_t known_max_id = 0;  // every literature that existed before the add has an id <= this
  bool fresh_name = false;   // the file name was generated for this upload, not reused
  std::string md5_hex;  // "" for a link record

  bool operator==(const AddTrace&) const = default;
};

// The bracketed form; nullopt when the trace cannot be written safely (a folder id of 0 or
// less, or a file name or digest with other characters).
std::optional<std::string> FormatAddTrace(const AddTrace& trace);

// `message` followed by a blank and the trace's bracketed form (`message` alone when the
// trace cannot be written).
std::string WithTrace(std::string_view message, const AddTrace& trace);

// `message`, changed just enough that it does not end in a well-formed trace.
std::string WithoutTrace(std::string_view message);

// The trace that ends `message`, or nullopt.
std::optional<AddTrace> ParseAddTrace(std::string_view message);

// `message` without the trace that ends it (and the blank before it): the trace is machine data,
// never shown to people. A message without a trace is given unchanged.
std::string WithoutTraceForDisplay(std::string_view message);

}  // namespace qb::syncengine
