// An open library: the only way the engine and the library scan read items, collections and
// attachment files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "datasource/canonical.h"
#include "datasource/stream.h"

namespace qb::datasource {

// One page read from a library.
//
// Paging contract: start at `start` 0 and advance by `fetched` (by `items.size()` when
// `fetched` is 0); stop when `has_more` is false or the advance is 0. An incremental reader also
// keeps the larger of its `since` and each page's `next_version` as its new position. `items`
// may hold fewer entries than `fetched` (rows dropped in conversion) or, for some channels'
// first page, more.
struct ItemPage {
  std::vector<Item> items;
  int fetched = 0;           // source rows the page consumed, dropped ones included
  int64_t next_version = 0;  // highest version among the page's rows; 0 without rows
  bool has_more = false;     // the page was full, so another may follow
};

// How a session reaches its library; one of the texts in `channel`.
namespace channel {
inline constexpr std::string_view kApi = "api";            // live, through the source's own service
inline constexpr std::string_view kSnapshot = "snapshot";  // a private copy of the library's files
}  // namespace channel

// The attachment to open, filled from an `Attachment` as its `key` and `ref`.
struct AttachmentRef {
  std::string key;
  std::string path;  // local file path, or empty
};

// An opened attachment file: the caller reads the stream in pieces and closes it.
struct OpenedAttachment {
  std::unique_ptr<ReadStream> stream;
  int64_t size = 0;  // the file's size at opening
};

// A session is made by a source's `open`, owned by the caller and used by one task at a time;
// it has no lock of its own. Operations that take a context stop early with the context's error
// once it is cancelled.
class LibrarySession {
 public:
  virtual ~LibrarySession() = default;

  // Releases what the session holds. Called once; the session is not used afterwards.
  virtual Result<> Close() = 0;
  // Every collection of the library, flat, in the channel's order.
  virtual Result<std::vector<Collection>> Collections(const Context& ctx) = 0;
  // The identity of the library: the same through every channel and however the library's
  // location is spelled. It keys stored mappings, cursors and tasks.
  virtual std::string Instance() const = 0;
  // Other keys under which records of this same library may be stored (its folder written
  // another way, say); such records belong to `Instance()`. Empty when there are none.
  virtual std::vector<std::string> FormerInstances() const { return {}; }
  // How this session reads its library: channel::kApi or channel::kSnapshot.
  virtual std::string_view Channel() const = 0;
  // One page of the items changed after version `since` (every item when `since` is 0),
  // skipping `start` source rows and reading at most `limit` rows (100 when `limit` <= 0).
  virtual Result<ItemPage> Items(const Context& ctx, int64_t since, int start, int limit) = 0;
  // Opens the attachment's file for reading.
  virtual Result<OpenedAttachment> OpenAttachment(const Context& ctx, const AttachmentRef& ref) = 0;
};

}  // namespace qb::datasource
