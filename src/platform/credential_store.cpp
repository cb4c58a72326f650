#include "platform/credential_store.hpp"

#include <fmt/format.h>
#include <libsecret/secret.h>

#include <optional>
#include <utility>

namespace quibex::platform {
namespace {

// Attributes `service` and `account` only; other programs that address the same pair by these
// attributes find the same item, whatever schema name they use.
const SecretSchema kSchema = {
    "com.wexo.quibex.Credential",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
};

using Clock = CredentialStore::Clock;

// After the deadline the call is cancelled; this long is left for the cancellation to arrive
// before the call is abandoned altogether.
constexpr std::chrono::milliseconds kCancelGrace{1000};

template <typename T, void (*Free)(T*)>
struct GPtr {
  T* p = nullptr;
  GPtr() = default;
  explicit GPtr(T* value) : p(value) {}
  GPtr(const GPtr&) = delete;
  GPtr& operator=(const GPtr&) = delete;
  GPtr(GPtr&& other) noexcept : p(std::exchange(other.p, nullptr)) {}
  GPtr& operator=(GPtr&& other) noexcept {
    std::swap(p, other.p);
    return *this;
  }
  ~GPtr() {
    if (p) Free(p);
  }
  T* get() const { return p; }
  T* release() { return std::exchange(p, nullptr); }
};

void unref_object(GObject* o) {
  g_object_unref(o);
}
void unref_context(GMainContext* c) {
  g_main_context_unref(c);
}
void unref_table(GHashTable* t) {
  g_hash_table_unref(t);
}
void unref_value(SecretValue* v) {
  secret_value_unref(v);
}
void free_error(GError* e) {
  g_error_free(e);
}
void unref_source(GSource* s) {
  g_source_destroy(s);
  g_source_unref(s);
}

using ObjectPtr = GPtr<GObject, unref_object>;
using ContextPtr = GPtr<GMainContext, unref_context>;
using TablePtr = GPtr<GHashTable, unref_table>;
using ValuePtr = GPtr<SecretValue, unref_value>;
using ErrorPtr = GPtr<GError, free_error>;
using SourcePtr = GPtr<GSource, unref_source>;

std::string error_text(GError* error) {
  if (!error) return "unknown error";
  // D-Bus errors carry the remote error name in front of the message; the name helps nobody.
  GError* copy = g_error_copy(error);
  g_dbus_error_strip_remote_error(copy);
  std::string text = copy->message ? copy->message : "unknown error";
  g_error_free(copy);
  return text;
}

std::string timeout_text(std::chrono::milliseconds deadline) {
  return fmt::format(
      "the Secret Service did not answer within {:g} s (the keyring may be locked and waiting "
      "for its password)",
      static_cast<double>(deadline.count()) / 1000.0);
}

// What one asynchronous call leaves behind. Shared with the callback so that a call abandoned
// after its deadline never touches freed memory when its answer arrives later.
struct Pending {
  GAsyncResult* result = nullptr;
  ~Pending() {
    if (result) g_object_unref(result);
  }
};

void on_ready(GObject*, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<std::shared_ptr<Pending>*>(data);
  (*pending)->result = G_ASYNC_RESULT(g_object_ref(result));
  delete pending;
}

gboolean on_deadline(gpointer data) {
  g_cancellable_cancel(G_CANCELLABLE(data));
  return G_SOURCE_REMOVE;
}

// Makes `context` the thread-default one for the scope, so the asynchronous calls started in it
// report to it and nowhere else.
class ThreadDefault {
 public:
  explicit ThreadDefault(GMainContext* context) : context_(context) {
    g_main_context_push_thread_default(context_);
  }
  ~ThreadDefault() { g_main_context_pop_thread_default(context_); }
  ThreadDefault(const ThreadDefault&) = delete;
  ThreadDefault& operator=(const ThreadDefault&) = delete;

