// The configured data source: which one, its options, its library directory and its sessions.
#include "appsvc/friendly_error.h"
#include "appsvc/service_impl.h"
#include "base/strings.h"
#include "i18n/i18n.h"

namespace qb::appsvc {

using i18n::T;

namespace {
constexpr std::string_view kDefaultSource = "zotero";
}  // namespace

// The default is returned without a registry lookup, so a caller can't take the result as proof
// that the source exists.
std::string Service::Impl::SourceID() const {
  std::string id = TrimSpaceCopy(SettingValue("source.id"));
  if (id.empty()) return std::string(kDefaultSource);
  if (Registry().Get(id) != nullptr) return id;
  Log().Warn("configured data source not registered, fall back to default",
             {{"source", id}, {"default", std::string(kDefaultSource)}});
  return std::string(kDefaultSource);
}

Result<std::shared_ptr<const datasource::DataSource>> Service::Impl::Descriptor() const {
  std::string id = SourceID();
  auto source = Registry().Get(id);
  // Reached when even the fallback id is unregistered, since SourceID has already replaced an
  // unknown configured one.
  if (source == nullptr) return Fail(Refusal(T("数据源未注册：{0}", id)));
  return source;
}

datasource::SourceConfig Service::Impl::SourceOptions(const datasource::DataSource& source) const {
  datasource::SourceConfig config;
  for (const datasource::OptionSpec& option : source.options) {
    // Option "dir" of source "zotero" is read from "source.zotero.dir"; a blank setting counts as
    // absent and yields the declared default.
    std::string value = TrimSpaceCopy(SettingValue("source." + source.id + "." + option.name));
    config.options[option.name] = value.empty() ? option.default_value : value;
  }
  return config;
}

// The stored directory wins whichever source is configured, and is returned untrimmed. Otherwise
// the configured source's first declared option supplies the answer, so the order of its options
// matters; the empty check protects front().
std::string Service::Impl::ZoteroDir() const {
  std::string stored = SettingValue("source.zotero.dir");
  if (!TrimSpace(stored).empty()) return stored;
  auto source = Descriptor();
  if (!source || (*source)->options.empty()) return "";
  return SourceOptions(**source).Get((*source)->options.front().name);
}

Result<std::unique_ptr<datasource::LibrarySession>> Service::Impl::OpenSession(const Context& ctx) const {
  auto source = Descriptor();
  if (!source) return Fail(source.error());
  // Options are read from the settings at each opening, so a changed setting reaches the next
  // session, not one already open.
  return (*source)->open(ctx, SourceOptions(**source));
}

std::string Service::ZoteroDir() const {
  auto pass = impl_->lifetime.Enter();
  if (!pass) return "";
  return impl_->ZoteroDir();
}

std::string Service::SourceID() const {
  auto pass = impl_->lifetime.Enter();
  if (!pass) return std::string(kDefaultSource);
  return impl_->SourceID();
}

std::string Service::SourceName() const {
  auto pass = impl_->lifetime.Enter();
  // When entry is refused, the default id is used without reading settings, yet the registry is
  // still asked for its display name. An unregistered id is shown as it stands.
  std::string id = pass ? impl_->SourceID() : std::string(kDefaultSource);
  auto source = impl_->Registry().Get(id);
  return source != nullptr ? source->display_name : id;
}

}  // namespace qb::appsvc
