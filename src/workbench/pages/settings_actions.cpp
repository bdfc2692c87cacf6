// What the settings page does: fill the form from the configuration in force, check and save
// it, reset it to the defaults, check and reveal the Zotero folder, export the diagnostics.
// Saves, reveals and exports run on background tasks and post their results.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "appsvc/friendly_error.h"
#include "base/strings.h"
#include "i18n/i18n.h"
#include "workbench/frame/model.h"
#include "workbench/pages/settings_page.h"

namespace qb::workbench {

using i18n::T;
using i18n::Tf;

namespace {

// The default folder name lives on the model itself while the other fields live in its settings
// state, so this gathers both. ApplySettings compares the result with settings.loaded; a field
// left out here would read as emptied.
pages::SettingsForm FormOf(const Model& m) {
  const SettingsPageState& s = m.settings;
  return {.zoteroDir = s.zoteroDir, .concurrency = s.concurrency, .batchSize = s.batchSize, .retries = s.retries,
          .extensions = s.extensions, .defaultDir = m.setDefaultDir};
}

void Fill(Model& m, const pages::SettingsForm& form) {
  SettingsPageState& s = m.settings;
  s.zoteroDir = form.zoteroDir;
  s.concurrency = form.concurrency;
  s.batchSize = form.batchSize;
  s.retries = form.retries;
  s.extensions = form.extensions;
  m.setDefaultDir = form.defaultDir;
}

// The hint under the channel row, always set through the queue so that it shows on the next
// frame, whichever thread found it.
void SetDirHint(const Model::PostHandle& post, std::string message, bool error) {
  post([message = std::move(message), error](Model& m) {
    m.settings.dirHintMsg = message;
    m.settings.dirHintErr = error;
  });
}

}  // namespace

// Replaces whatever is in the fields and keeps the same form as the baseline that ApplySettings
// diffs against.
void Model::LoadSettings() {
  pages::SettingsForm form = pages::FormFromConfig(*svc.Config(), svc.ZoteroDir(), svc.SourceName());
  Fill(*this, form);
  settings.loaded = std::move(form);
}

void Model::ApplySettings() {
  if (settings.saving) return;
  const pages::SettingsForm form = FormOf(*this);
  // Checked before the saving flag is raised: a return after that point without a posted result
  // would block every later save.
  if (std::string problem = pages::ValidateSettings(form); !problem.empty()) {
    setSaveMsg = std::move(problem);
    settings.saveErr = true;
    return;
  }
  settings.saving = true;
  setSaveMsg = T("正在保存…");
  settings.saveErr = false;
  Invalidate();
  // The diff is computed here, before the task starts, so the task works on its own copy and
  // leaves the form to the posted callback.
  tasks_.Start([svc = &svc, post = Poster(), changed = pages::ChangedSettings(form, settings.loaded)](std::stop_token) {
    // With nothing changed the service is not called and a default result takes the same path
    // back.
    Result<> saved = changed.empty() ? Result<>() : svc->SaveSettings(changed);
    post([saved = std::move(saved)](Model& m) {
      m.settings.saving = false;
      // On failure neither the fields nor the baseline change, so another save sends the same
      // differences again.
      if (!saved) {
        m.setSaveMsg = T("保存失败：") + appsvc::FriendlyError(saved.error());
        m.settings.saveErr = true;
        return;
      }
      // Reloading moves the baseline to the saved values; without it the next save would send
      // these changes again.
      m.LoadSettings();
      m.setSaveMsg = T("设置已保存");
      m.settings.saveErr = false;
    });
  });
}

void Model::ResetSettings() {
  pages::SettingsForm form = FormOf(*this);
  pages::ResetForm(form, svc.Config()->Sync.UploadConcurrency);
  Fill(*this, form);
  setSaveMsg = T("已恢复默认值，点击保存生效");
  settings.saveErr = false;
}

void Model::OpenZoteroDir() {
  // Checks the text in the field, saved or not, without its surrounding blanks.
  const std::string dir = TrimSpaceCopy(settings.zoteroDir);
  const PostHandle post = Poster();
  if (dir.empty()) return SetDirHint(post, T("请先填写数据目录"), true);
  if (!dir.starts_with('/')) return SetDirHint(post, Tf("数据目录需为绝对路径：%s", dir), true);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    // Copied at once, because the translation and formatting calls below may overwrite errno.
    const int err = errno;
    // ENOTDIR means that a parent in the path is a plain file, as in /a/file.txt/data, so the
    // folder is just as absent.
    if (err == ENOENT || err == ENOTDIR) return SetDirHint(post, Tf("目录不存在：%s。未安装 Zotero 时请先安装并运行一次；若你在 Zotero 里改过数据目录，重启本工具即可跟随，也可在设置里直接回填。", dir), true);
    return SetDirHint(post, Tf("无法访问目录：%s（%s）", dir, std::strerror(err)), true);
  }
  if (!S_ISDIR(st.st_mode)) return SetDirHint(post, Tf("路径不是目录：%s", dir), true);
  // Clears the old hint before the task starts; queued later, it could wipe out the error the task
  // reports.
  SetDirHint(post, "", false);
  tasks_.Start([desktop = &desktop_, post, dir](std::stop_token) {
    if (auto shown = desktop->RevealFile(dir); !shown) SetDirHint(post, Tf("无法打开目录：%s（%s）", dir, shown.error().Text()), true);
  });
}

// The flag admits one export at a time, and both outcomes below must clear it.
void Model::ExportDiagnostics() {
  if (settings.exporting) return;
  settings.exporting = true;
  diagMsg = T("正在导出…");
  settings.diagErr = false;
  Invalidate();
  tasks_.Start([svc = &svc, desktop = &desktop_, post = Poster()](std::stop_token) {
    auto path = svc->ExportDiagnostics();
    if (!path) {
      post([failed = path.error()](Model& m) {
        m.settings.exporting = false;
        m.diagMsg = T("导出失败：") + appsvc::FriendlyError(failed);
        m.settings.diagErr = true;
      });
      return;
    }
    // The export has already succeeded here, so a failed reveal keeps the path in the message and
    // only appends the reason.
    auto shown = desktop->RevealFile(*path);
    post([path = *path, shown = std::move(shown)](Model& m) {
      m.settings.exporting = false;
      m.diagMsg = T("已导出：") + path;
      if (!shown) m.diagMsg += Tf("；无法自动打开所在目录（%s）", shown.error().Text());
      m.settings.diagErr = !shown;
    });
  });
}

}  // namespace qb::workbench