 private:
  GMainContext* context_;
};

// Runs one asynchronous libsecret call in `context` and waits for its answer until `until`.
// `start(cancellable, callback, user_data)` starts the call. Gives the call's result, or nothing
// when the deadline passed (the call is then cancelled, or abandoned if even the cancellation
// does not come back). A call whose deadline has passed before it starts is not started at all.
template <typename Start>
std::optional<ObjectPtr> run_call(GMainContext* context, Clock::time_point until, Start&& start) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  if (left <= std::chrono::milliseconds::zero()) return std::nullopt;
  ThreadDefault scope(context);
  ObjectPtr cancellable(G_OBJECT(g_cancellable_new()));
  auto pending = std::make_shared<Pending>();
  start(G_CANCELLABLE(cancellable.get()), on_ready, new std::shared_ptr<Pending>(pending));

  SourcePtr timer(g_timeout_source_new(static_cast<guint>(left.count())));
  g_source_set_callback(timer.get(), on_deadline, cancellable.get(), nullptr);
  g_source_attach(timer.get(), context);
  // Wakes the loop once the cancellation has had its grace, so an unanswered call is abandoned.
  SourcePtr wake(g_timeout_source_new(static_cast<guint>((left + kCancelGrace).count())));
  g_source_set_callback(
      wake.get(), [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
  g_source_attach(wake.get(), context);

  const gint64 give_up = g_get_monotonic_time() + (left + kCancelGrace).count() * 1000;
  while (!pending->result) {
    if (g_get_monotonic_time() >= give_up) return std::nullopt;
    g_main_context_iteration(context, TRUE);
  }
  if (g_cancellable_is_cancelled(G_CANCELLABLE(cancellable.get()))) return std::nullopt;
  return ObjectPtr(G_OBJECT(g_object_ref(pending->result)));
}

class SecretServiceEntry : public CredentialEntry {
 public:
  SecretServiceEntry(ContextPtr context, ObjectPtr service, std::string service_name,
                     std::string account, std::chrono::milliseconds deadline,
                     Clock::time_point until)
      : context_(std::move(context)),
        service_(std::move(service)),
        service_name_(std::move(service_name)),
        account_(std::move(account)),
        deadline_(deadline),
        until_(until) {}

  ~SecretServiceEntry() override {
    // Let the connection's last notifications run in the context they were meant for.
    ThreadDefault scope(context_.get());
    service_ = ObjectPtr();
    while (g_main_context_iteration(context_.get(), FALSE)) {
    }
  }

  std::expected<std::string, CredentialError> get_secret() override {
    TablePtr attributes = make_attributes();
    auto result = run_call(context_.get(), until_, [&](GCancellable* c, auto cb, auto data) {
      secret_service_lookup(service(), &kSchema, attributes.get(), c, cb, data);
    });
    if (!result) return std::unexpected(CredentialError{false, timeout_text(deadline_)});
    GError* raw = nullptr;
    ValuePtr value(secret_service_lookup_finish(service(), G_ASYNC_RESULT(result->get()), &raw));
    ErrorPtr error(raw);
    if (error.get()) return std::unexpected(CredentialError{false, error_text(error.get())});
    if (!value.get()) return std::unexpected(absent_or_locked());
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::string(bytes ? bytes : "", bytes ? length : 0);
  }

  std::expected<void, std::string> set_secret(std::string_view secret) override {
    TablePtr attributes = make_attributes();
    ValuePtr value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    const std::string label = account_ + "." + service_name_;
    auto result = run_call(context_.get(), until_, [&](GCancellable* c, auto cb, auto data) {
      secret_service_store(service(), &kSchema, attributes.get(), SECRET_COLLECTION_DEFAULT,
                           label.c_str(), value.get(), c, cb, data);
    });
    if (!result) return std::unexpected(timeout_text(deadline_));
    GError* raw = nullptr;
    const gboolean stored =
        secret_service_store_finish(service(), G_ASYNC_RESULT(result->get()), &raw);
    ErrorPtr error(raw);
    if (!stored || error.get()) return std::unexpected(error_text(error.get()));
    return {};
  }

  std::expected<void, CredentialError> delete_secret() override {
    TablePtr attributes = make_attributes();
    auto result = run_call(context_.get(), until_, [&](GCancellable* c, auto cb, auto data) {
      secret_service_clear(service(), &kSchema, attributes.get(), c, cb, data);
    });
    if (!result) return std::unexpected(CredentialError{false, timeout_text(deadline_)});
    GError* raw = nullptr;
    const gboolean deleted =
        secret_service_clear_finish(service(), G_ASYNC_RESULT(result->get()), &raw);
    ErrorPtr error(raw);
    if (error.get()) return std::unexpected(CredentialError{false, error_text(error.get())});
    if (!deleted) return std::unexpected(absent_or_locked());
    return {};
  }

 private:
  SecretService* service() const { return SECRET_SERVICE(service_.get()); }

  // libsecret answers "nothing there" when the item sits in a locked keyring whose unlock prompt
  // was dismissed; a locked item must not read as no item at all.
  CredentialError absent_or_locked() {
    TablePtr attributes = make_attributes();
    auto result = run_call(context_.get(), until_, [&](GCancellable* c, auto cb, auto data) {
      secret_service_search(service(), &kSchema, attributes.get(), SECRET_SEARCH_ALL, c, cb, data);
    });
    if (!result) return CredentialError{false, timeout_text(deadline_)};
    GError* raw = nullptr;
    GList* items = secret_service_search_finish(service(), G_ASYNC_RESULT(result->get()), &raw);
    ErrorPtr error(raw);
    bool locked = false;
    for (GList* it = items; it; it = it->next) {
      if (secret_item_get_locked(SECRET_ITEM(it->data))) locked = true;
    }
    g_list_free_full(items, g_object_unref);
    if (error.get()) return CredentialError{false, error_text(error.get())};
    if (locked) return CredentialError{false, "the keyring holding the credential is locked"};
    return CredentialError{true, {}};
  }

  TablePtr make_attributes() const {
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(table, g_strdup("service"), g_strdup(service_name_.c_str()));
    g_hash_table_insert(table, g_strdup("account"), g_strdup(account_.c_str()));
    return TablePtr(table);
  }

  ContextPtr context_;
  ObjectPtr service_;
  std::string service_name_;
  std::string account_;
  std::chrono::milliseconds deadline_;  // named by the time-out text
  Clock::time_point until_;             // when the entry's calls give up
};

class SecretServiceStore : public CredentialStore {
 public:
  explicit SecretServiceStore(std::chrono::milliseconds deadline) : deadline_(deadline) {}

  std::expected<std::unique_ptr<CredentialEntry>, std::string> open(
      std::string_view service, std::string_view account, Clock::time_point since) override {
    const Clock::time_point until = since + deadline_;
    // A private connection object and context per entry: nothing is shared between threads or
    // kept between calls.
    ContextPtr context(g_main_context_new());
    auto result = run_call(context.get(), until, [](GCancellable* c, auto cb, auto data) {
      secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, c, cb, data);
    });
    if (!result) return std::unexpected(timeout_text(deadline_));
    GError* raw = nullptr;
    SecretService* opened = secret_service_open_finish(G_ASYNC_RESULT(result->get()), &raw);
    ErrorPtr error(raw);
    ObjectPtr handle(opened ? G_OBJECT(opened) : nullptr);
    if (error.get() || !opened) return std::unexpected(error_text(error.get()));
    return std::make_unique<SecretServiceEntry>(std::move(context), std::move(handle),
                                                std::string(service), std::string(account),
                                                deadline_, until);
  }

 private:
  std::chrono::milliseconds deadline_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_service_store(std::chrono::milliseconds deadline) {
  return std::make_unique<SecretServiceStore>(deadline);
}

}  // namespace quibex::platform
