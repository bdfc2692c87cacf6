/*
 * Keeps wrapping keys as Secret Service items, each holding the Base64 text of a key and a
 * "key-id" attribute. Each public operation connects first, then works through Impl, whose
 * searches return plain pointers that stay valid only while the caller's ObjectList lives.
 * CurrentKey reuses the oldest readable item and creates one only when its search shows neither a
 * usable nor a locked item; FindKey only looks up. Nothing here asks the service to unlock a
 * keyring: a locked one is reported as an error or, in HasNoKeyring, as a reason to answer false.
 */
#include "securestore/secret_service_store.h"

#include <libsecret/secret.h>
#include <openssl/crypto.h>

#include <optional>
#include <vector>

#include "base/crypto.h"

namespace qb::securestore {

namespace {

// SECRET_SCHEMA_NONE makes libsecret match the schema name in searches too, so renaming the schema
// would hide existing items. The null entry ends the attribute list.
const SecretSchema kSchema = {"FolioScribe.LiteratureSync.WrappingKey",
                              SECRET_SCHEMA_NONE,
                              {{"key-id", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
constexpr const char* kLabel = "FolioScribe Literature Sync: vault wrapping key";

// Owns a GError and gives its message.
struct GErrorHolder {
  // Must be null when its address is passed to a GLib call, so a holder can serve a second call
  // only if the first set no error.
  GError* error = nullptr;
  ~GErrorHolder() {
    if (error) g_error_free(error);
  }
  GError** out() { return &error; }
  std::string Message() const { return error && error->message ? error->message : "unknown error"; }
};

// Gives up one reference when it goes out of scope. Copying is ruled out because two holders would
// release the same reference twice.
template <class T>
struct GObjectPtr {
  T* ptr = nullptr;
  GObjectPtr() = default;
  explicit GObjectPtr(T* p) : ptr(p) {}
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
  ~GObjectPtr() {
    if (ptr) g_object_unref(ptr);
  }
};

// Owns both the list and a reference to each object in it. A null list is valid and means empty.
struct ObjectList {
  GList* list = nullptr;
  ~ObjectList() { g_list_free_full(list, g_object_unref); }
};

// The table has no free functions and stores bare pointers, so the strings put into it must
// outlive its last use.
struct AttributeTable {
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  ~AttributeTable() { g_hash_table_unref(table); }
};

// The lookup result points into the attribute table, so it is copied before the table is released.
// An item without the attribute gives an empty id.
std::string KeyIdOf(SecretItem* item) {
  GHashTable* attrs = secret_item_get_attributes(item);
  std::string id;
  if (attrs) {
    if (auto* v = static_cast<const char*>(g_hash_table_lookup(attrs, "key-id"))) id = v;
    g_hash_table_unref(attrs);
  }
  return id;
}

}  // namespace

struct SecretServiceKeyStore::Impl {
  SecretService* service = nullptr;
  ~Impl() {
    if (service) g_object_unref(service);
  }

  // Every item of the schema, or those with `id`; locked ones included, secrets not loaded.
  Result<std::vector<SecretItem*>> Search(ObjectList& owner, const std::string* id) {
    AttributeTable attrs;
    if (id) g_hash_table_insert(attrs.table, const_cast<char*>("key-id"), const_cast<char*>(id->c_str()));
    GErrorHolder err;
    // SECRET_SEARCH_ALL asks for every match rather than just one. The unlock and load flags are
    // left out, so the search raises no unlock prompt and ReadSecret has to load the secret
    // itself.
    owner.list = secret_service_search_sync(service, &kSchema, attrs.table, SECRET_SEARCH_ALL, nullptr, err.out());
    if (err.error) return Fail(Errorf("securestore: search secret service failed: %s", err.Message()));
    std::vector<SecretItem*> items;
    for (GList* l = owner.list; l; l = l->next) items.push_back(static_cast<SecretItem*>(l->data));
    return items;
  }

  // The 32-byte key an unlocked item holds.
  Result<std::string> ReadSecret(SecretItem* item, const std::string& id) {
    GErrorHolder err;
    if (!secret_item_load_secret_sync(item, nullptr, err.out()))
      return Fail(Errorf("securestore: read wrapping key from the secret service failed: %s", err.Message()));
    SecretValue* value = secret_item_get_secret(item);
    if (!value) return Fail(Errorf("securestore: wrapping key %q in the secret service has no secret", id));
    gsize len = 0;
    const gchar* text = secret_value_get(value, &len);
    // Decoding makes a copy, so the value can be released on the next line. A null text is treated
    // as empty and then fails the length check.
    auto key = Base64Decode(std::string_view(text ? text : "", text ? len : 0));
    secret_value_unref(value);
    if (!key || key->size() != kWrappingKeySize) {
      if (key) OPENSSL_cleanse(key->data(), key->size());
      return Fail(Errorf("securestore: wrapping key %q in the secret service invalid", id));
    }
    return std::move(*key);
  }

  // The service's collections; loads them when the connection has not yet.
  Result<std::vector<SecretCollection*>> Collections(ObjectList& owner) {
    GErrorHolder err;
    if (!secret_service_load_collections_sync(service, nullptr, err.out()))
      return Fail(Errorf("securestore: list secret service keyrings failed: %s", err.Message()));
    // The list can only be relied on after the load above. It comes with a reference to each
    // collection, which `owner` releases.
    owner.list = secret_service_get_collections(service);
    std::vector<SecretCollection*> out;
    for (GList* l = owner.list; l; l = l->next) out.push_back(static_cast<SecretCollection*>(l->data));
    return out;
  }

  // Adds a new random key to the default keyring. Callers must first rule out an existing or
  // locked item, as no search is made here.
  Result<WrappingKey> Create() {
    GErrorHolder err;
    GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, err.out()));
    if (err.error) return Fail(Errorf("securestore: open secret service default keyring failed: %s", err.Message()));
    // No error and no collection means that the default alias points to nothing, which is a
    // different case from a failed call.
    if (!collection.ptr) return Fail(Error("securestore: secret service has no default keyring"));
    if (secret_collection_get_locked(collection.ptr))
      return Fail(Error("securestore: secret service default keyring is locked"));

    WrappingKey created{std::string(kBackendSecretService), HexEncode(RandomBytes(8)), RandomBytes(kWrappingKeySize)};
    std::string encoded = Base64Encode(created.key);
    // libsecret copies the text into the value, so the local copy can be wiped at once.
    SecretValue* value = secret_value_new(encoded.c_str(), static_cast<gssize>(encoded.size()), "text/plain");
    OPENSSL_cleanse(encoded.data(), encoded.size());
    AttributeTable attrs;
    // The table borrows the id's characters. `created` is declared before the table and so
    // outlives it.
    g_hash_table_insert(attrs.table, const_cast<char*>("key-id"), const_cast<char*>(created.id.c_str()));
    // SECRET_ITEM_CREATE_NONE leaves out the replace flag, so an item with the same attributes
    // would not be overwritten.
    GObjectPtr<SecretItem> item(secret_item_create_sync(collection.ptr, &kSchema, attrs.table, kLabel, value,
                                                        SECRET_ITEM_CREATE_NONE, nullptr, err.out()));
    secret_value_unref(value);
    if (err.error || !item.ptr)
      return Fail(Errorf("securestore: store wrapping key in the secret service failed: %s", err.Message()));
    return created;
  }
};

SecretServiceKeyStore::SecretServiceKeyStore() : impl_(std::make_unique<Impl>()) {}
SecretServiceKeyStore::~SecretServiceKeyStore() = default;

// Opens the connection on first use and keeps it for later calls. After a failure `service` stays
// null, so the next call tries again.
Result<> SecretServiceKeyStore::Connect() {
  if (impl_->service) return {};
  GErrorHolder err;
  // A service of our own rather than libsecret's process-wide one, so nothing outlives the store.
  SecretService* service =
      secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, err.out());
  if (!service || err.error) {
    if (service) g_object_unref(service);
    return Fail(Errorf("securestore: secret service unreachable: %s", err.Message()));
  }
  impl_->service = service;
  return {};
}

// Answers true only when three checks agree: no default keyring, no locked keyring and no item of
// the schema. A failed check is an error rather than true, so an unanswered question is not taken
// for an empty service.
Result<bool> SecretServiceKeyStore::HasNoKeyring() {
  if (auto r = Connect(); !r) return Fail(r.error());
  GErrorHolder err;
  GObjectPtr<SecretCollection> fallback(secret_collection_for_alias_sync(
      impl_->service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, err.out()));
  if (err.error) return Fail(Errorf("securestore: open secret service default keyring failed: %s", err.Message()));
  if (fallback.ptr) return false;
  // Without a default keyring, a locked keyring or an item of ours anywhere may still hold a key
  // that an existing vault.key needs: that machine is left to the user to unlock or repair.
  ObjectList collections_owner;
  auto collections = impl_->Collections(collections_owner);
  if (!collections) return Fail(collections.error());
  for (SecretCollection* c : *collections) {
    if (secret_collection_get_locked(c)) return false;
  }
  ObjectList items_owner;
  auto items = impl_->Search(items_owner, nullptr);
  if (!items) return Fail(items.error());
  return items->empty();
}

Result<WrappingKey> SecretServiceKeyStore::CurrentKey() {
  if (auto r = Connect(); !r) return Fail(r.error());
  ObjectList owner;
  auto items = impl_->Search(owner, nullptr);
  if (!items) return Fail(items.error());
  SecretItem* chosen = nullptr;
  bool saw_locked = false;
  for (SecretItem* item : *items) {
    // Noted but not read; it matters only if no unlocked item turns up.
    if (secret_item_get_locked(item)) {
      saw_locked = true;
      continue;
    }
    // Without an id the key could not be named in vault.key and found again by FindKey.
    if (KeyIdOf(item).empty()) continue;
    // The oldest item wins, so repeated calls settle on the same key when several exist. With
    // items created at 250 and 100, the second replaces the first; on equal times the earlier in
    // the list stays.
    if (!chosen || secret_item_get_created(item) < secret_item_get_created(chosen)) chosen = item;
  }
  if (chosen) {
    std::string id = KeyIdOf(chosen);
    auto key = impl_->ReadSecret(chosen, id);
    if (!key) return Fail(key.error());
    return WrappingKey{std::string(kBackendSecretService), id, std::move(*key)};
  }
  // A locked keyring may hold the user's key: creating another one would be wrong then.
  if (saw_locked) return Fail(Error("securestore: secret service keyring holding the wrapping key is locked"));
  // Reached only when the search gave no locked item and no unlocked one with an id.
  return impl_->Create();
}

Result<std::string> SecretServiceKeyStore::FindKey(std::string_view backend, std::string_view id) {
  if (auto r = CheckBackend(backend, kBackendSecretService); !r) return Fail(r.error());
  if (auto r = Connect(); !r) return Fail(r.error());
  // A string_view need not end in a zero byte, which the C attribute table relies on, so the id is
  // copied into a string.
  std::string wanted(id);
  ObjectList owner;
  auto items = impl_->Search(owner, &wanted);
  if (!items) return Fail(items.error());
  SecretItem* unlocked = nullptr;
  bool saw_locked = false;
  for (SecretItem* item : *items) {
    if (secret_item_get_locked(item))
      saw_locked = true;
    else if (!unlocked)
      unlocked = item;
  }
  // A readable match is used even if another match is locked; the locked error is given only when
  // nothing readable was found, which tells it apart from a key that is absent.
  if (unlocked) return impl_->ReadSecret(unlocked, wanted);
  if (saw_locked) return Fail(Error("securestore: secret service keyring holding the wrapping key is locked"));
  return Fail(Errorf("securestore: wrapping key %q not found in the secret service", id));
}

}  // namespace qb::securestore
