#include "fake_runtime.hpp"

#include <cstdio>
#include <mutex>

#include "fake_vtables.hpp"

namespace fake {

Object* make_object(int iface) {
  auto* object = new Object;
  object->vtbl = kIfaces[iface].vtbl;
  object->iface = iface;
  object->thread = GetCurrentThreadId();
  return object;
}

Object* own_object(IUnknown* p, int iface) {
  if (p == nullptr) return nullptr;
  auto* object = reinterpret_cast<Object*>(p);
  for (int i = 0; i < kIfaceCount; ++i) {
    if (object->vtbl != kIfaces[i].vtbl) continue;
    // One of ours: does it answer to `iface`?
    for (int chain = i; chain >= 0; chain = kIfaces[chain].base) {
      if (chain == iface) return object;
    }
    return nullptr;
  }
  return nullptr;
}

HRESULT query_interface(Object* self, REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  const char* asked = nullptr;
  bool found = IsEqualIID(riid, IID_IUnknown);
  if (found) asked = "IUnknown";
  for (int chain = self->iface; chain >= 0 && !found; chain = kIfaces[chain].base) {
    if (IsEqualIID(riid, kIfaces[chain].iid)) {
      found = true;
      asked = kIfaces[chain].name;
    }
  }
  if (asked == nullptr) {
    // An interface of the facts this object does not have, or one outside them.
    for (const IfaceInfo& info : kIfaces) {
      if (IsEqualIID(riid, info.iid)) asked = info.name;
    }
  }
  std::string name = asked != nullptr ? asked : "";
  if (name.empty()) {
    wchar_t text[64] = {};
    StringFromGUID2(riid, text, 64);
    name = utf8(text);
  }
  log_line(std::string(kIfaces[self->iface].name) + ".QueryInterface(riid=" + name +
           ") = " + (found ? "S_OK" : "E_NOINTERFACE"));
  if (!found) return E_NOINTERFACE;
  add_ref(self);
  *out = self;
  return S_OK;
}

ULONG add_ref(Object* self) { return ++self->refs; }

ULONG release(Object* self) {
  const ULONG left = --self->refs;
  if (left == 0) delete self;
  return left;
}

std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                      nullptr);
  return out;
}

std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20) {
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04x", byte);
      out += code;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string render(const wchar_t* text) { return text == nullptr ? "null" : json_string(utf8(text)); }
std::string render(int value) { return std::to_string(value); }
std::string render(long value) { return hresult_name(value); }
std::string render(UINT32 value) { return std::to_string(value); }
std::string render(INT64 value) { return std::to_string(value); }
std::string render(UINT64 value) { return std::to_string(value); }
std::string render(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}
std::string render(HWND window) { return window == nullptr ? "null" : "hwnd"; }
std::string render(const RECT& r) {
  return "{" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + "}";
}
std::string render(const POINT& p) { return "{" + std::to_string(p.x) + "," + std::to_string(p.y) + "}"; }
std::string render(const EventRegistrationToken& token) { return std::to_string(token.value); }
std::string render(const IUnknown* object) { return object == nullptr ? "null" : "ptr"; }
std::string render(const VARIANT* variant) { return variant == nullptr ? "null" : "ptr"; }

std::string hresult_name(HRESULT result) {
  switch (result) {
    case S_OK:
      return "S_OK";
    case S_FALSE:
      return "S_FALSE";
    case E_NOTIMPL:
      return "E_NOTIMPL";
    case E_NOINTERFACE:
      return "E_NOINTERFACE";
    case E_POINTER:
      return "E_POINTER";
    case E_INVALIDARG:
      return "E_INVALIDARG";
    case E_FAIL:
      return "E_FAIL";
    case RPC_E_WRONG_THREAD:
      return "RPC_E_WRONG_THREAD";
    case CO_E_NOTINITIALIZED:
      return "CO_E_NOTINITIALIZED";
    case HRESULT_FROM_WIN32(ERROR_INVALID_STATE):
      return "ERROR_INVALID_STATE";
    default: {
      char text[16];
      std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(result));
      return text;
    }
  }
}

Call::Call(Object* self, const char* iface, const char* method, int slot) : self_(self) {
  line_ = std::string(iface) + "." + method + "#" + std::to_string(slot) + "(";
}

void Call::add(const char* name, const std::string& value) {
  if (!first_) line_ += ", ";
  first_ = false;
  line_ += name;
  line_ += '=';
  line_ += value;
}

