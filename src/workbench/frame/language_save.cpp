/*
 * Remembers the latest code and a due flag under one mutex; a successful store clears the flag.
 */
#include "workbench/frame/language_save.h"

#include <utility>

namespace qb::workbench {

void LanguageSave::Choose(std::string code) {
  std::lock_guard lock(mu_);
  code_ = std::move(code);
  due_ = true;
}

void LanguageSave::Store(AppService& svc) {
  std::lock_guard lock(mu_);
  if (!due_) return;
  if (svc.SaveLanguage(code_)) due_ = false;
}

}  // namespace qb::workbench
