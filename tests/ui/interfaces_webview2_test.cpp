// The window's own WebView2 declarations against the independent table of interface facts
// (tests/data/webview2/interfaces.json): every declared interface's IID, its vtable's length and the
// slot of every declared method. The checker is also run over declarations broken on purpose, so
// that a swapped pair of slots or one wrong IID digit is shown to be caught.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ui/web_window_webview2_com.hpp"

namespace rz::ui::wv2 {
namespace {

// A method as the header declares it: its name and its zero-based position in the vtable, counted
// in pointers rather than bytes. These are plain values, so a test can alter its own copy while
// the header's structs stay as they are.
struct DeclaredSlot {
  std::string method;
  std::size_t slot;
};

// vtable_slots comes from the size of the struct and slots from the header's list of methods, so
// check() can hold each against the facts separately.
struct DeclaredInterface {
  std::string name;
  IID iid;
  std::size_t vtable_slots;  // sizeof(Vtbl) / sizeof(void*)
  std::vector<DeclaredSlot> slots;
};

// What the header declares, read off its structs: offsetof gives each method's slot.
#define RZ_TEST_SLOT(I, R, method, params) DeclaredSlot{#method, offsetof(I##Vtbl, method) / sizeof(void*)},
// RZ_WV2_..._SLOTS applies RZ_TEST_SLOT to the interface's methods. Both test macros end in a
// comma, so their expansions sit side by side inside a braced list.
#define RZ_TEST_INTERFACE(name, ...) \
  DeclaredInterface{                 \
      #name, IID_##name, sizeof(name##Vtbl) / sizeof(void*), {RZ_WV2_##name##_SLOTS(name, RZ_TEST_SLOT)}},
// Builds a new vector on every call. With 8-byte pointers, a method at byte offset 40 gets slot 40
// / 8 = 5.
std::vector<DeclaredInterface> declared() { return {RZ_WV2_INTERFACES(RZ_TEST_INTERFACE)}; }
#undef RZ_TEST_INTERFACE
#undef RZ_TEST_SLOT

// Gives lower-case hex without braces. The result is compared as text, so the facts must spell
// their IIDs the same way.
std::string iid_text(const IID& iid) {
  char text[40];
  // The text is 36 characters plus the terminator, which fits in 40. The cast makes Data1 match
  // %08lx.
  std::snprintf(text, sizeof text, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                static_cast<unsigned long>(iid.Data1), iid.Data2, iid.Data3, iid.Data4[0], iid.Data4[1],
                iid.Data4[2], iid.Data4[3], iid.Data4[4], iid.Data4[5], iid.Data4[6], iid.Data4[7]);
  return text;
}

// Every disagreement between the declarations and the facts, one line each.
std::vector<std::string> check(const nlohmann::json& facts,
                               const std::vector<DeclaredInterface>& interfaces) {
  // An empty result means agreement. Only declared interfaces are walked, so one that exists in
  // the facts alone adds no line here.
  std::vector<std::string> problems;
  const auto& table = facts.at("interfaces");
  for (const auto& declared : interfaces) {
    if (!table.contains(declared.name)) {
      problems.push_back(declared.name + ": not in the facts");
      // Nothing further can be compared, and at() below would throw for the absent key.
      continue;
    }
    const auto& fact = table.at(declared.name);
    if (iid_text(declared.iid) != fact.at("iid").get<std::string>()) {
      problems.push_back(declared.name + ": IID " + iid_text(declared.iid) + ", the facts say " +
                         fact.at("iid").get<std::string>());
    }
    const auto& slots = fact.at("slots");
    // A vtable is right only whole: as long as the interface's, with a method in every slot.
    if (declared.vtable_slots != slots.size() || declared.slots.size() != slots.size()) {
      problems.push_back(declared.name + ": " + std::to_string(declared.vtable_slots) +
                         " slots in the vtable, " + std::to_string(declared.slots.size()) +
                         " methods declared, the facts have " + std::to_string(slots.size()));
    }
    // Runs even after an IID or length mismatch, so one interface can yield several lines. Methods
    // are matched by name, not position, which is why two swapped slots give two lines, one per
    // method.
    for (const auto& slot : declared.slots) {
      const auto at = std::find_if(slots.begin(), slots.end(), [&](const nlohmann::json& s) {
        return s.at("method").get<std::string>() == slot.method;
      });
      if (at == slots.end()) {
        problems.push_back(declared.name + "::" + slot.method + ": not in the facts");
      } else if (at->at("slot").get<std::size_t>() != slot.slot) {
        problems.push_back(declared.name + "::" + slot.method + ": slot " + std::to_string(slot.slot) +
                           ", the facts say " + std::to_string(at->at("slot").get<std::size_t>()));
      }
    }
  }
  return problems;
}

nlohmann::json facts() {
  // A failed open is recorded without ending the function, and parse() then throws on the
  // unreadable stream, which ends the test.
  std::ifstream in(std::string(RZ_TEST_SOURCE_DIR) + "/tests/data/webview2/interfaces.json");
  EXPECT_TRUE(in.good());
  return nlohmann::json::parse(in);
}

// The name must be present, because the iterator is dereferenced unchecked. The reference points
// into the caller's vector, so writes through it change that copy.
DeclaredInterface& find(std::vector<DeclaredInterface>& interfaces, const std::string& name) {
  return *std::find_if(interfaces.begin(), interfaces.end(), [&](const auto& i) { return i.name == name; });
}

// Has the same precondition as find(): the method must be declared under exactly this name.
DeclaredSlot& find_slot(DeclaredInterface& declared, const std::string& method) {
  return *std::find_if(declared.slots.begin(), declared.slots.end(),
                       [&](const auto& s) { return s.method == method; });
}

TEST(WebView2Declarations, EveryInterfaceAndSlotMatchesTheFacts) {
  const auto interfaces = declared();
  const auto table = facts();
  // Everything the table lists is declared: the window's chain up to ICoreWebView2_14 has no hole.
  EXPECT_EQ(interfaces.size(), table.at("interfaces").size());
  // Comparing with an empty vector, rather than calling empty(), makes a failure print the problem
  // lines themselves.
  EXPECT_EQ(check(table, interfaces), std::vector<std::string>{});
  // Ties the test to one SDK's table, so replacing the facts with another SDK's means changing
  // this string too.
  EXPECT_EQ(table.at("sdk").get<std::string>(), "1.0.3351.48");
}

TEST(WebView2Declarations, TheCheckCatchesDeclarationsBrokenOnPurpose) {
  const auto table = facts();
  // The lambdas capture nothing, so they convert to the plain function pointer. expected holds
  // check()'s complete output, word for word and in order, so an extra line fails the case as
  // surely as a missing one.
  struct Case {
    const char* name;
    void (*mutate)(std::vector<DeclaredInterface>&);
    std::vector<std::string> expected;
  } cases[] = {
      {"two slots swapped",
       [](auto& interfaces) {
         auto& view = find(interfaces, "ICoreWebView2");
         // Only the numbers trade places. Both lengths still agree with the facts, so the slot
         // comparison alone has to notice.
         std::swap(find_slot(view, "Navigate").slot, find_slot(view, "NavigateToString").slot);
       },
       {"ICoreWebView2::Navigate: slot 6, the facts say 5",
        "ICoreWebView2::NavigateToString: slot 5, the facts say 6"}},
      {"one IID digit changed",
       [](auto& interfaces) { find(interfaces, "ICoreWebView2_14").iid.Data4[7] ^= 0x01; },
       {"ICoreWebView2_14: IID 6daa4f10-4a90-4753-8898-77c5df534164, the facts say "
        "6daa4f10-4a90-4753-8898-77c5df534165"}},
      {"the last slot left out",
       [](auto& interfaces) {
         auto& certificate = find(interfaces, "ICoreWebView2Certificate");
         // Both counts drop together from 11 to 10, so the declaration still agrees with itself
         // and only the facts expose the gap. The removed method is not named, as check() looks up
         // declared methods only.
         certificate.slots.pop_back();
         --certificate.vtable_slots;
       },
       {"ICoreWebView2Certificate: 10 slots in the vtable, 10 methods declared, the facts have 11"}},
      {"a method renamed",
       [](auto& interfaces) {
         // The slot number and the counts stay right, so the failed name lookup is the single
         // problem reported.
         find_slot(find(interfaces, "ICoreWebView2Controller"), "Close").method = "Closed";
       },
       {"ICoreWebView2Controller::Closed: not in the facts"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh set, so one case's damage cannot leak into the next.
    auto interfaces = declared();
    c.mutate(interfaces);
    EXPECT_EQ(check(table, interfaces), c.expected);
  }
}

// The enumeration values the window passes or compares, against the table's.
TEST(WebView2Declarations, EnumerationValuesMatchTheFacts) {
  // Copies the sub-object, because the document returned by facts() is a temporary.
  const auto table = facts().at("enums");
  // Entries are arrays with the name at index 0 and the value at index 1. An unknown name records
  // a failure of its own, and -1 merely gives the caller something to compare.
  auto value = [&](const char* enumeration, const char* name) {
    for (const auto& entry : table.at(enumeration)) {
      if (entry.at(0).get<std::string>() == name) return entry.at(1).get<int>();
    }
    ADD_FAILURE() << name << " is not in the facts";
    return -1;
  };
  // The table is searched by text, so each constant is written twice, as a string and as the
  // header's value. The two must name the same enumerator.
  struct Case {
    const char* enumeration;
    const char* name;
    int declared;
  } cases[] = {
      {"COREWEBVIEW2_PERMISSION_STATE", "COREWEBVIEW2_PERMISSION_STATE_DENY",
       COREWEBVIEW2_PERMISSION_STATE_DENY},
      {"COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION",
       "COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_ALWAYS_ALLOW",
       COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_ALWAYS_ALLOW},
      {"COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION", "COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_CANCEL",
       COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_CANCEL},
      {"COREWEBVIEW2_PROCESS_FAILED_KIND", "COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED",
       COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED},
      {"COREWEBVIEW2_PROCESS_FAILED_KIND", "COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED",
       COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED},
      {"COREWEBVIEW2_PROCESS_FAILED_KIND", "COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE",
       COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.declared, value(c.enumeration, c.name));
  }
}

}  // namespace
}  // namespace rz::ui::wv2
