#pragma once
// The tests' side of the fake web engine's control channel (tests/support/fake_webview2/, a
// WebView2Loader.dll of the tests' own). The test listens on a loopback port and puts it in the
// environment (kFakeWebView2ControlEnv) of the process that loads the fake; the fake connects once
// per process, at its first CreateCoreWebView2EnvironmentWithOptions, and then serves one text
// line command at a time (see tests/support/fake_webview2/README.md for the protocol). Injected
// events are raised on the thread that created the environment, through its message loop, as the
// real engine raises them; the reply comes once the product's handler has returned.
//
// Every call the product makes on the fake's objects is in the call log, one line each, with the
// interface that declares the method, its slot, its in-arguments and its result:
//   ICoreWebView2.Navigate#5(uri="http://127.0.0.1:5/") = S_OK
//   ICoreWebView2.CapturePreview#30(imageFormat=0, imageStream=ptr, handler=ptr) = E_NOTIMPL
//   ICoreWebView2Controller.put_Bounds#6(bounds={0,0,800,600}) = S_OK
//   ICoreWebView2.QueryInterface(riid=ICoreWebView2_14) = S_OK
// and so are the fake's own doings ("event ...", "http ...", "invoke ..."):
//   event NavigationStarting uri="http://127.0.0.1:5/" user=0 redirect=0 -> cancel=0
//   http GET http://127.0.0.1:5/ -> 200
//   event NavigationCompleted id=1 success=1 status=0
// Strings are written as JSON strings; pointers as "null" or "ptr".
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace rz::test {

// The environment variable naming the control port ("127.0.0.1:PORT" or "PORT"). Without it the
// fake runs with no control channel.
inline constexpr const char* kFakeWebView2ControlEnv = "RZ_FAKE_WEBVIEW2_CONTROL";

// One engine connection of the test: listens when made, serves one process's fake at a time.
class FakeWebView2Control {
 public:
  // Listens on 127.0.0.1 on a port the system picks. Aborts the test program if it cannot.
  FakeWebView2Control();
  ~FakeWebView2Control();
  FakeWebView2Control(const FakeWebView2Control&) = delete;
  FakeWebView2Control& operator=(const FakeWebView2Control&) = delete;

  // The value for kFakeWebView2ControlEnv ("127.0.0.1:PORT").
  std::string env_value() const;

  // Waits until the next process's fake engine connects (a new window process connects again);
  // false when none did in time. Later commands go to that engine.
  bool wait_for_engine(std::chrono::milliseconds timeout);

  // Sends one command line and returns the reply line ("ok ..." or "error ..."), or "" when the
  // engine is not connected or did not answer within 30 s.
  std::string command(std::string_view line);

  // The commands, true when the engine answered "ok". Each raises its event on the engine's thread.
  // A page message (WebMessageReceived) whose source is `source_uri`, as a string (postMessage of a
  // string: both TryGetWebMessageAsString and get_WebMessageAsJson answer) or as JSON.
  bool page_message_string(std::string_view source_uri, std::string_view text);
  bool page_message_json(std::string_view source_uri, std::string_view json);
  // A link of the page followed by the user: NavigationStarting with IsUserInitiated, and on.
  bool page_navigates(std::string_view uri);
  // window.open or a target=_blank link (NewWindowRequested).
  bool new_window(std::string_view uri);
  // A download the page starts (DownloadStarting), with its MIME type.
  bool download(std::string_view uri, std::string_view mime_type = "application/octet-stream");
  // A permission request of `kind` (the enumeration's name without its prefix, "CAMERA",
  // "MICROPHONE", "GEOLOCATION", "NOTIFICATIONS", "CLIPBOARD_READ", ..., or its number).
  bool permission(std::string_view kind, std::string_view uri);
  // ProcessFailed of `kind` ("BROWSER_PROCESS_EXITED", "RENDER_PROCESS_EXITED", ... or a number).
  bool process_failed(std::string_view kind);
  // The page calls window.close() (WindowCloseRequested).
  bool page_closes();
  // The JSON text that later ExecuteScript calls answer with (until set otherwise; "null" at first).
  bool set_script_result(std::string_view json);

  // The whole call log of the connected engine so far (empty when none is connected).
  std::vector<std::string> calls();
  // The log lines that contain `needle`, in order.
  std::vector<std::string> calls_containing(std::string_view needle);
  // Waits until a log line contains `needle`; false when none did in time.
  bool wait_for_call(std::string_view needle, std::chrono::milliseconds timeout);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace rz::test
