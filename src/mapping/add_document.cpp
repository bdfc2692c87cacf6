/*
 * Builds the request body for adding a literature in two steps: ToAddDocumentDTO picks and cuts
 * the values from the item and its file, and AddDocumentJSON lays them out as ordered members.
 * AddDocumentBody then writes that object as text. A caller may change the record between the
 * steps, which is why the texts are repaired again on output.
 */
#include "mapping/add_document.h"

#include <string_view>

#include "base/strings.h"
#include "mapping/text.h"
#include "mapping/type_table.h"

namespace qb::mapping {
namespace {

constexpr size_t kNameRunes = 200;
constexpr size_t kOriginalNameRunes = 128;
constexpr std::string_view kLinkFileType = "web";

// A library text, repaired and cut to `n` code points.
std::string CutText(std::string_view text, size_t n) { return CutRunes(ToValidUTF8(text), n); }

// A missing field and an empty one look the same to the caller. The view points into `item` and
// must not outlive it.
std::string_view FieldOf(const datasource::Item& item, std::string_view name) {
  auto it = item.fields.find(name);
  return it == item.fields.end() ? std::string_view() : std::string_view(it->second);
}

}  // namespace

AddDocumentDTO ToAddDocumentDTO(int64_t code, int64_t folder_id, const std::optional<FileInfo>& file,
                                const datasource::Item& item) {
  AddDocumentDTO dto;
  dto.folder_id = folder_id;
  dto.type = code;
  dto.name = CutText(item.title, kNameRunes);
  // A file takes precedence over the type: a web page with a file is sent as a file, without a
  // path.
  if (file) {
    dto.file_name = ToValidUTF8(file->oss_name);
    dto.file_size = file->size;
    std::string_view ext = file->ext;
    // Only one dot goes: ".pdf" becomes "pdf", while an extension without a dot stays as it is.
    if (ext.starts_with('.')) ext.remove_prefix(1);
    dto.file_type = ToValidUTF8(ext);
  } else if (code == type_code::kWebPage) {
    dto.file_path = ToValidUTF8(FieldOf(item, datasource::field::kUrl));
    dto.file_type = kLinkFileType;
  }
  if (file && !file->original_name.empty()) {
    dto.original_name = CutText(file->original_name, kOriginalNameRunes);
  } else if (!item.title.empty()) {
    dto.original_name = CutText(item.title, kOriginalNameRunes);
  } else {
    dto.original_name = CutText(item.source_key, kOriginalNameRunes);
  }
  return dto;
}

nlohmann::ordered_json AddDocumentJSON(const AddDocumentDTO& dto) {
  // Members keep the order in which they are first assigned, so moving a line below changes the
  // body.
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  if (dto.folder_id != 0) body["folderId"] = std::to_string(dto.folder_id);
  body["type"] = dto.type;
  body["fileName"] = ToValidUTF8(dto.file_name);
  body["name"] = ToValidUTF8(dto.name);
  if (!dto.file_path.empty()) body["filePath"] = ToValidUTF8(dto.file_path);
  body["fileSize"] = dto.file_size;
  if (!dto.file_type.empty()) body["fileType"] = ToValidUTF8(dto.file_type);
  body["description"] = ToValidUTF8(dto.description);
  body["originalName"] = ToValidUTF8(dto.original_name);
  return body;
}

std::string AddDocumentBody(const AddDocumentDTO& dto) {
  // Every text is valid UTF-8 by now; the replacing handler only guards against a throw.
  return AddDocumentJSON(dto).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace qb::mapping
