#pragma once
// The fake engine's objects and the services its generated slots call (fake_vtables.cpp, made by
// generate.py): reference counts and interface chains, the call log, the per-object property store
// behind get_X/put_X, and the per-object event handlers behind add_X/remove_X.
#include <windows.h>
#include <winsock2.h>

#include <oaidl.h>
#include <objbase.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

namespace fake {

struct EventRegistrationToken {
  INT64 value;
};

// A counted reference to a COM object.
class ComRef {
 public:
  ComRef() = default;
  explicit ComRef(IUnknown* p) : p_(p) {
    if (p_ != nullptr) p_->AddRef();
  }
  ComRef(const ComRef& o) : ComRef(o.p_) {}
  ComRef& operator=(const ComRef& o) {
    ComRef copy(o);
    std::swap(p_, copy.p_);
    return *this;
  }
  ~ComRef() {
    if (p_ != nullptr) p_->Release();
  }
  IUnknown* get() const { return p_; }

 private:
  IUnknown* p_ = nullptr;
};

// A structure property (RECT, POINT, the colour), kept as its bytes with its type.
struct Blob {
  const std::type_info* type = nullptr;
  std::vector<unsigned char> bytes;
};

using Value =
    std::variant<std::monostate, int, UINT32, INT64, UINT64, double, std::wstring, HWND, ComRef, Blob>;

// One object of the fake: a vtable of the generated tables first, as COM wants it.
struct Object {
  void* const* vtbl = nullptr;
  int iface = 0;  // index into kIfaces of the most derived interface it answers to
  std::atomic<ULONG> refs{1};
  DWORD thread = 0;  // the thread that made it; calls from others are refused
  std::map<std::wstring, Value> properties;
  std::map<std::string, std::vector<std::pair<INT64, ComRef>>> handlers;
  // An HttpRequestHeaders object's headers, in order.
  std::vector<std::pair<std::wstring, std::wstring>> headers;
  // A deferral's completion, and an event's argument's count of deferrals not yet completed.
  std::function<void()> on_complete;
  int open_deferrals = 0;
  // A closed controller's and web view's calls fail, as the engine's do.
  bool closed = false;
};

// A new object answering to kIfaces[iface] and its bases, made for the calling thread, with one
// reference.
Object* make_object(int iface);
// The object as the IUnknown the product sees.
inline IUnknown* as_unknown(Object* o) { return reinterpret_cast<IUnknown*>(o); }
// The fake's object behind an interface pointer of kIfaces[iface], or nullptr when it is not one of
// the fake's (the product cannot hand the engine objects of its own where the engine wants its own).
Object* own_object(IUnknown* p, int iface);

HRESULT query_interface(Object* self, REFIID riid, void** out);
ULONG add_ref(Object* self);
ULONG release(Object* self);

// The call log: one line per call, per event and per HTTP request.
void log_line(std::string line);
std::string utf8(std::wstring_view text);
std::wstring wide(std::string_view text);
std::string json_string(std::string_view text);

std::string render(const wchar_t* text);
std::string render(int value);
std::string render(long value);  // HRESULT
std::string render(UINT32 value);
std::string render(INT64 value);
std::string render(UINT64 value);
std::string render(double value);
std::string render(HWND window);
std::string render(const RECT& r);
std::string render(const POINT& p);
std::string render(const EventRegistrationToken& token);
std::string render(const IUnknown* object);
std::string render(const VARIANT* variant);
// A structure of the facts (the colour): its bytes in hex.
template <class T>
requires(std::is_class_v<T>&& std::is_trivially_copyable_v<T>) std::string render(const T& value) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "#";
  const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
  }
  return out;
}

// One call of a generated slot: collects the arguments and logs the call with its result.
class Call {
 public:
  Call(Object* self, const char* iface, const char* method, int slot);
  template <class T>
  void arg(const char* name, const T& value) {
    add(name, render(value));
  }
  void out(const char* name, const void* p) { add(name, p != nullptr ? "out" : "null"); }
  // Why the call may not run here: a thread other than the object's, or no COM on this thread.
  HRESULT refused() const;
  HRESULT done(HRESULT result);

 private:
  void add(const char* name, const std::string& value);
  Object* self_;
  std::string line_;
  bool first_ = true;
};

// What a COM failure code is called, for the log.
std::string hresult_name(HRESULT result);

// The property store behind get_X and put_X. A get of a property that nothing has set answers
// E_NOTIMPL, as a slot the fake does not serve.
HRESULT put_property(Object* self, const wchar_t* name, int value);
HRESULT put_property(Object* self, const wchar_t* name, UINT32 value);
HRESULT put_property(Object* self, const wchar_t* name, INT64 value);
HRESULT put_property(Object* self, const wchar_t* name, UINT64 value);
HRESULT put_property(Object* self, const wchar_t* name, double value);
HRESULT put_property(Object* self, const wchar_t* name, const wchar_t* value);
HRESULT put_property(Object* self, const wchar_t* name, HWND value);
HRESULT put_property(Object* self, const wchar_t* name, IUnknown* value);
HRESULT get_property(Object* self, const wchar_t* name, int* out);
HRESULT get_property(Object* self, const wchar_t* name, UINT32* out);
HRESULT get_property(Object* self, const wchar_t* name, INT64* out);
HRESULT get_property(Object* self, const wchar_t* name, UINT64* out);
HRESULT get_property(Object* self, const wchar_t* name, double* out);
HRESULT get_property(Object* self, const wchar_t* name, LPWSTR* out);
HRESULT get_property(Object* self, const wchar_t* name, HWND* out);
HRESULT get_property(Object* self, const wchar_t* name, IUnknown** out);

template <class T>
requires(std::is_class_v<T>&& std::is_trivially_copyable_v<T>) HRESULT
    put_property(Object* self, const wchar_t* name, const T& value) {
  Blob blob;
  blob.type = &typeid(T);
  blob.bytes.resize(sizeof(T));
  std::memcpy(blob.bytes.data(), &value, sizeof(T));
  self->properties[name] = std::move(blob);
  return S_OK;
}

template <class T>
requires(std::is_class_v<T>&& std::is_trivially_copyable_v<T>) HRESULT
    get_property(Object* self, const wchar_t* name, T* out) {
  if (out == nullptr) return E_POINTER;
  const auto found = self->properties.find(name);
  if (found == self->properties.end()) return E_NOTIMPL;
  const Blob* blob = std::get_if<Blob>(&found->second);
  if (blob == nullptr || *blob->type != typeid(T)) return E_NOTIMPL;
  std::memcpy(out, blob->bytes.data(), sizeof(T));
  return S_OK;
}

// The string property `name`, or "" when it is not a string.
std::wstring string_property(Object* self, const wchar_t* name);
// The integer property `name` (BOOL, an enumeration), or `otherwise`.
int int_property(Object* self, const wchar_t* name, int otherwise);
// The object property `name`, or nullptr.
IUnknown* object_property(Object* self, const wchar_t* name);

// The event handlers behind add_X and remove_X.
HRESULT add_handler(Object* self, const char* event, IUnknown* handler, EventRegistrationToken* token);
HRESULT remove_handler(Object* self, const char* event, EventRegistrationToken token);

}  // namespace fake
