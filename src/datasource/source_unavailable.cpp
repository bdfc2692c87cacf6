/*
 * Builds one typed error from the failures of both channels, with a readable text, the causes and
 * the details as payload.
 */
#include "datasource/source_unavailable.h"

#include <vector>

namespace qb::datasource {

Error MakeSourceUnavailableError(SourceUnavailableError details) {
  std::string text = Sprintf("datasource: %s unavailable (%s): dir=%s api=%v snapshot=%v", details.source_id,
                             details.missing ? "data directory missing" : "unreadable", details.dir,
                             details.api_err, details.snap_err);
  std::vector<Error> causes;
  if (details.api_err) causes.push_back(*details.api_err);
  if (details.snap_err) causes.push_back(*details.snap_err);
  // The text and the causes are built first, because details is moved from here.
  return Error::Typed(std::move(details), std::move(text), std::move(causes));
}

}  // namespace qb::datasource