HRESULT Call::refused() const {
  if (GetCurrentThreadId() != self_->thread) return RPC_E_WRONG_THREAD;
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  if (CoGetApartmentType(&type, &qualifier) == CO_E_NOTINITIALIZED) return CO_E_NOTINITIALIZED;
  if (self_->closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  return S_OK;
}

HRESULT Call::done(HRESULT result) {
  log_line(line_ + ") = " + hresult_name(result));
  return result;
}

namespace {

template <class T>
HRESULT put_value(Object* self, const wchar_t* name, T value) {
  self->properties[name] = Value(std::move(value));
  return S_OK;
}

template <class T>
HRESULT get_value(Object* self, const wchar_t* name, T* out) {
  if (out == nullptr) return E_POINTER;
  const auto found = self->properties.find(name);
  if (found == self->properties.end()) return E_NOTIMPL;
  const T* value = std::get_if<T>(&found->second);
  if (value == nullptr) return E_NOTIMPL;
  *out = *value;
  return S_OK;
}

}  // namespace

HRESULT put_property(Object* self, const wchar_t* name, int value) { return put_value(self, name, value); }
HRESULT put_property(Object* self, const wchar_t* name, UINT32 value) { return put_value(self, name, value); }
HRESULT put_property(Object* self, const wchar_t* name, INT64 value) { return put_value(self, name, value); }
HRESULT put_property(Object* self, const wchar_t* name, UINT64 value) { return put_value(self, name, value); }
HRESULT put_property(Object* self, const wchar_t* name, double value) { return put_value(self, name, value); }
HRESULT put_property(Object* self, const wchar_t* name, const wchar_t* value) {
  if (value == nullptr) return E_INVALIDARG;
  return put_value(self, name, std::wstring(value));
}
HRESULT put_property(Object* self, const wchar_t* name, HWND value) { return put_value(self, name, value); }
HRESULT put_property(Object* self, const wchar_t* name, IUnknown* value) {
  return put_value(self, name, ComRef(value));
}
HRESULT get_property(Object* self, const wchar_t* name, int* out) { return get_value(self, name, out); }
HRESULT get_property(Object* self, const wchar_t* name, UINT32* out) { return get_value(self, name, out); }
HRESULT get_property(Object* self, const wchar_t* name, INT64* out) { return get_value(self, name, out); }
HRESULT get_property(Object* self, const wchar_t* name, UINT64* out) { return get_value(self, name, out); }
HRESULT get_property(Object* self, const wchar_t* name, double* out) { return get_value(self, name, out); }
HRESULT get_property(Object* self, const wchar_t* name, HWND* out) { return get_value(self, name, out); }
HRESULT get_property(Object* self, const wchar_t* name, LPWSTR* out) {
  std::wstring value;
  const HRESULT result = get_value(self, name, &value);
  if (FAILED(result)) return result;
  // The caller frees it with CoTaskMemFree.
  auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc((value.size() + 1) * sizeof(wchar_t)));
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::memcpy(copy, value.c_str(), (value.size() + 1) * sizeof(wchar_t));
  *out = copy;
  return S_OK;
}
HRESULT get_property(Object* self, const wchar_t* name, IUnknown** out) {
  ComRef value;
  const HRESULT result = get_value(self, name, &value);
  if (FAILED(result)) return result;
  *out = value.get();
  if (*out != nullptr) (*out)->AddRef();
  return S_OK;
}

std::wstring string_property(Object* self, const wchar_t* name) {
  const auto found = self->properties.find(name);
  if (found == self->properties.end()) return {};
  const std::wstring* value = std::get_if<std::wstring>(&found->second);
  return value != nullptr ? *value : std::wstring();
}

int int_property(Object* self, const wchar_t* name, int otherwise) {
  const auto found = self->properties.find(name);
  if (found == self->properties.end()) return otherwise;
  const int* value = std::get_if<int>(&found->second);
  return value != nullptr ? *value : otherwise;
}

IUnknown* object_property(Object* self, const wchar_t* name) {
  const auto found = self->properties.find(name);
  if (found == self->properties.end()) return nullptr;
  const ComRef* value = std::get_if<ComRef>(&found->second);
  return value != nullptr ? value->get() : nullptr;
}

namespace {
std::atomic<INT64> next_token{1};
}  // namespace

HRESULT add_handler(Object* self, const char* event, IUnknown* handler, EventRegistrationToken* token) {
  if (handler == nullptr || token == nullptr) return E_POINTER;
  token->value = next_token++;
  self->handlers[event].emplace_back(token->value, ComRef(handler));
  return S_OK;
}

HRESULT remove_handler(Object* self, const char* event, EventRegistrationToken token) {
  auto& list = self->handlers[event];
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->first == token.value) {
      list.erase(it);
      return S_OK;
    }
  }
  // Removing a token that is not registered is not an error for the engine.
  return S_OK;
}

}  // namespace fake
