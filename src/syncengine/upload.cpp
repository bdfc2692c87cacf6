// Putting one attachment file into object storage, or finding it stored already.
#include <sys/stat.h>

#include "base/format.h"
#include "mapping/text.h"
#include "syncengine/object_names.h"
#include "syncengine/runner.h"

namespace qb::syncengine {

namespace {

// The file's modification time in whole Unix seconds; 0 when it cannot be examined.
int64_t ModTime(const std::string& path) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_mtim.tv_sec);
}

}  // namespace

// Checks and measures the file without sending anything to the cloud. The whitelist is tested
// before the file is opened, so a refused type costs no read.
Result<FileDigest> Engine::Runner::ReadAttachment(const Context& ctx, const datasource::Attachment& att) {
  const std::string ext = mapping::LowerExtension(att.file_name);
  if (!ExtAllowed(att.file_name, deps_.whitelist)) {
    return Fail(Errorf("syncengine: attachment type %s not in whitelist", ext));
  }
  const datasource::AttachmentRef ref{att.key, att.ref};
  auto opened = deps_.session->OpenAttachment(ctx, ref);
  if (!opened) return Fail(Errorf("syncengine: open attachment failed: %w", opened.error()));
  // With a limit of 1, a file of 1048576 bytes passes because 1048575 / 1048576 is 0, while one
  // more byte gives 1 and is refused. A size or limit of zero or less skips the check.
  const int64_t size = opened->size;
  // size > limit × 1 MiB, worked out by division so that no limit overflows.
  if (deps_.max_attachment_mb > 0 && size > 0 && (size - 1) / 1048576 >= deps_.max_attachment_mb) {
    (void)opened->stream->Close();
    return Fail(Errorf("syncengine: attachment %s exceeds %dMB limit", att.file_name, deps_.max_attachment_mb));
  }
  // The fingerprint is one look at the file: its time is read before its content, so a change
  // made while it is read shows as a newer time than the one stored.
  const int64_t mod_time = ModTime(att.ref);
  auto digest = StreamMD5(ctx, *opened->stream);
  (void)opened->stream->Close();
  // Examined only after the stream is closed, so a failed digest does not leave it open.
  if (!digest) return Fail(Errorf("syncengine: compute MD5 failed: %w", digest.error()));
  return FileDigest{size, mod_time, ext, std::move(*digest)};
}

// Asks the cloud for a stored copy by extension and MD5 first, and uploads only when no usable one
// is reported. `read` must come from ReadAttachment on the same attachment, as its size and
// digests describe the bytes sent.
Result<StoredFile> Engine::Runner::StoreAttachment(const Context& ctx, const datasource::Attachment& att,
                                                   const FileDigest& read) {
  const std::string& ext = read.ext;
  const int64_t size = read.size;
  const StreamDigest& digest = read.digest;
  const datasource::AttachmentRef ref{att.key, att.ref};
  // The extension carries its dot, which is dropped here: ".pdf" becomes "pdf".
  const std::string suffix = ext.empty() ? std::string() : ext.substr(1);
  folioscribe::DedupeResult dedupe;
  auto checked = Retry(ctx, "attachmentExists", [&]() -> Result<> {
    auto r = deps_.api->AttachmentExists(ctx, suffix, digest.md5_hex);
    if (!r) return Fail(r.error());
    dedupe = *r;
    return {};
  });
  if (!checked) return Fail(Errorf("syncengine: dedupe check failed: %w", checked.error()));

  StoredFile out;
  out.mod_time = read.mod_time;
  out.info.size = size;
  out.info.original_name = att.file_name;
  out.info.ext = ext;
  out.info.md5_hex = digest.md5_hex;
  // A hit alone is not enough: if the reported name fails ReusableObjectName, the file is uploaded
  // under a new name like one that was never stored.
  if (dedupe.hit && ReusableObjectName(dedupe.file_name)) {
    out.info.object_key = dedupe.file_name;
    out.info.oss_name = dedupe.file_name;
    return out;
  }

  // Chosen once, outside the retried step, so repeated attempts write to the same object name
  // instead of leaving several objects.
  const std::string name = NanoID() + ext;
  folioscribe::StsCredentials credentials;
  auto sts = Retry(ctx, "stsToken", [&]() -> Result<> {
    auto r = deps_.api->GetStsToken(ctx);
    if (!r) return Fail(r.error());
    credentials = std::move(*r);
    return {};
  });
  if (!sts) return Fail(Errorf("syncengine: get STS credentials failed: %w", sts.error()));

  // The cast gives null when there is no listener or it does not take upload progress; `progress`
  // then stays empty.
  auto* progress_listener = dynamic_cast<UploadProgressListener*>(deps_.listener);
  UploadProgress progress;
  if (progress_listener != nullptr) {
    progress = [progress_listener](int64_t done, int64_t total) { progress_listener->OnUploadBytes(done, total); };
  }
  const std::string_view content_type = ContentTypeFor(ext);
  auto put = Retry(ctx, "ossPut", [&]() -> Result<> {
    // Opened anew for each attempt, because a failed Put may have consumed part of the previous
    // stream.
    auto file = deps_.session->OpenAttachment(ctx, ref);
    if (!file) return Fail(file.error());
    auto r = deps_.uploader->Put(ctx, credentials, name, *file->stream, size, digest.md5_base64, content_type,
                                 progress);
    (void)file->stream->Close();
    return r;
  });
  if (!put) return Fail(Errorf("syncengine: OSS direct upload failed: %w", put.error()));
  out.info.object_key = name;
  out.info.oss_name = name;
  out.fresh_name = true;
  return out;
}

// Reads the whole file before any cloud request, so a type, size or read failure ends here with
// nothing stored.
Result<StoredFile> Engine::Runner::UploadAttachment(const Context& ctx, const datasource::Attachment& att) {
  auto file = ReadAttachment(ctx, att);
  if (!file) return Fail(file.error());
  return StoreAttachment(ctx, att, *file);
}

}  // namespace qb::syncengine
