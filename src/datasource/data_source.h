// The descriptor a source registers, the process-wide registry of descriptors, and what a
// source's detection reports.
//
// Registration is explicit: the process entry calls each source's registration function at
// start-up (a static initialiser in a static library would be dropped by the linker).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "datasource/session.h"

namespace qb::datasource {

// Options handed to a source's `detect` and `open`; a missing key reads as the empty text.
struct SourceConfig {
  std::map<std::string, std::string, std::less<>> options;

  std::string Get(std::string_view name) const {
    auto it = options.find(name);
    return it == options.end() ? std::string() : it->second;
  }
};

// An option a source declares, with the value used when the user has set none.
struct OptionSpec {
  std::string name;
  std::string default_value;
};

struct CapabilitySet {
  bool incremental_fetch = false;
  bool collection_tree = false;
  bool attachment_direct = false;
  bool tags = false;
  bool live_detection = false;
};

// Where a source's data directory came from; one of the texts in `dir_source`.
using DirSource = std::string;
namespace dir_source {
inline constexpr std::string_view kPrefs = "prefs";      // named by the application's preferences
inline constexpr std::string_view kDefault = "default";  // the default folder in the home directory
inline constexpr std::string_view kUser = "user";        // given by the user
}  // namespace dir_source

// What a source's detection found.
struct EnvironmentInfo {
  bool installed = false;     // the data directory holds a library database
  bool running = false;       // the application answered on its local API address
  bool api_detected = false;  // ... and its local API is enabled
  std::string version;        // the local API's version; empty unless `api_detected`
  std::string detail_key;     // translation key of the status line
  std::string dir;            // the chosen data directory
  DirSource dir_source;
};

// A source's descriptor; shared and never changed after registration.
struct DataSource {
  using DetectFn = std::function<Result<EnvironmentInfo>(const Context&, const SourceConfig&)>;
  // Gives a new session each time, owned by the caller.
  using OpenFn = std::function<Result<std::unique_ptr<LibrarySession>>(const Context&, const SourceConfig&)>;

  std::string id;            // the registry key, such as "zotero"
  std::string display_name;  // shown to users
  CapabilitySet capabilities;
  std::vector<OptionSpec> options;
  DetectFn detect;
  OpenFn open;
};

// "data source: duplicate registration"
const Error& ErrDuplicateSource();
// "data source: invalid data source descriptor"
const Error& ErrInvalidSource();

// A map from id to descriptor behind one readers–writer lock; safe from any thread. Entries
// are never removed or replaced, and there is no listing.
class Registry {
 public:
  // Refuses a null descriptor or an empty id (`ErrInvalidSource()`); refuses a taken id with
  // `ErrDuplicateSource()` wrapped as "%w: <id>", keeping the first entry.
  Result<> Register(std::shared_ptr<const DataSource> source);
  // The descriptor registered under `id`, or nullptr.
  std::shared_ptr<const DataSource> Get(std::string_view id) const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<const DataSource>, std::less<>> sources_;
};

// The process-wide registry, created empty on first use.
Registry& DefaultRegistry();
// Shorthands on the process-wide registry.
Result<> Register(std::shared_ptr<const DataSource> source);
std::shared_ptr<const DataSource> Get(std::string_view id);

}  // namespace qb::datasource
