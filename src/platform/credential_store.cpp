#include "platform/credential_store.hpp"

#include <libsecret/secret.h>

#include <cstring>
#include <utility>

namespace yurn {

CredentialStore::~CredentialStore() = default;

// ---- in memory -------------------------------------------------------------------------------

Result<std::optional<std::string>> MemoryCredentialStore::read(const std::string& target) {
    if (fail_read) return fail(std::string(kCredentialReadFailure));
    auto found = entries.find(target);
    if (found == entries.end()) return std::optional<std::string>{};
    return std::optional<std::string>{found->second};
}

Status MemoryCredentialStore::write(const std::string& target, const std::string& secret) {
    if (fail_write) return fail(std::string(kCredentialWriteFailure));
    entries[target] = secret;
    return {};
}

Status MemoryCredentialStore::erase(const std::string& target) {
    if (fail_erase) return fail(std::string(kCredentialEraseFailure));
    entries.erase(target);
    return {};
}

// ---- Secret Service --------------------------------------------------------------------------

namespace {

const SecretSchema* yurn_schema() {
    static const SecretSchema schema = {
        "org.yurn.desktop",
        SECRET_SCHEMA_NONE,
        {
            {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

// D-Bus carries attribute values as UTF-8 strings; anything else would trip GLib's checks.
bool usable_target(const std::string& target) {
    return !target.empty() && std::memchr(target.data(), '\0', target.size()) == nullptr &&
           g_utf8_validate(target.data(), static_cast<gssize>(target.size()), nullptr);
}

// The platform's message may name paths or object ids; it stays here and is dropped.
void drop(GError* error) {
    if (error != nullptr) g_error_free(error);
}

// Owns the list that a search returns, with a reference to each item.
class ItemList {
public:
    explicit ItemList(GList* items) : items_(items) {}
    ~ItemList() { g_list_free_full(items_, g_object_unref); }
    ItemList(ItemList&& other) noexcept : items_(std::exchange(other.items_, nullptr)) {}
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;
    ItemList& operator=(ItemList&&) = delete;

    bool empty() const { return items_ == nullptr; }
    SecretItem* front() const { return SECRET_ITEM(items_->data); }

    struct Iterator {
        GList* at;
        SecretItem* operator*() const { return SECRET_ITEM(at->data); }
        Iterator& operator++() { at = at->next; return *this; }
        bool operator!=(const Iterator& other) const { return at != other.at; }
    };
    Iterator begin() const { return {items_}; }
    Iterator end() const { return {nullptr}; }

private:
    GList* items_;
};

class SecretServiceStore final : public CredentialStore {
public:
    Result<std::optional<std::string>> read(const std::string& target) override {
        if (!usable_target(target)) return fail(std::string(kCredentialReadFailure));
        auto found = find(target, SearchFlags(SECRET_SEARCH_LOAD_SECRETS));
        if (!found) return fail(std::string(kCredentialReadFailure));
        if (found->empty()) return std::optional<std::string>{};
        SecretValue* value = secret_item_get_secret(found->front());
        if (value == nullptr) return fail(std::string(kCredentialReadFailure));
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        std::optional<std::string> secret{std::string(bytes, length)};
        secret_value_unref(value);
        return secret;
    }

    Status write(const std::string& target, const std::string& secret) override {
        if (!usable_target(target)) return fail(std::string(kCredentialWriteFailure));
        // The binary form keeps every byte, where the text form would stop at a zero byte.
        SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        const std::string label = "Yurn login " + target;
        GError* error = nullptr;
        const gboolean stored =
            secret_password_store_binary_sync(yurn_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                              nullptr, &error, "target", target.c_str(), nullptr);
        secret_value_unref(value);
        if (error != nullptr || !stored) {
            drop(error);
            return fail(std::string(kCredentialWriteFailure));
        }
        return {};
    }

    Status erase(const std::string& target) override {
        if (!usable_target(target)) return fail(std::string(kCredentialEraseFailure));
        auto found = find(target, SearchFlags(0));
        if (!found) return fail(std::string(kCredentialEraseFailure));
        for (SecretItem* item : *found) {
            GError* error = nullptr;
            if (!secret_item_delete_sync(item, nullptr, &error) || error != nullptr) {
                drop(error);
                return fail(std::string(kCredentialEraseFailure));
            }
        }
        return {};
    }

private:
    using SearchFlags = SecretSearchFlags;

    // Every item of the target, unlocked. The password helpers of libsecret read an entry they
    // could not unlock as missing (and "clear" it without removing it); a locked keyring must fail
    // instead, or the saved login would look absent. Nullopt when the store failed or an item stayed
    // locked; an empty list when there is no such entry.
    std::optional<ItemList> find(const std::string& target, SecretSearchFlags extra) {
        GHashTable* attributes = secret_attributes_build(yurn_schema(), "target", target.c_str(), nullptr);
        if (attributes == nullptr) return std::nullopt;
        GError* error = nullptr;
        GList* items = secret_service_search_sync(
            nullptr, yurn_schema(), attributes,
            SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | extra), nullptr, &error);
        g_hash_table_unref(attributes);
        ItemList list(items);
        if (error != nullptr) {
            drop(error);
            return std::nullopt;
        }
        for (SecretItem* item : list)
            if (secret_item_get_locked(item)) return std::nullopt;
        return list;
    }
};

}  // namespace

std::unique_ptr<CredentialStore> make_system_credential_store() {
    return std::make_unique<SecretServiceStore>();
}

}  // namespace yurn
