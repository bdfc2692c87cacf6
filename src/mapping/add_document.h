// The body of the cloud's literature-add call, built from a library item and its uploaded file.
//
// Everything here is pure and may be called from any thread. Texts from the library may hold
// invalid UTF-8: the builder repairs them (each bad byte becomes U+FFFD) and the writer repairs
// whatever a caller put into the record, so a body can always be written.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "datasource/canonical.h"

namespace qb::mapping {

// The facts of one attachment file uploaded to object storage, or found there already.
struct FileInfo {
  std::string object_key;     // object name in the bucket
  std::string oss_name;       // the file name the service knows the object by (same as object_key)
  int64_t size = 0;           // bytes
  std::string original_name;  // the attachment's file name in the library
  std::string ext;            // lower-case extension with its leading dot (".pdf")
  std::string md5_hex;        // 32 lower-case hex digits

  bool operator==(const FileInfo&) const = default;
};

// One literature to add. The JSON body (`AddDocumentJSON`) has these members in this order:
//   "folderId"     the id as a decimal JSON string; left out when 0
//   "type"         number
//   "fileName"     string, always present
//   "name"         string, always present
//   "filePath"     string; left out when empty
//   "fileSize"     number, always present
//   "fileType"     string; left out when empty
//   "description"  string, always present
//   "originalName" string, always present
struct AddDocumentDTO {
  int64_t folder_id = 0;
  int64_t type = 0;
  std::string file_name;
  std::string name;
  std::string file_path;
  int64_t file_size = 0;
  std::string file_type;
  std::string description;
  std::string original_name;

  bool operator==(const AddDocumentDTO&) const = default;
};

// The literature for `item` of type `code` in the cloud folder `folder_id` (0: none),
// carrying `file` when one was uploaded:
// - with a file: "fileName" its `oss_name`, "fileSize" its `size`, "fileType" its `ext` without
//   one leading ".", "originalName" its `original_name` cut to 128 code points when not empty;
// - without a file and of type 0 (web page): a link record, "filePath" the item's "url" field
//   and "fileType" "web"; "fileName" "" and "fileSize" 0;
// - without a file and of another type: "fileName" "", "fileSize" 0, no path and no file type;
// - "name" is the title cut to 200 code points (a split item's caller replaces it with its
//   literature name); "originalName", when the file gives none, is the title cut to 128 code
//   points, or the item's source key cut to 128 when the title is empty; "description" is "".
// No other field of the item (abstract, creators, ...) is sent.
AddDocumentDTO ToAddDocumentDTO(int64_t code, int64_t folder_id, const std::optional<FileInfo>& file,
                                const datasource::Item& item);

// The body as an ordered JSON object (members in the order above). Embed it in another body
// only as an ordered_json value, or the member order is lost.
nlohmann::ordered_json AddDocumentJSON(const AddDocumentDTO& dto);

// The body as compact JSON text. Never throws.
std::string AddDocumentBody(const AddDocumentDTO& dto);

}  // namespace qb::mapping
