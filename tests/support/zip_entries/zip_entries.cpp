/*
 * Walks an archive by index through libzip and copies each entry into memory, reporting failures
 * to the running test instead of to the caller.
 */
#include "zip_entries/zip_entries.h"

#include <gtest/gtest.h>
#include <zip.h>

namespace qb::testing {

std::vector<ZipEntry> ReadZipEntries(const std::string& path) {
  std::vector<ZipEntry> entries;
  int code = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (zip == nullptr) {
    ADD_FAILURE() << "cannot open archive " << path << " (libzip error " << code << ")";
    return entries;
  }
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    if (zip_stat_index(zip, index, 0, &st) != 0) {
      ADD_FAILURE() << "cannot read entry " << i << " of archive " << path;
      break;
    }
    // The buffer has the uncompressed size, because zip_fread inflates as it reads.
    ZipEntry entry{st.name, std::string(st.size, '\0'), st.comp_method == ZIP_CM_DEFLATE};
    zip_file_t* file = zip_fopen_index(zip, index, 0);
    // A failed or short read fails the test, but the entry is still added, its unread part left as
    // zero bytes.
    if (file == nullptr || zip_fread(file, entry.content.data(), st.size) != static_cast<zip_int64_t>(st.size)) {
      ADD_FAILURE() << "cannot read entry " << entry.name << " of archive " << path;
    }
    if (file != nullptr) zip_fclose(file);
    entries.push_back(std::move(entry));
  }
  zip_close(zip);
  return entries;
}

}  // namespace qb::testing
