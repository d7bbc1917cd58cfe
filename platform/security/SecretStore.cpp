/*
 * Backs the keychain calls with libsecret: each call connects to the Secret Service, searches by
 * service and account under one schema, and acts synchronously on the first match. One helper logs
 * each failure to standard error and maps it to a keychain status. Locked items or collections
 * answer errSecInteractionNotAllowed and are not unlocked. SUnref and SItems release the GLib
 * objects on every return path.
 */
#include "platform/security/SecretStore.h"

#include <libsecret/secret.h>

#include <cstdio>
#include <memory>

#include "platform/security/Security.h"

namespace secstore {

namespace {

// The keychain's generic passwords: one schema, so items of other programs that
// happen to carry the same attributes are never touched.
const SecretSchema kSchema = {"com.zuno.keychain.GenericPassword",
                              SECRET_SCHEMA_NONE,
                              {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                              0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// One deleter for each libsecret and GLib type used here, chosen by overload, so Owned<T> frees
// each object with its own release call.
struct SUnref {
  void operator()(SecretService* p) const { g_object_unref(p); }
  void operator()(SecretCollection* p) const { g_object_unref(p); }
  void operator()(SecretValue* p) const { secret_value_unref(p); }
  void operator()(GHashTable* p) const { g_hash_table_unref(p); }
  void operator()(GError* p) const { g_error_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, SUnref>;

// The items a search returned, released together.
struct SItems {
  GList* list = nullptr;
  // Frees the list and the reference each element holds; an empty list is a null pointer, for
  // which First answers null.
  ~SItems() { g_list_free_full(list, g_object_unref); }
  SecretItem* First() const { return list ? static_cast<SecretItem*>(list->data) : nullptr; }
};

// Writes the reason and answers the status the failure stands for.
OSStatus Failed(const char* operation, GError* error) {
  // Takes ownership of error, which may be null; only a locked-collection error maps to
  // errSecInteractionNotAllowed, and every other failure to errSecNotAvailable.
  const Owned<GError> owned(error);
  std::fprintf(stderr, "keychain: %s: %s\n", operation, error ? error->message : "failed");
  return error && g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ? errSecInteractionNotAllowed
                                                                                 : errSecNotAvailable;
}

Owned<GHashTable> Attributes(const SItemKey& key) {
  // The table has no destroy functions, so it borrows the key's strings; the key must outlive the
  // table, which each call holds only for one search or store.
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(key.service.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(key.account.c_str()));
  return Owned<GHashTable>(attributes);
}

// The service with an open session; status errSecNotAvailable without one.
OSStatus Connect(const char* operation, Owned<SecretService>* service) {
  GError* error = nullptr;
  service->reset(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
  return *service ? errSecSuccess : Failed(operation, error);
}

// The item of the key (loaded with its secret when asked), unlocked.
OSStatus Search(const char* operation, const SItemKey& key, bool loadSecret, Owned<SecretService>* service,
                SItems* items) {
  const OSStatus connected = Connect(operation, service);
  if (connected != errSecSuccess) return connected;
  GError* error = nullptr;
  // Without SECRET_SEARCH_ALL at most one item comes back, and without SECRET_SEARCH_UNLOCK a
  // locked item stays locked.
  items->list = secret_service_search_sync(service->get(), &kSchema, Attributes(key).get(),
                                           loadSecret ? SECRET_SEARCH_LOAD_SECRETS : SECRET_SEARCH_NONE, nullptr,
                                           &error);
  if (error) return Failed(operation, error);
  if (!items->First()) return errSecItemNotFound;
  // A locked item counts as found but unusable.
  return secret_item_get_locked(items->First()) ? errSecInteractionNotAllowed : errSecSuccess;
}

Owned<SecretValue> Value(const std::string& secret) {
  return Owned<SecretValue>(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
}

}  // namespace

OSStatus Find(const SItemKey& key, std::string* secret) {
  Owned<SecretService> service;
  SItems items;
  const OSStatus status = Search("find", key, true, &service, &items);
  if (status != errSecSuccess) return status;
  // The secret is present because the search loaded it; null is reported as a generic failure.
  const Owned<SecretValue> value(secret_item_get_secret(items.First()));
  if (!value) return Failed("find", nullptr);
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  // Assigned with its length, so a secret that contains zero bytes is kept whole.
  secret->assign(bytes, length);
  return errSecSuccess;
}

OSStatus Add(const SItemKey& key, const std::string& secret) {
  Owned<SecretService> service;
  SItems items;
  const OSStatus found = Search("add", key, false, &service, &items);
  // A locked match still exists, so adding reports a duplicate rather than storing a second item.
  if (found == errSecSuccess || found == errSecInteractionNotAllowed) return errSecDuplicateItem;
  if (found != errSecItemNotFound) return found;
  // Storing into a locked or missing default collection would prompt the user.
  GError* error = nullptr;
  // Looked up without loading its items, only to learn whether the default collection exists and
  // is unlocked.
  const Owned<SecretCollection> collection(
      secret_collection_for_alias_sync(service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr,
                                       &error));
  if (error) return Failed("add", error);
  if (!collection) {
    std::fprintf(stderr, "keychain: add: the Secret Service has no default collection\n");
    return errSecNotAvailable;
  }
  if (secret_collection_get_locked(collection.get())) return errSecInteractionNotAllowed;
  // Example: service "cam" and account "admin" give the label "cam (admin)".
  const std::string label = key.service + " (" + key.account + ")";
  // Uses the same schema and attributes as the searches, so Find, Change and Remove see the new
  // item.
  if (!secret_service_store_sync(service.get(), &kSchema, Attributes(key).get(), SECRET_COLLECTION_DEFAULT,
                                 label.c_str(), Value(secret).get(), nullptr, &error))
    return Failed("add", error);
  return errSecSuccess;
}

OSStatus Change(const SItemKey& key, const std::string& secret) {
  Owned<SecretService> service;
  SItems items;
  const OSStatus status = Search("change", key, false, &service, &items);
  if (status != errSecSuccess) return status;
  GError* error = nullptr;
  // Replaces only the secret; the attributes and label stay.
  if (!secret_item_set_secret_sync(items.First(), Value(secret).get(), nullptr, &error))
    return Failed("change", error);
  return errSecSuccess;
}

OSStatus Remove(const SItemKey& key) {
  Owned<SecretService> service;
  SItems items;
  const OSStatus status = Search("remove", key, false, &service, &items);
  if (status != errSecSuccess) return status;
  GError* error = nullptr;
  if (!secret_item_delete_sync(items.First(), nullptr, &error)) return Failed("remove", error);
  return errSecSuccess;
}

}  // namespace secstore
