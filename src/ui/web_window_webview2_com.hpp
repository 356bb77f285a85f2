/*
 * Gives C++ code a binary view of WebView2's COM objects. The structs and enums at the top fix the
 * values that cross the boundary, the slot lists fix the order of each vtable, and one table pairs
 * each declared interface with its IID. Two passes over that table do the work: the first declares
 * the names, the second emits a vtable struct, an interface struct and an IID constant per row.
 * Token pasting ties a row to its slot list, so a new interface needs both under the same name.
 * The structs don't inherit, so a derived pointer doesn't convert implicitly to its base.
 */
#pragma once
// The WebView2 COM interfaces the Windows window calls and implements, declared here from the
// interface facts of SDK 1.0.3351.48 (each interface's IID, its base and every vtable slot in order
// with its parameter types), since no SDK header is available to this build. Only
// web_window_webview2.cpp includes this header (and the test that checks it).
//
// Each interface is a C-style struct holding a pointer to its vtable struct, and each vtable struct
// lists every slot of the interface in order, its bases' slots first, so that
// offsetof(IFooVtbl, Method) / sizeof(void*) is the method's slot number. The slots are written once,
// in the RZ_WV2_<interface>_SLOTS lists, which both the vtable structs and the slot check expand; a
// derived interface's list starts with its base's. Every method returns HRESULT (IUnknown's AddRef and
// Release: ULONG) and uses the COM calling convention.
#include <windows.h>

#include <oaidl.h>
#include <objbase.h>
#include <objidl.h>

namespace rz::ui::wv2 {

// What an add_<Event> call returns, to give back to remove_<Event>.
struct EventRegistrationToken {
  // The size is part of the call contract: an add_ method writes these 8 bytes through a pointer,
  // and the matching remove_ method takes the struct by value. For instance,
  // add_NavigationStarting (slot 7 of ICoreWebView2) fills a token that goes back through slot 8
  // of the same object. The number has no meaning to the caller and belongs to the object and
  // event that issued it. The enclosing namespace keeps this struct apart from the Windows SDK's
  // global one of the same name.
  __int64 value;
};

// A colour with alpha, as the controller's default background takes it.
struct COREWEBVIEW2_COLOR {
  // Alpha is the first byte, so an aggregate initialiser starts with it: {255, 30, 30, 30} is an
  // opaque dark grey, while {30, 30, 30, 255} is a mostly transparent blue. A zero-initialised
  // value is fully transparent black, not opaque black.
  BYTE A;
  // Red follows alpha in memory, which differs from a GDI COLORREF, where red is the lowest byte
  // and there is no alpha. A COLORREF therefore has to be taken apart with GetRValue, GetGValue
  // and GetBValue, not copied over as four bytes.
  BYTE R;
  BYTE G;
  // Four BYTE members need no padding, so the struct is 4 bytes. put_DefaultBackgroundColor (slot
  // 27 of ICoreWebView2Controller2) takes it by value, so an added or widened member would change
  // how the argument is passed. With A=0xFF, R=0x12, G=0x34, B=0x56 the bytes lie in that order
  // and read as 0x563412FF when loaded as a little-endian 32-bit number.
  BYTE B;
};

// The enumerations the interfaces take, with the SDK's values.
enum COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT {
  // The runtime receives the number and not the name, here as the first argument of CapturePreview
  // (slot 30 of ICoreWebView2). The explicit values in these enumerations are thus binary
  // contract: renumbering or reordering them would still compile and would silently ask for
  // something else.
  COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_PNG = 0,
  // JPEG is lossy and has no alpha channel, so a capture that must keep exact pixels or
  // transparency needs the PNG value.
  COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_JPEG = 1,
};
// Read by get_SameSite (slot 12 of ICoreWebView2Cookie) and written by put_SameSite (slot 13). The
// getter writes through a pointer to this enum, so its storage has to stay the size of a 32-bit
// int.
enum COREWEBVIEW2_COOKIE_SAME_SITE_KIND {
  // Zero is a real policy, the most permissive one, and not a marker for "unset": a
  // zero-initialised variable handed to put_SameSite asks for a cookie that also travels on
  // cross-site requests. Chromium accepts such a cookie only when it is Secure too, which is a
  // separate call, put_IsSecure (slot 15).
  COREWEBVIEW2_COOKIE_SAME_SITE_KIND_NONE = 0,
  // The middle setting: the cookie goes along when the user follows a link from another site to
  // this one, but not on that other site's embedded requests, such as images or frames.
  COREWEBVIEW2_COOKIE_SAME_SITE_KIND_LAX = 1,
  // The cookie is left out even on a top-level navigation that starts on another site, so a user
  // who arrives by an outside link looks signed out on the first request if the session rests on
  // this cookie.
  COREWEBVIEW2_COOKIE_SAME_SITE_KIND_STRICT = 2,
};
// Passed to put_DefaultDownloadDialogCornerAlignment (slot 94 of ICoreWebView2_9), which goes
// together with the margin setter in slot 96: this picks the corner and the margin gives the
// distance from it.
enum COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT {
  // The four values behave like two bits: 1 selects right over left and 2 selects bottom over top.
  // Top left is 0, and bottom right is 1 + 2 = 3.
  COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT_TOP_LEFT = 0,
  COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT_TOP_RIGHT = 1,
  COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT_BOTTOM_LEFT = 2,
  COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT_BOTTOM_RIGHT = 3,
};
// Comes from get_InterruptReason (slot 17 of ICoreWebView2DownloadOperation) and explains a
// download whose state is INTERRUPTED. The values run in families that a range test can pick out:
// 1 to 11 concern the local file, 12 to 16 the network, 17 to 25 the server, 26 to 28 the user,
// and 29 the process. A reason of 22, for example, falls in the server range.
enum COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON {
  // No interruption has been recorded. This alone doesn't show that the download is finished,
  // since one still in progress has no reason either; get_State (slot 16) tells the two apart.
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE = 0,
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_FAILED = 1,
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_ACCESS_DENIED = 2,
  // The disk ran out of room, which the user can mend. FILE_TOO_LARGE (5) is a different case, a
  // size the target file system can't hold, where freeing space doesn't help.
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_NO_SPACE = 3,
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_NAME_TOO_LONG = 4,
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_TOO_LARGE = 5,
  // A verdict on the content, unlike FILE_SECURITY_CHECK_FAILED (9), where the check itself did
  // not come to a proper end. A message to the user should keep the two apart.
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_MALICIOUS = 6,
  // A passing condition, such as the file being in use, so a later attempt may succeed where the
  // other file reasons call for a change first.
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_TRANSIENT_ERROR = 7,
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_BLOCKED_BY_POLICY = 8,
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_SECURITY_CHECK_FAILED = 9,
  // Belongs to resuming: the partial file on disk is shorter than the position at which the
  // download was to continue, so the remaining bytes can't simply be appended.
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_TOO_SHORT = 10,
  // Also a resume case: the partial file no longer matches the hash expected for the bytes already
  // received, so continuing would join two different contents.
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_HASH_MISMATCH = 11,
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED = 12,
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_TIMEOUT = 13,
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_DISCONNECTED = 14,
  // First value of the network family, the general case; the next three name a timeout, a lost
  // connection and an unreachable server. Code that needs just "was it the network" should test 12
  // to 16 and not this value by itself.
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_SERVER_DOWN = 15,
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_INVALID_REQUEST = 16,
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_FAILED = 17,
  // The server can't serve a byte range, so a partial download can't be continued from where it
  // stopped and has to start again from the first byte.
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_NO_RANGE = 18,
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_BAD_CONTENT = 19,
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_UNAUTHORIZED = 20,
  // Here the certificate trouble concerns the download's own request and arrives as an interrupt
  // reason, not as a value of the COREWEBVIEW2_WEB_ERROR_STATUS enumeration, which has separate
  // certificate entries numbered 1 to 5.
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_CERTIFICATE_PROBLEM = 21,
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_FORBIDDEN = 22,
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_UNEXPECTED_RESPONSE = 23,
  // The number of bytes received differs from the Content-Length header, so whatever is on disk
  // may be cut short and shouldn't be used as the complete file.
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_CONTENT_LENGTH_MISMATCH = 24,
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_CROSS_ORIGIN_REDIRECT = 25,
  // First of the three user reasons. These follow from a choice or from closing down and not from
  // a fault, so code that reports errors would normally treat 26 to 28 apart from the rest.
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED = 26,
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_SHUTDOWN = 27,
  // A paused download has the state INTERRUPTED with this reason; there is no separate paused
  // state. Code that treats each interruption as a failure would therefore report an error when
  // Pause (slot 19) is called. Resume (slot 20) continues it.
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_PAUSED = 28,
  // The process handling the download went away. The number lies beyond the user range, so a test
  // such as "reason >= 26 means the user did it" would wrongly take it in.
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_DOWNLOAD_PROCESS_CRASHED = 29,
};
// Read by get_State (slot 16 of ICoreWebView2DownloadOperation), usually from a handler registered
// with add_StateChanged (slot 7). Registering first and then reading the state once avoids missing
// a change that falls between the two calls.
enum COREWEBVIEW2_DOWNLOAD_STATE {
  COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS = 0,
  // Not necessarily the end: a paused or broken-off download sits here too. get_CanResume (slot
  // 21) says whether it can go on, and get_InterruptReason (slot 17) says why it stopped.
  COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED = 1,
  // The one state that means the whole file has arrived. The path to read it from is that of
  // get_ResultFilePath (slot 15), which the DownloadStarting handler may have changed with
  // put_ResultFilePath.
  COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED = 2,
};
// Last argument of SetVirtualHostNameToFolderMapping (slot 71 of ICoreWebView2_3). It governs
// requests from other origins to the mapped folder; pages served from the mapped host name itself
// are same-origin. The mapping stays in force until ClearVirtualHostNameToFolderMapping (slot 72)
// is called for that host name or the web view goes away.
enum COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND {
  // Zero is the strictest choice, so a zero-initialised value shuts other origins out and doesn't
  // open the folder to them.
  COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_DENY = 0,
  COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_ALLOW = 1,
  // The numbers are not a scale of permissiveness: 2 lies between 0 and 1 in effect. Another
  // origin can still load a mapped file through elements such as an image or a script tag, but a
  // request that needs CORS, such as fetch, fails. A comparison like "kind >= ALLOW" would treat
  // this as full access.
  COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_DENY_CORS = 2,
};
// Argument of MoveFocus (slot 12 of ICoreWebView2Controller), called when the host window wants
// the keyboard focus to enter the web content. The reason decides where in the page the focus
// lands.
enum COREWEBVIEW2_MOVE_FOCUS_REASON {
  // For focus that isn't the result of tabbing, such as the window being activated: the page gets
  // the focus back without being told to start at its first or last element.
  COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC = 0,
  // NEXT stands for arriving by Tab, so the focus goes to the first focusable element; PREVIOUS
  // stands for Shift+Tab and goes to the last. Swapping them would make the tab order jump across
  // the page.
  COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT = 1,
  COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS = 2,
};
// Read with get_PermissionKind (slot 4 of ICoreWebView2PermissionRequestedEventArgs), before the
// handler answers through put_State (slot 7). C++ doesn't keep a variable of this type within the
// named values, so a switch over it needs a default branch for numbers past 12.
enum COREWEBVIEW2_PERMISSION_KIND {
  // The kind could not be named. A handler that decides by a list of wanted kinds handles this
  // along with the other kinds not on its list, without a special case.
  COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION = 0,
  COREWEBVIEW2_PERMISSION_KIND_MICROPHONE = 1,
  COREWEBVIEW2_PERMISSION_KIND_CAMERA = 2,
  COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION = 3,
  COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS = 4,
  COREWEBVIEW2_PERMISSION_KIND_OTHER_SENSORS = 5,
  // Covers reading the clipboard. A page that only writes text to it after a user gesture normally
  // raises no request of this kind, so denying this one doesn't by itself disable a "copy" button.
  COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ = 6,
  // Asked when a page starts further downloads without a new user gesture. It is separate from the
  // DownloadStarting event, which is where a single download is cancelled or redirected.
  COREWEBVIEW2_PERMISSION_KIND_MULTIPLE_AUTOMATIC_DOWNLOADS = 7,
  COREWEBVIEW2_PERMISSION_KIND_FILE_READ_WRITE = 8,
  // Autoplay is a question of media playing without a gesture, and denying it doesn't stop
  // playback that the user starts.
  COREWEBVIEW2_PERMISSION_KIND_AUTOPLAY = 9,
  COREWEBVIEW2_PERMISSION_KIND_LOCAL_FONTS = 10,
  COREWEBVIEW2_PERMISSION_KIND_MIDI_SYSTEM_EXCLUSIVE_MESSAGES = 11,
  COREWEBVIEW2_PERMISSION_KIND_WINDOW_MANAGEMENT = 12,
};
// Answer to a permission request, given through put_State (slot 7 of the event args). An answer
// that needs waiting, such as a dialog of the host's own, has to take a deferral with GetDeferral
// (slot 8) and complete it afterwards, because otherwise the state is taken as it stands when the
// handler returns.
enum COREWEBVIEW2_PERMISSION_STATE {
  // Zero means "no decision" and not "no": the runtime goes on to its own handling, which may show
  // a prompt. A handler that wants to refuse must write DENY (2); leaving the state alone or
  // passing FALSE, which is 0, would leave the question to the runtime.
  COREWEBVIEW2_PERMISSION_STATE_DEFAULT = 0,
  COREWEBVIEW2_PERMISSION_STATE_ALLOW = 1,
  COREWEBVIEW2_PERMISSION_STATE_DENY = 2,
};
// Read by get_ProcessFailedKind (slot 3 of ICoreWebView2ProcessFailedEventArgs). The kind decides
// the recovery, since the event covers everything from the loss of the whole engine to a helper
// that the runtime replaces by itself.
enum COREWEBVIEW2_PROCESS_FAILED_KIND {
  // The gravest case carries the number 0, so zero must not be read as "no failure". Without its
  // browser process the web view and its controller can't be used again; recovery means creating a
  // new environment and controller, not a call to Reload.
  COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED = 0,
  // The process of the main frame is gone while the web view object still works, so Reload (slot
  // 31 of ICoreWebView2) can bring the page back. Script state held in the page is lost.
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED = 1,
  // The process still exists but doesn't react, so nothing has been lost yet and it may recover.
  // The event can come again while the hang lasts, so a handler that reloads or asks the user
  // should expect repeats.
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE = 2,
  // Concerns a frame within the page and not the main frame, which keeps running. Reloading the
  // whole page would throw away state that the failure didn't touch.
  COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED = 3,
  // From here to 8 the exits concern helper processes, among them the GPU process. The runtime
  // normally starts these again when needed, so the host can log them and leave the page alone.
  COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED = 4,
  COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED = 5,
  COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED = 6,
  COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_PLUGIN_PROCESS_EXITED = 7,
  COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_BROKER_PROCESS_EXITED = 8,
  COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED = 9,
};
// Written with put_Action (slot 7 of ICoreWebView2ServerCertificateErrorDetectedEventArgs), after
// looking at the error in slot 3 and the certificate in slot 5. The event needs ICoreWebView2_14,
// so a runtime that doesn't offer that interface from QueryInterface can't be given an answer this
// way.
enum COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION {
  // Zero means accept the certificate, unlike the permission enumeration, where zero leaves the
  // choice open. An uninitialised or zero-initialised variable must therefore not reach
  // put_Action. The answer is also remembered for the host and certificate during the session;
  // ClearServerCertificateErrorActions (slot 108 of ICoreWebView2_14) drops what has been
  // remembered.
  COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_ALWAYS_ALLOW = 0,
  // Ends the request without offering the user a way on, whereas DEFAULT (2) leaves it to the
  // runtime, which shows its certificate warning page for a top-level document.
  COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_CANCEL = 1,
  COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_DEFAULT = 2,
};
// Two getters deliver this type: get_WebErrorStatus for a finished navigation (slot 4 of its event
// args) and get_ErrorStatus for a certificate error (slot 3 of its event args). Both write through
// a pointer, so one translation from status to text can serve the two.
enum COREWEBVIEW2_WEB_ERROR_STATUS {
  // There is no value for success, and 0 merely says that the error isn't known. Whether a
  // navigation worked has to come from get_IsSuccess (slot 3 of
  // ICoreWebView2NavigationCompletedEventArgs), read before this status.
  COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN = 0,
  // Values 1 to 5 are the certificate errors, with one exception to watch for: 3 is about the
  // client's certificate and not the server's. A test for "bad server certificate" is therefore 1,
  // 2, 4 or 5 and not the whole range.
  COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT = 1,
  COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED = 2,
  COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS = 3,
  COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED = 4,
  COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID = 5,
  // The timeout, server-unreachable (6), cannot-connect (12) and name-not-resolved (13) cases
  // commonly come from being offline, so a retry later is reasonable for them, unlike for the
  // certificate values.
  COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE = 6,
  COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT = 7,
  COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE = 8,
  COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED = 9,
  COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET = 10,
  COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED = 11,
  COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT = 12,
  COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED = 13,
  // Reported when a navigation was stopped on purpose, for instance by put_Cancel(TRUE) in a
  // NavigationStarting handler. Since get_IsSuccess is FALSE here as well, a handler that shows an
  // error page for each failure would also show it for links the host itself turned away.
  COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED = 14,
  COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED = 15,
  COREWEBVIEW2_WEB_ERROR_STATUS_UNEXPECTED_ERROR = 16,
  // Corresponds to HTTP 401, where the site wants credentials; the next value corresponds to 407,
  // where a proxy on the way does. The two need different credentials, so they shouldn't share one
  // sign-in prompt.
  COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED = 17,
  COREWEBVIEW2_WEB_ERROR_STATUS_VALID_PROXY_AUTHENTICATION_REQUIRED = 18,
};
// Used in AddWebResourceRequestedFilter (slot 57 of ICoreWebView2) together with a URI pattern.
// RemoveWebResourceRequestedFilter (slot 58) takes the same two arguments, so the pair that was
// added has to be kept or repeated exactly in order to undo the filter.
enum COREWEBVIEW2_WEB_RESOURCE_CONTEXT {
  // A wildcard for filters, matching each of the other kinds. It is 0, so a value left at zero
  // selects every kind of request and not none.
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL = 0,
  // These are plain numbers and not flags: DOCUMENT | STYLESHEET is 1 | 2 = 3, which is IMAGE.
  // Watching two kinds takes two filter calls, one per kind, or a single filter with ALL.
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT = 1,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET = 2,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE = 3,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MEDIA = 4,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT = 5,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT = 6,
  // A page can fetch data through XMLHttpRequest (7) or through fetch (8), and the two are told
  // apart here. A filter for just one of them misses requests that a script library sends by the
  // other.
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_XML_HTTP_REQUEST = 7,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH = 8,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_TEXT_TRACK = 9,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_EVENT_SOURCE = 10,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_WEBSOCKET = 11,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MANIFEST = 12,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SIGNED_EXCHANGE = 13,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_PING = 14,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_CSP_VIOLATION_REPORT = 15,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER = 16,
};

// Interfaces that appear in the slots below but that the window never calls: only their pointers
// are passed, so they stay incomplete.
struct ICoreWebView2AcceleratorKeyPressedEventHandler;
// Stands in slot 97 of ICoreWebView2_10. To implement an interface from this group, give it a slot
// list and a row in the interface table with its IID; the second pass over the table then
// completes the type. The declaration here may stay, because C++ allows a struct to be declared
// again. Only pointers to these types occur in the slot signatures, which is why an incomplete
// type is enough for the vtables to have the right layout.
struct ICoreWebView2BasicAuthenticationRequestedEventHandler;
// The first event of a download operation (slot 3). The byte count isn't part of the subscription
// signature; get_BytesReceived (slot 13) supplies it, with get_TotalBytesToReceive (slot 12) for a
// percentage.
struct ICoreWebView2BytesReceivedChangedEventHandler;
// Shared by two methods: CallDevToolsProtocolMethod in slot 36 of ICoreWebView2 and the variant
// for a session in slot 99 of ICoreWebView2_11. A later definition has to suit both.
struct ICoreWebView2CallDevToolsProtocolMethodCompletedHandler;
// Last parameter of CapturePreview. The call is asynchronous, so the stream passed with it isn't
// complete when the method returns; the caller has to wait for this callback before reading the
// image.
struct ICoreWebView2CapturePreviewCompletedHandler;
// Reports the end of slot 108, the last slot of ICoreWebView2_14 and thus of the longest vtable
// declared here, which has 109 entries counting from 0.
struct ICoreWebView2ClearServerCertificateErrorActionsCompletedHandler;
struct ICoreWebView2ClientCertificateRequestedEventHandler;
// Subscribed in slot 52 of ICoreWebView2. The current value is read separately through
// get_ContainsFullScreenElement (slot 54), so a host that resizes its window asks for it at that
// moment and needs no toggle of its own.
struct ICoreWebView2ContainsFullScreenElementChangedEventHandler;
struct ICoreWebView2ContentLoadingEventHandler;
// Subscribed in slot 100 of ICoreWebView2_11. It is for replacing or changing the menu; turning
// the default menu off needs no event, as put_AreDefaultContextMenusEnabled on the settings does
// that.
struct ICoreWebView2ContextMenuRequestedEventHandler;
struct ICoreWebView2DOMContentLoadedEventHandler;
// Not a callback but an object the runtime returns: GetDevToolsProtocolEventReceiver (slot 42)
// hands out one per event name. By COM rules the caller owns a reference to it, and Release can't
// be called through an incomplete type, so using slot 42 means defining this interface first.
struct ICoreWebView2DevToolsProtocolEventReceiver;
// Slot 46 subscribes; the new title is then read with get_DocumentTitle (slot 48), which returns a
// string that the caller frees with CoTaskMemFree.
struct ICoreWebView2DocumentTitleChangedEventHandler;
struct ICoreWebView2EstimatedEndTimeChangedEventHandler;
// One handler type serves two events of the controller, GotFocus (slot 15) and LostFocus (slot
// 17). The type doesn't reveal which one fired, so a host that wants both registers two handler
// objects or gives each a mark of its own.
struct ICoreWebView2FocusChangedEventHandler;
struct ICoreWebView2FrameCreatedEventHandler;
// Slot 13 subscribes. It pairs with get_CanGoBack (slot 38) and get_CanGoForward (slot 39), whose
// answers can change when this event fires.
struct ICoreWebView2HistoryChangedEventHandler;
// Returned by GetHeaders (slot 4) and GetIterator (slot 8) of the request headers. Reading one
// header by name needs neither, since GetHeader (slot 3) returns the value as a string.
struct ICoreWebView2HttpHeadersCollectionIterator;
struct ICoreWebView2IsDefaultDownloadDialogOpenChangedEventHandler;
struct ICoreWebView2IsDocumentPlayingAudioChangedEventHandler;
struct ICoreWebView2IsMutedChangedEventHandler;
// Slot 13 of the controller: the page has tabbed past its last or first element and asks the host
// to move the focus on. It is the counterpart of MoveFocus (slot 12), which brings the focus in.
struct ICoreWebView2MoveFocusRequestedEventHandler;
// Slot 6 of the environment, not of a web view. A running environment keeps the browser version it
// started with, so a newer one takes effect only after the host has let go of the old environment
// and created another.
struct ICoreWebView2NewBrowserVersionAvailableEventHandler;
// An input to PrintToPdf (slot 80 of ICoreWebView2_7), which accepts null for the default print
// settings. Passing null is the way to print without defining this interface.
struct ICoreWebView2PrintSettings;
struct ICoreWebView2PrintToPdfCompletedHandler;
// Slot 105, the single method that ICoreWebView2_13 adds. As an out-parameter it hands the caller
// a reference that must be released, so the type has to be completed before the slot is used.
struct ICoreWebView2Profile;
// Slot 21 of ICoreWebView2. The event takes the place of the built-in alert, confirm and prompt
// boxes, so it goes with put_AreDefaultScriptDialogsEnabled(FALSE) on the settings; with the
// default dialogs on, the runtime shows its own.
struct ICoreWebView2ScriptDialogOpeningEventHandler;
struct ICoreWebView2SourceChangedEventHandler;
// Despite its general name it belongs to a download operation (slot 7), not to the web view. The
// new state comes from get_State (slot 16) on the same operation.
struct ICoreWebView2StateChangedEventHandler;
struct ICoreWebView2StatusBarTextChangedEventHandler;
// Appears in slot 10 of ICoreWebView2Certificate, the issuer chain. The certificate itself is
// available as one string from ToPemEncoding (slot 9), which doesn't need this type.
struct ICoreWebView2StringCollection;
struct ICoreWebView2TrySuspendCompletedHandler;
// Slot 55 of ICoreWebView2. Subscribing isn't enough: the event fires for requests that match a
// filter added through slot 57, and without a filter the handler stays silent.
struct ICoreWebView2WebResourceRequestedEventHandler;
// Made by the environment in slot 4 from a stream, a status code, a reason phrase and headers. It
// is the answer that a WebResourceRequested handler gives in place of a network reply.
struct ICoreWebView2WebResourceResponse;
struct ICoreWebView2WebResourceResponseReceivedEventHandler;
// Slot 10 of the new-window event args, the last one there. It describes the size and position a
// script asked for; a handler that sends the link elsewhere can leave it unread and needs just
// get_Uri and put_Handled.
struct ICoreWebView2WindowFeatures;
// Slot 9 of the controller. The zoom factor can change through the host's put_ZoomFactor (slot 8)
// or through the user's own zooming, which put_IsZoomControlEnabled on the settings can turn off.
struct ICoreWebView2ZoomFactorChangedEventHandler;

// The slots of every interface, in order: M(interface, return type, method, (parameters)).
// clang-format off
#define RZ_WV2_IUNKNOWN_SLOTS(I, M) \
  M(I, HRESULT, QueryInterface, (I* This, REFIID riid, void** ppvObject)) \
  M(I, ULONG, AddRef, (I* This)) \
  M(I, ULONG, Release, (I* This))

// ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler: IID 4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d, from IUnknown.
#define RZ_WV2_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler_SLOTS(I, M) \
  RZ_WV2_IUNKNOWN_SLOTS(I, M) \
  M(I, HRESULT, Invoke, (I* This, HRESULT errorCode, ICoreWebView2Environment* result))

// ICoreWebView2Environment: IID b96d755e-0319-4e92-a296-23436f46a1fc, from IUnknown.
#define RZ_WV2_ICoreWebView2Environment_SLOTS(I, M) \
  RZ_WV2_IUNKNOWN_SLOTS(I, M) \
  M(I, HRESULT, CreateCoreWebView2Controller, (I* This, HWND parentWindow, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler)) \
  M(I, HRESULT, CreateWebResourceResponse, (I* This, IStream* content, int statusCode, LPCWSTR reasonPhrase, LPCWSTR headers, ICoreWebView2WebResourceResponse** response)) \
  M(I, HRESULT, get_BrowserVersionString, (I* This, LPWSTR* versionInfo)) \
  M(I, HRESULT, add_NewBrowserVersionAvailable, (I* This, ICoreWebView2NewBrowserVersionAvailableEventHandler* eventHandler, EventRegistrationToken* token)) \
  M(I, HRESULT, remove_NewBrowserVersionAvailable, (I* This, EventRegistrationToken token))

// ICoreWebView2Environment2: IID 41f3632b-5ef4-404f-ad82-2d606c5a9a21, from ICoreWebView2Environment.
#define RZ_WV2_ICoreWebView2Environment2_SLOTS(I, M) \
  RZ_WV2_ICoreWebView2Environment_SLOTS(I, M) \
  M(I, HRESULT, CreateWebResourceRequest, (I* This, LPCWSTR uri, LPCWSTR Method, IStream* postData, LPCWSTR Headers, ICoreWebView2WebResourceRequest** value))

// ICoreWebView2CreateCoreWebView2ControllerCompletedHandler: IID 6c4819f3-c9b7-4260-8127-c9f5bde7f68c, from IUnknown.
#define RZ_WV2_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler_SLOTS(I, M) \
  RZ_WV2_IUNKNOWN_SLOTS(I, M) \
  M(I, HRESULT, Invoke, (I* This, HRESULT errorCode, ICoreWebView2Controller* result))

// ICoreWebView2Controller: IID 4d00c0d1-9434-4eb6-8078-8697a560334f, from IUnknown.
#define RZ_WV2_ICoreWebView2Controller_SLOTS(I, M) \
  RZ_WV2_IUNKNOWN_SLOTS(I, M) \
  M(I, HRESULT, get_IsVisible, (I* This, BOOL* isVisible)) \
  M(I, HRESULT, put_IsVisible, (I* This, BOOL isVisible)) \
  M(I, HRESULT, get_Bounds, (I* This, RECT* bounds)) \
  M(I, HRESULT, put_Bounds, (I* This, RECT bounds)) \
  M(I, HRESULT, get_ZoomFactor, (I* This, double* zoomFactor)) \
  M(I, HRESULT, put_ZoomFactor, (I* This, double zoomFactor)) \
  M(I, HRESULT, add_ZoomFactorChanged, (I* This, ICoreWebView2ZoomFactorChangedEventHandler* eventHandler, EventRegistrationToken* token)) \
  M(I, HRESULT, remove_ZoomFactorChanged, (I* This, EventRegistrationToken token)) \
  M(I, HRESULT, SetBoundsAndZoomFactor, (I* This, RECT bounds, double zoomFactor)) \
  M(I, HRESULT, MoveFocus, (I* This, COREWEBVIEW2_MOVE_FOCUS_REASON reason)) \
  M(I, HRESULT, add_MoveFocusRequested, (I* This, ICoreWebView2MoveFocusRequestedEventHandler* eventHandler, EventRegistrationToken* token)) \
  M(I, HRESULT, remove_MoveFocusRequested, (I* This, EventRegistrationToken token)) \
  M(I, HRESULT, add_GotFocus, (I* This, ICoreWebView2FocusChangedEventHandler* eventHandler, EventRegistrationToken* token)) \
  M(I, HRESULT, remove_GotFocus, (I* This, EventRegistrationToken token)) \
  M(I, HRESULT, add_LostFocus, (I* This, ICoreWebView2FocusChangedEventHandler* eventHandler, EventRegistrationToken* token)) \
  M(I, HRESULT, remove_LostFocus, (I* This, EventRegistrationToken token)) \
  M(I, HRESULT, add_AcceleratorKeyPressed, (I* This, ICoreWebView2AcceleratorKeyPressedEventHandler* eventHandler, EventRegistrationToken* token)) \
  M(I, HRESULT, remove_AcceleratorKeyPressed, (I* This, EventRegistrationToken token)) \
  M(I, HRESULT, get_ParentWindow, (I* This, HWND* parentWindow)) \
  M(I, HRESULT, put_ParentWindow, (I* This, HWND parentWindow)) \
  M(I, HRESULT, NotifyParentWindowPositionChanged, (I* This)) \
  M(I, HRESULT, Close, (I* This)) \
  M(I, HRESULT, get_CoreWebView2, (I* This, ICoreWebView2** coreWebView2))

// ICoreWebView2: IID 76eceacb-0462-4d94-ac83-423a6793775e, from IUnknown.
#define RZ_WV2_ICoreWebView2_SLOTS(I, M) \
  RZ_WV2_IUNKNOWN_SLOTS(I, M) \
  M(I, HRESULT, get_Settings, (I* This, ICoreWebView2Settings** settings)) \
  M(I, HRESULT, get_Source, (I* This, LPWSTR* uri)) \
  M(I, HRESULT, Navigate, (I* This, LPCWSTR uri)) \
  M(I, HRESULT, NavigateToString, (I* This, LPCWSTR htmlContent)) \
  M(I, HRESULT, add_NavigationStarting, (I* This, ICoreWebView2NavigationStartingEventHandler* eventHandler, EventRegistrationToken* token)) \
  M(I, HRESULT, remove_NavigationStarting, (I* This, EventRegistrationToken token)) \
  M(I, HRESULT, add_ContentLoading, (I* This, ICoreWebView2ContentLoadingEventHandler* eventHandler, EventRegistrationToken* token)) \
  M(I, HRESULT, remove_ContentLoading, (I* This, EventRegistrationToken token)) \
  M(I, HRESULT, add_SourceChanged, (I* This, ICoreWebView2SourceChangedEventHandler* eventHandler, EventRegistrationToken* token)) \
  M(I, HRESULT, remove_SourceChanged, (I* This, EventRegistrationToken token)) \
  M(I, HRESULT, add_HistoryChanged, (I* This, ICoreWebView2HistoryChangedEventHandler* eventHandler, EventRegistrationToken* token)) \
  M(I, HRESULT, remove_HistoryChanged, (I* This, EventRegistrationToken token)) \
  M(I, HRESULT, add_NavigationCompleted, (I* This, ICoreWebView2NavigationCompletedEventHandler* eventHandler, EventRegistrationToken* token)) \
  M(I, HRESULT, remove_NavigationCompleted, (I* This, EventRegistrationToken token)) \
  M(I, HRESULT, add_FrameNavigationStarting, (I* This, ICoreWebView2NavigationStartingEventHandler* eventHandler, EventRegistrationToken* token)) \
  M(I, HRESULT, remove_FrameNavigationStarting, (I* This, EventRegistrationToken token)) \
  M(I, HRESULT, add_FrameNavigationCompleted, (I* This, ICoreWebView2NavigationCompletedEventHandler* eventHandler, EventRegistrationToken* token)) \
  M(I, HRESULT, remove_FrameNavigationCompleted, (I* This, EventRegistrationToken token)) \
  M(I, HRESULT, add_ScriptDialogOpening, (I* This, ICoreWebView2ScriptDialogOpeningEventHandler* eventHandler, EventRegistrationToken* token)) \
  M(I, HRESULT, remove_ScriptDialogOpening, (I* This, EventRegistrationToken token)) \
  M(I, HRESULT, add_PermissionRequested, (I* This, ICoreWebView2PermissionRequestedEventHandler* eventHandler, EventRegistrationToken* token)) \
  M(I, HRESULT, remove_PermissionRequested, (I* This, EventRegistrationToken token)) \
  M(I, HRESULT, add_ProcessFailed, (I* This, ICoreWebView2ProcessFailedEventHandler* eventHandler, EventRegistrationToken* token)) \
  M(I, HRESULT, remove_ProcessFailed, (I* This, EventRegistrationToken token)) \
  M(I, HRESULT, AddScriptToExecuteOnDocumentCreated, (I* This, LPCWSTR javaScript, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler)) \
  M(I, HRESULT, RemoveScriptToExecuteOnDocumentCreated, (I* This, LPCWSTR id)) \
  M(I, HRESULT, ExecuteScript, (I* This, LPCWSTR javaScript, ICoreWebView2ExecuteScriptCompletedHandler* handler)) \
  M(I, HRESULT, CapturePreview, (I* This, COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT imageFormat, IStream* imageStream, ICoreWebView2CapturePreviewCompletedHandler* handler)) \
  M(I, HRESULT, Reload, (I* This)) \
  M(I, HRESULT, PostWebMessageAsJson, (I* This, LPCWSTR webMessageAsJson)) \
  M(I, HRESULT, PostWebMessageAsString, (I* This, LPCWSTR webMessageAsString)) \
  M(I, HRESULT, add_WebMessageReceived, (I* This, ICoreWebView2WebMessageReceivedEventHandler* handler, EventRegistrationToken* token)) \
  M(I, HRESULT, remove_WebMessageReceived, (I* This, EventRegistrationToken token)) \
  M(I, HRESULT, CallDevToolsProtocolMethod, (I* This, LPCWSTR methodName, LPCWSTR parametersAsJson, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* handler)) \
  M(I, HRESULT, get_BrowserProcessId, (I* This, UINT32* value)) \
  M(I, HRESULT, get_CanGoBack, (I* This, BOOL* canGoBack)) \
  M(I, HRESULT, get_CanGoForward, (I* This, BOOL* canGoForward)) \
  M(I, HRESULT, GoBack, (I* This)) \
  M(I, HRESULT, GoForward, (I* This)) \
  M(I, HRESULT, GetDevToolsProtocolEventReceiver, (I* This, LPCWSTR eventName, ICoreWebView2DevToolsProtocolEventReceiver** receiver)) \
  M(I, HRESULT, Stop, (I* This)) \
  M(I, HRESULT, add_NewWindowRequested, (I* This, ICoreWebView2NewWindowRequestedEventHandler* eventHandler, EventRegistrationToken* token)) \
  M(I, HRESULT, remove_NewWindowRequested, (I* This, EventRegistrationToken token)) \
  M(I, HRESULT, add_DocumentTitleChanged, (I* This, ICoreWebView2DocumentTitleChangedEventHandler* eventHandler, EventRegistrationToken* token)) \
  M(I, HRESULT, remove_DocumentTitleChanged, (I* This, EventRegistrationToken token)) \
  M(I, HRESULT, get_DocumentTitle, (I* This, LPWSTR* title)) \
  M(I, HRESULT, AddHostObjectToScript, (I* This, LPCWSTR name, VARIANT* object)) \
  M(I, HRESULT, RemoveHostObjectFromScript, (I* This, LPCWSTR name)) \
  M(I, HRESULT, OpenDevToolsWindow, (I* This)) \
  M(I, HRESULT, add_ContainsFullScreenElementChanged, (I* This, ICoreWebView2ContainsFullScreenElementChangedEventHandler* eventHandler, EventRegistrationToken* token)) \
  M(I, HRESULT, remove_ContainsFullScreenElementChanged, (I* This, EventRegistrationToken token)) \
  M(I, HRESULT, get_ContainsFullScreenElement, (I* This, BOOL* containsFullScreenElement)) \
  M(I, HRESULT, add_WebResourceRequested, (I* This, ICoreWebView2WebResourceRequestedEventHandler* eventHandler, EventRegistrationToken* token)) \
  M(I, HRESULT, remove_WebResourceRequested, (I* This, EventRegistrationToken token)) \
  M(I, HRESULT, AddWebResourceRequestedFilter, (I* This, LPCWSTR const uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT const resourceContext)) \
  M(I, HRESULT, RemoveWebResourceRequestedFilter, (I* This, LPCWSTR const uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT const resourceContext)) \
  M(I, HRESULT, add_WindowCloseRequested, (I* This, ICoreWebView2WindowCloseRequestedEventHandler* eventHandler, EventRegistrationToken* token)) \
  M(I, HRESULT, remove_WindowCloseRequested, (I* This, EventRegistrationToken token))

// ICoreWebView2_2: IID 9e8f0cf8-e670-4b5e-b2bc-73e061e3184c, from ICoreWebView2.
#define RZ_WV2_ICoreWebView2_2_SLOTS(I, M) \
  RZ_WV2_ICoreWebView2_SLOTS(I, M) \
  M(I, HRESULT, add_WebResourceResponseReceived, (I* This, ICoreWebView2WebResourceResponseReceivedEventHandler* eventHandler, EventRegistrationToken* token)) \
  M(I, HRESULT, remove_WebResourceResponseReceived, (I* This, EventRegistrationToken token)) \
  M(I, HRESULT, NavigateWithWebResourceRequest, (I* This, ICoreWebView2WebResourceRequest* request)) \
  M(I, HRESULT, add_DOMContentLoaded, (I* This, ICoreWebView2DOMContentLoadedEventHandler* eventHandler, EventRegistrationToken* token)) \
  M(I, HRESULT, remove_DOMContentLoaded, (I* This, EventRegistrationToken token)) \
  M(I, HRESULT, get_CookieManager, (I* This, ICoreWebView2CookieManager** cookieManager)) \
  M(I, HRESULT, get_Environment, (I* This, ICoreWebView2Environment** environment))

// ICoreWebView2_3: IID a0d6df20-3b92-416d-aa0c-437a9c727857, from ICoreWebView2_2.
#define RZ_WV2_ICoreWebView2_3_SLOTS(I, M) \
  RZ_WV2_ICoreWebView2_2_SLOTS(I, M) \
  M(I, HRESULT, TrySuspend, (I* This, ICoreWebView2TrySuspendCompletedHandler* handler)) \
  M(I, HRESULT, Resume, (I* This)) \
  M(I, HRESULT, get_IsSuspended, (I* This, BOOL* isSuspended)) \
  M(I, HRESULT, SetVirtualHostNameToFolderMapping, (I* This, LPCWSTR hostName, LPCWSTR folderPath, COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND accessKind)) \
  M(I, HRESULT, ClearVirtualHostNameToFolderMapping, (I* This, LPCWSTR hostName))

// ICoreWebView2_4: IID 20d02d59-6df2-42dc-bd06-f98a694b1302, from ICoreWebView2_3.
#define RZ_WV2_ICoreWebView2_4_SLOTS(I, M) \
  RZ_WV2_ICoreWebView2_3_SLOTS(I, M) \
  M(I, HRESULT, add_FrameCreated, (I* This, ICoreWebView2FrameCreatedEventHandler* eventHandler, EventRegistrationToken* token)) \
  M(I, HRESULT, remove_FrameCreated, (I* This, EventRegistrationToken token)) \
  M(I, HRESULT, add_DownloadStarting, (I* This, ICoreWebView2DownloadStartingEventHandler* eventHandler, EventRegistrationToken* token)) \
  M(I, HRESULT, remove_DownloadStarting, (I* This, EventRegistrationToken token))

// ICoreWebView2Settings: IID e562e4f0-d7fa-43ac-8d71-c05150499f00, from IUnknown.
#define RZ_WV2_ICoreWebView2Settings_SLOTS(I, M) \
  RZ_WV2_IUNKNOWN_SLOTS(I, M) \
  M(I, HRESULT, get_IsScriptEnabled, (I* This, BOOL* isScriptEnabled)) \
  M(I, HRESULT, put_IsScriptEnabled, (I* This, BOOL isScriptEnabled)) \
  M(I, HRESULT, get_IsWebMessageEnabled, (I* This, BOOL* isWebMessageEnabled)) \
  M(I, HRESULT, put_IsWebMessageEnabled, (I* This, BOOL isWebMessageEnabled)) \
  M(I, HRESULT, get_AreDefaultScriptDialogsEnabled, (I* This, BOOL* areDefaultScriptDialogsEnabled)) \
  M(I, HRESULT, put_AreDefaultScriptDialogsEnabled, (I* This, BOOL areDefaultScriptDialogsEnabled)) \
  M(I, HRESULT, get_IsStatusBarEnabled, (I* This, BOOL* isStatusBarEnabled)) \
  M(I, HRESULT, put_IsStatusBarEnabled, (I* This, BOOL isStatusBarEnabled)) \
  M(I, HRESULT, get_AreDevToolsEnabled, (I* This, BOOL* areDevToolsEnabled)) \
  M(I, HRESULT, put_AreDevToolsEnabled, (I* This, BOOL areDevToolsEnabled)) \
  M(I, HRESULT, get_AreDefaultContextMenusEnabled, (I* This, BOOL* enabled)) \
  M(I, HRESULT, put_AreDefaultContextMenusEnabled, (I* This, BOOL enabled)) \
  M(I, HRESULT, get_AreHostObjectsAllowed, (I* This, BOOL* allowed)) \
  M(I, HRESULT, put_AreHostObjectsAllowed, (I* This, BOOL allowed)) \
  M(I, HRESULT, get_IsZoomControlEnabled, (I* This, BOOL* enabled)) \
  M(I, HRESULT, put_IsZoomControlEnabled, (I* This, BOOL enabled)) \
  M(I, HRESULT, get_IsBuiltInErrorPageEnabled, (I* This, BOOL* enabled)) \
  M(I, HRESULT, put_IsBuiltInErrorPageEnabled, (I* This, BOOL enabled))

// ICoreWebView2WebResourceRequest: IID 97055cd4-512c-4264-8b5f-e3f446cea6a5, from IUnknown.
#define RZ_WV2_ICoreWebView2WebResourceRequest_SLOTS(I, M) \
  RZ_WV2_IUNKNOWN_SLOTS(I, M) \
  M(I, HRESULT, get_Uri, (I* This, LPWSTR* uri)) \
  M(I, HRESULT, put_Uri, (I* This, LPCWSTR uri)) \
  M(I, HRESULT, get_Method, (I* This, LPWSTR* method)) \
  M(I, HRESULT, put_Method, (I* This, LPCWSTR method)) \
  M(I, HRESULT, get_Content, (I* This, IStream** content)) \
  M(I, HRESULT, put_Content, (I* This, IStream* content)) \
  M(I, HRESULT, get_Headers, (I* This, ICoreWebView2HttpRequestHeaders** headers))

// ICoreWebView2HttpRequestHeaders: IID e86cac0e-5523-465c-b536-8fb9fc8c8c60, from IUnknown.
#define RZ_WV2_ICoreWebView2HttpRequestHeaders_SLOTS(I, M) \
  RZ_WV2_IUNKNOWN_SLOTS(I, M) \
  M(I, HRESULT, GetHeader, (I* This, LPCWSTR name, LPWSTR* value)) \
  M(I, HRESULT, GetHeaders, (I* This, LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** value)) \
  M(I, HRESULT, Contains, (I* This, LPCWSTR name, BOOL* value)) \
  M(I, HRESULT, SetHeader, (I* This, LPCWSTR name, LPCWSTR value)) \
  M(I, HRESULT, RemoveHeader, (I* This, LPCWSTR name)) \
  M(I, HRESULT, GetIterator, (I* This, ICoreWebView2HttpHeadersCollectionIterator** value))

// ICoreWebView2NavigationStartingEventHandler: IID 9adbe429-f36d-432b-9ddc-f8881fbd76e3, from IUnknown.
#define RZ_WV2_ICoreWebView2NavigationStartingEventHandler_SLOTS(I, M) \
  RZ_WV2_IUNKNOWN_SLOTS(I, M) \
  M(I, HRESULT, Invoke, (I* This, ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args))

// ICoreWebView2NavigationStartingEventArgs: IID 5b495469-e119-438a-9b18-7604f25f2e49, from IUnknown.
#define RZ_WV2_ICoreWebView2NavigationStartingEventArgs_SLOTS(I, M) \
  RZ_WV2_IUNKNOWN_SLOTS(I, M) \
  M(I, HRESULT, get_Uri, (I* This, LPWSTR* uri)) \
  M(I, HRESULT, get_IsUserInitiated, (I* This, BOOL* isUserInitiated)) \
  M(I, HRESULT, get_IsRedirected, (I* This, BOOL* isRedirected)) \
  M(I, HRESULT, get_RequestHeaders, (I* This, ICoreWebView2HttpRequestHeaders** requestHeaders)) \
  M(I, HRESULT, get_Cancel, (I* This, BOOL* cancel)) \
  M(I, HRESULT, put_Cancel, (I* This, BOOL cancel)) \
  M(I, HRESULT, get_NavigationId, (I* This, UINT64* navigationId))

// ICoreWebView2NewWindowRequestedEventHandler: IID d4c185fe-c81c-4989-97af-2d3fa7ab5651, from IUnknown.
#define RZ_WV2_ICoreWebView2NewWindowRequestedEventHandler_SLOTS(I, M) \
  RZ_WV2_IUNKNOWN_SLOTS(I, M) \
  M(I, HRESULT, Invoke, (I* This, ICoreWebView2* sender, ICoreWebView2NewWindowRequestedEventArgs* args))

// ICoreWebView2NewWindowRequestedEventArgs: IID 34acb11c-fc37-4418-9132-f9c21d1eafb9, from IUnknown.
#define RZ_WV2_ICoreWebView2NewWindowRequestedEventArgs_SLOTS(I, M) \
  RZ_WV2_IUNKNOWN_SLOTS(I, M) \
  M(I, HRESULT, get_Uri, (I* This, LPWSTR* uri)) \
  M(I, HRESULT, put_NewWindow, (I* This, ICoreWebView2* newWindow)) \
  M(I, HRESULT, get_NewWindow, (I* This, ICoreWebView2** newWindow)) \
  M(I, HRESULT, put_Handled, (I* This, BOOL handled)) \
  M(I, HRESULT, get_Handled, (I* This, BOOL* handled)) \
  M(I, HRESULT, get_IsUserInitiated, (I* This, BOOL* isUserInitiated)) \
  M(I, HRESULT, GetDeferral, (I* This, ICoreWebView2Deferral** deferral)) \
  M(I, HRESULT, get_WindowFeatures, (I* This, ICoreWebView2WindowFeatures** value))

// ICoreWebView2WebMessageReceivedEventHandler: IID 57213f19-00e6-49fa-8e07-898ea01ecbd2, from IUnknown.
#define RZ_WV2_ICoreWebView2WebMessageReceivedEventHandler_SLOTS(I, M) \
  RZ_WV2_IUNKNOWN_SLOTS(I, M) \
  M(I, HRESULT, Invoke, (I* This, ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args))

// ICoreWebView2WebMessageReceivedEventArgs: IID 0f99a40c-e962-4207-9e92-e3d542eff849, from IUnknown.
#define RZ_WV2_ICoreWebView2WebMessageReceivedEventArgs_SLOTS(I, M) \
  RZ_WV2_IUNKNOWN_SLOTS(I, M) \
  M(I, HRESULT, get_Source, (I* This, LPWSTR* value)) \
  M(I, HRESULT, get_WebMessageAsJson, (I* This, LPWSTR* value)) \
  M(I, HRESULT, TryGetWebMessageAsString, (I* This, LPWSTR* value))

// ICoreWebView2ProcessFailedEventHandler: IID 79e0aea4-990b-42d9-aa1d-0fcc2e5bc7f1, from IUnknown.
#define RZ_WV2_ICoreWebView2ProcessFailedEventHandler_SLOTS(I, M) \
  RZ_WV2_IUNKNOWN_SLOTS(I, M) \
  M(I, HRESULT, Invoke, (I* This, ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args))

// ICoreWebView2ProcessFailedEventArgs: IID 8155a9a4-1474-4a86-8cae-151b0fa6b8ca, from IUnknown.
#define RZ_WV2_ICoreWebView2ProcessFailedEventArgs_SLOTS(I, M) \
  RZ_WV2_IUNKNOWN_SLOTS(I, M) \
  M(I, HRESULT, get_ProcessFailedKind, (I* This, COREWEBVIEW2_PROCESS_FAILED_KIND* value))

// ICoreWebView2DownloadStartingEventHandler: IID efedc989-c396-41ca-83f7-07f845a55724, from IUnknown.
#define RZ_WV2_ICoreWebView2DownloadStartingEventHandler_SLOTS(I, M) \
  RZ_WV2_IUNKNOWN_SLOTS(I, M) \
  M(I, HRESULT, Invoke, (I* This, ICoreWebView2* sender, ICoreWebView2DownloadStartingEventArgs* args))

// ICoreWebView2DownloadStartingEventArgs: IID e99bbe21-43e9-4544-a732-282764eafa60, from IUnknown.
#define RZ_WV2_ICoreWebView2DownloadStartingEventArgs_SLOTS(I, M) \
  RZ_WV2_IUNKNOWN_SLOTS(I, M) \
  M(I, HRESULT, get_DownloadOperation, (I* This, ICoreWebView2DownloadOperation** downloadOperation)) \
  M(I, HRESULT, get_Cancel, (I* This, BOOL* cancel)) \
  M(I, HRESULT, put_Cancel, (I* This, BOOL cancel)) \
  M(I, HRESULT, get_ResultFilePath, (I* This, LPWSTR* resultFilePath)) \
  M(I, HRESULT, put_ResultFilePath, (I* This, LPCWSTR resultFilePath)) \
  M(I, HRESULT, get_Handled, (I* This, BOOL* handled)) \
  M(I, HRESULT, put_Handled, (I* This, BOOL handled)) \
  M(I, HRESULT, GetDeferral, (I* This, ICoreWebView2Deferral** deferral))

// ICoreWebView2DownloadOperation: IID 3d6b6cf2-afe1-44c7-a995-c65117714336, from IUnknown.
#define RZ_WV2_ICoreWebView2DownloadOperation_SLOTS(I, M) \
  RZ_WV2_IUNKNOWN_SLOTS(I, M) \
  M(I, HRESULT, add_BytesReceivedChanged, (I* This, ICoreWebView2BytesReceivedChangedEventHandler* eventHandler, EventRegistrationToken* token)) \
  M(I, HRESULT, remove_BytesReceivedChanged, (I* This, EventRegistrationToken token)) \
  M(I, HRESULT, add_EstimatedEndTimeChanged, (I* This, ICoreWebView2EstimatedEndTimeChangedEventHandler* eventHandler, EventRegistrationToken* token)) \
  M(I, HRESULT, remove_EstimatedEndTimeChanged, (I* This, EventRegistrationToken token)) \
  M(I, HRESULT, add_StateChanged, (I* This, ICoreWebView2StateChangedEventHandler* eventHandler, EventRegistrationToken* token)) \
  M(I, HRESULT, remove_StateChanged, (I* This, EventRegistrationToken token)) \
  M(I, HRESULT, get_Uri, (I* This, LPWSTR* uri)) \
  M(I, HRESULT, get_ContentDisposition, (I* This, LPWSTR* contentDisposition)) \
  M(I, HRESULT, get_MimeType, (I* This, LPWSTR* mimeType)) \
  M(I, HRESULT, get_TotalBytesToReceive, (I* This, INT64* totalBytesToReceive)) \
  M(I, HRESULT, get_BytesReceived, (I* This, INT64* bytesReceived)) \
  M(I, HRESULT, get_EstimatedEndTime, (I* This, LPWSTR* estimatedEndTime)) \
  M(I, HRESULT, get_ResultFilePath, (I* This, LPWSTR* resultFilePath)) \
  M(I, HRESULT, get_State, (I* This, COREWEBVIEW2_DOWNLOAD_STATE* downloadState)) \
  M(I, HRESULT, get_InterruptReason, (I* This, COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON* interruptReason)) \
  M(I, HRESULT, Cancel, (I* This)) \
  M(I, HRESULT, Pause, (I* This)) \
  M(I, HRESULT, Resume, (I* This)) \
  M(I, HRESULT, get_CanResume, (I* This, BOOL* canResume))

// ICoreWebView2ExecuteScriptCompletedHandler: IID 49511172-cc67-4bca-9923-137112f4c4cc, from IUnknown.
#define RZ_WV2_ICoreWebView2ExecuteScriptCompletedHandler_SLOTS(I, M) \
  RZ_WV2_IUNKNOWN_SLOTS(I, M) \
  M(I, HRESULT, Invoke, (I* This, HRESULT errorCode, LPCWSTR result))

// ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler: IID b99369f3-9b11-47b5-bc6f-8e7895fcea17, from IUnknown.
#define RZ_WV2_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler_SLOTS(I, M) \
  RZ_WV2_IUNKNOWN_SLOTS(I, M) \
  M(I, HRESULT, Invoke, (I* This, HRESULT errorCode, LPCWSTR result))

// ICoreWebView2CookieManager: IID 177cd9e7-b6f5-451a-94a0-5d7a3a4c4141, from IUnknown.
#define RZ_WV2_ICoreWebView2CookieManager_SLOTS(I, M) \
  RZ_WV2_IUNKNOWN_SLOTS(I, M) \
  M(I, HRESULT, CreateCookie, (I* This, LPCWSTR name, LPCWSTR value, LPCWSTR domain, LPCWSTR path, ICoreWebView2Cookie** cookie)) \
  M(I, HRESULT, CopyCookie, (I* This, ICoreWebView2Cookie* cookieParam, ICoreWebView2Cookie** cookie)) \
  M(I, HRESULT, GetCookies, (I* This, LPCWSTR uri, ICoreWebView2GetCookiesCompletedHandler* handler)) \
  M(I, HRESULT, AddOrUpdateCookie, (I* This, ICoreWebView2Cookie* cookie)) \
  M(I, HRESULT, DeleteCookie, (I* This, ICoreWebView2Cookie* cookie)) \
  M(I, HRESULT, DeleteCookies, (I* This, LPCWSTR name, LPCWSTR uri)) \
  M(I, HRESULT, DeleteCookiesWithDomainAndPath, (I* This, LPCWSTR name, LPCWSTR domain, LPCWSTR path)) \
  M(I, HRESULT, DeleteAllCookies, (I* This))

// ICoreWebView2CookieList: IID f7f6f714-5d2a-43c6-9503-346ece02d186, from IUnknown.
#define RZ_WV2_ICoreWebView2CookieList_SLOTS(I, M) \
  RZ_WV2_IUNKNOWN_SLOTS(I, M) \
  M(I, HRESULT, get_Count, (I* This, UINT32* value)) \
  M(I, HRESULT, GetValueAtIndex, (I* This, UINT32 index, ICoreWebView2Cookie** value))

// ICoreWebView2Cookie: IID ad26d6be-1486-43e6-bf87-a2034006ca21, from IUnknown.
#define RZ_WV2_ICoreWebView2Cookie_SLOTS(I, M) \
  RZ_WV2_IUNKNOWN_SLOTS(I, M) \
  M(I, HRESULT, get_Name, (I* This, LPWSTR* name)) \
  M(I, HRESULT, get_Value, (I* This, LPWSTR* value)) \
  M(I, HRESULT, put_Value, (I* This, LPCWSTR value)) \
  M(I, HRESULT, get_Domain, (I* This, LPWSTR* domain)) \
  M(I, HRESULT, get_Path, (I* This, LPWSTR* path)) \
  M(I, HRESULT, get_Expires, (I* This, double* expires)) \
  M(I, HRESULT, put_Expires, (I* This, double expires)) \
  M(I, HRESULT, get_IsHttpOnly, (I* This, BOOL* isHttpOnly)) \
  M(I, HRESULT, put_IsHttpOnly, (I* This, BOOL isHttpOnly)) \
  M(I, HRESULT, get_SameSite, (I* This, COREWEBVIEW2_COOKIE_SAME_SITE_KIND* sameSite)) \
  M(I, HRESULT, put_SameSite, (I* This, COREWEBVIEW2_COOKIE_SAME_SITE_KIND sameSite)) \
  M(I, HRESULT, get_IsSecure, (I* This, BOOL* isSecure)) \
  M(I, HRESULT, put_IsSecure, (I* This, BOOL isSecure)) \
  M(I, HRESULT, get_IsSession, (I* This, BOOL* isSession))

// ICoreWebView2GetCookiesCompletedHandler: IID 5a4f5069-5c15-47c3-8646-f4de1c116670, from IUnknown.
#define RZ_WV2_ICoreWebView2GetCookiesCompletedHandler_SLOTS(I, M) \
  RZ_WV2_IUNKNOWN_SLOTS(I, M) \
  M(I, HRESULT, Invoke, (I* This, HRESULT errorCode, ICoreWebView2CookieList* result))

// ICoreWebView2Deferral: IID c10e7f7b-b585-46f0-a623-8befbf3e4ee0, from IUnknown.
#define RZ_WV2_ICoreWebView2Deferral_SLOTS(I, M) \
  RZ_WV2_IUNKNOWN_SLOTS(I, M) \
  M(I, HRESULT, Complete, (I* This))

// ICoreWebView2NavigationCompletedEventHandler: IID d33a35bf-1c49-4f98-93ab-006e0533fe1c, from IUnknown.
#define RZ_WV2_ICoreWebView2NavigationCompletedEventHandler_SLOTS(I, M) \
  RZ_WV2_IUNKNOWN_SLOTS(I, M) \
  M(I, HRESULT, Invoke, (I* This, ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args))

// ICoreWebView2NavigationCompletedEventArgs: IID 30d68b7d-20d9-4752-a9ca-ec8448fbb5c1, from IUnknown.
#define RZ_WV2_ICoreWebView2NavigationCompletedEventArgs_SLOTS(I, M) \
  RZ_WV2_IUNKNOWN_SLOTS(I, M) \
  M(I, HRESULT, get_IsSuccess, (I* This, BOOL* isSuccess)) \
  M(I, HRESULT, get_WebErrorStatus, (I* This, COREWEBVIEW2_WEB_ERROR_STATUS* webErrorStatus)) \
  M(I, HRESULT, get_NavigationId, (I* This, UINT64* navigationId))

// ICoreWebView2Controller2: IID c979903e-d4ca-4228-92eb-47ee3fa96eab, from ICoreWebView2Controller.
#define RZ_WV2_ICoreWebView2Controller2_SLOTS(I, M) \
  RZ_WV2_ICoreWebView2Controller_SLOTS(I, M) \
  M(I, HRESULT, get_DefaultBackgroundColor, (I* This, COREWEBVIEW2_COLOR* value)) \
  M(I, HRESULT, put_DefaultBackgroundColor, (I* This, COREWEBVIEW2_COLOR value))

// ICoreWebView2PermissionRequestedEventHandler: IID 15e1c6a3-c72a-4df3-91d7-d097fbec6bfd, from IUnknown.
#define RZ_WV2_ICoreWebView2PermissionRequestedEventHandler_SLOTS(I, M) \
  RZ_WV2_IUNKNOWN_SLOTS(I, M) \
  M(I, HRESULT, Invoke, (I* This, ICoreWebView2* sender, ICoreWebView2PermissionRequestedEventArgs* args))

// ICoreWebView2PermissionRequestedEventArgs: IID 973ae2ef-ff18-4894-8fb2-3c758f046810, from IUnknown.
#define RZ_WV2_ICoreWebView2PermissionRequestedEventArgs_SLOTS(I, M) \
  RZ_WV2_IUNKNOWN_SLOTS(I, M) \
  M(I, HRESULT, get_Uri, (I* This, LPWSTR* uri)) \
  M(I, HRESULT, get_PermissionKind, (I* This, COREWEBVIEW2_PERMISSION_KIND* permissionKind)) \
  M(I, HRESULT, get_IsUserInitiated, (I* This, BOOL* isUserInitiated)) \
  M(I, HRESULT, get_State, (I* This, COREWEBVIEW2_PERMISSION_STATE* state)) \
  M(I, HRESULT, put_State, (I* This, COREWEBVIEW2_PERMISSION_STATE state)) \
  M(I, HRESULT, GetDeferral, (I* This, ICoreWebView2Deferral** deferral))

// ICoreWebView2WindowCloseRequestedEventHandler: IID 5c19e9e0-092f-486b-affa-ca8231913039, from IUnknown.
#define RZ_WV2_ICoreWebView2WindowCloseRequestedEventHandler_SLOTS(I, M) \
  RZ_WV2_IUNKNOWN_SLOTS(I, M) \
  M(I, HRESULT, Invoke, (I* This, ICoreWebView2* sender, IUnknown* args))

// ICoreWebView2EnvironmentOptions: IID 2fde08a8-1e9a-4766-8c05-95a9ceb9d1c5, from IUnknown.
#define RZ_WV2_ICoreWebView2EnvironmentOptions_SLOTS(I, M) \
  RZ_WV2_IUNKNOWN_SLOTS(I, M) \
  M(I, HRESULT, get_AdditionalBrowserArguments, (I* This, LPWSTR* value)) \
  M(I, HRESULT, put_AdditionalBrowserArguments, (I* This, LPCWSTR value)) \
  M(I, HRESULT, get_Language, (I* This, LPWSTR* value)) \
  M(I, HRESULT, put_Language, (I* This, LPCWSTR value)) \
  M(I, HRESULT, get_TargetCompatibleBrowserVersion, (I* This, LPWSTR* value)) \
  M(I, HRESULT, put_TargetCompatibleBrowserVersion, (I* This, LPCWSTR value)) \
  M(I, HRESULT, get_AllowSingleSignOnUsingOSPrimaryAccount, (I* This, BOOL* allow)) \
  M(I, HRESULT, put_AllowSingleSignOnUsingOSPrimaryAccount, (I* This, BOOL allow))

// ICoreWebView2_5: IID bedb11b8-d63c-11eb-b8bc-0242ac130003, from ICoreWebView2_4.
#define RZ_WV2_ICoreWebView2_5_SLOTS(I, M) \
  RZ_WV2_ICoreWebView2_4_SLOTS(I, M) \
  M(I, HRESULT, add_ClientCertificateRequested, (I* This, ICoreWebView2ClientCertificateRequestedEventHandler* eventHandler, EventRegistrationToken* token)) \
  M(I, HRESULT, remove_ClientCertificateRequested, (I* This, EventRegistrationToken token))

// ICoreWebView2_6: IID 499aadac-d92c-4589-8a75-111bfc167795, from ICoreWebView2_5.
#define RZ_WV2_ICoreWebView2_6_SLOTS(I, M) \
  RZ_WV2_ICoreWebView2_5_SLOTS(I, M) \
  M(I, HRESULT, OpenTaskManagerWindow, (I* This))

// ICoreWebView2_7: IID 79c24d83-09a3-45ae-9418-487f32a58740, from ICoreWebView2_6.
#define RZ_WV2_ICoreWebView2_7_SLOTS(I, M) \
  RZ_WV2_ICoreWebView2_6_SLOTS(I, M) \
  M(I, HRESULT, PrintToPdf, (I* This, LPCWSTR ResultFilePath, ICoreWebView2PrintSettings* printSettings, ICoreWebView2PrintToPdfCompletedHandler* handler))

// ICoreWebView2_8: IID e9632730-6e1e-43ab-b7b8-7b2c9e62e094, from ICoreWebView2_7.
#define RZ_WV2_ICoreWebView2_8_SLOTS(I, M) \
  RZ_WV2_ICoreWebView2_7_SLOTS(I, M) \
  M(I, HRESULT, add_IsMutedChanged, (I* This, ICoreWebView2IsMutedChangedEventHandler* eventHandler, EventRegistrationToken* token)) \
  M(I, HRESULT, remove_IsMutedChanged, (I* This, EventRegistrationToken token)) \
  M(I, HRESULT, get_IsMuted, (I* This, BOOL* value)) \
  M(I, HRESULT, put_IsMuted, (I* This, BOOL value)) \
  M(I, HRESULT, add_IsDocumentPlayingAudioChanged, (I* This, ICoreWebView2IsDocumentPlayingAudioChangedEventHandler* eventHandler, EventRegistrationToken* token)) \
  M(I, HRESULT, remove_IsDocumentPlayingAudioChanged, (I* This, EventRegistrationToken token)) \
  M(I, HRESULT, get_IsDocumentPlayingAudio, (I* This, BOOL* value))

// ICoreWebView2_9: IID 4d7b2eab-9fdc-468d-b998-a9260b5ed651, from ICoreWebView2_8.
#define RZ_WV2_ICoreWebView2_9_SLOTS(I, M) \
  RZ_WV2_ICoreWebView2_8_SLOTS(I, M) \
  M(I, HRESULT, add_IsDefaultDownloadDialogOpenChanged, (I* This, ICoreWebView2IsDefaultDownloadDialogOpenChangedEventHandler* handler, EventRegistrationToken* token)) \
  M(I, HRESULT, remove_IsDefaultDownloadDialogOpenChanged, (I* This, EventRegistrationToken token)) \
  M(I, HRESULT, get_IsDefaultDownloadDialogOpen, (I* This, BOOL* value)) \
  M(I, HRESULT, OpenDefaultDownloadDialog, (I* This)) \
  M(I, HRESULT, CloseDefaultDownloadDialog, (I* This)) \
  M(I, HRESULT, get_DefaultDownloadDialogCornerAlignment, (I* This, COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT* value)) \
  M(I, HRESULT, put_DefaultDownloadDialogCornerAlignment, (I* This, COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT value)) \
  M(I, HRESULT, get_DefaultDownloadDialogMargin, (I* This, POINT* value)) \
  M(I, HRESULT, put_DefaultDownloadDialogMargin, (I* This, POINT value))

// ICoreWebView2_10: IID b1690564-6f5a-4983-8e48-31d1143fecdb, from ICoreWebView2_9.
#define RZ_WV2_ICoreWebView2_10_SLOTS(I, M) \
  RZ_WV2_ICoreWebView2_9_SLOTS(I, M) \
  M(I, HRESULT, add_BasicAuthenticationRequested, (I* This, ICoreWebView2BasicAuthenticationRequestedEventHandler* eventHandler, EventRegistrationToken* token)) \
  M(I, HRESULT, remove_BasicAuthenticationRequested, (I* This, EventRegistrationToken token))

// ICoreWebView2_11: IID 0be78e56-c193-4051-b943-23b460c08bdb, from ICoreWebView2_10.
#define RZ_WV2_ICoreWebView2_11_SLOTS(I, M) \
  RZ_WV2_ICoreWebView2_10_SLOTS(I, M) \
  M(I, HRESULT, CallDevToolsProtocolMethodForSession, (I* This, LPCWSTR sessionId, LPCWSTR methodName, LPCWSTR parametersAsJson, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* handler)) \
  M(I, HRESULT, add_ContextMenuRequested, (I* This, ICoreWebView2ContextMenuRequestedEventHandler* eventHandler, EventRegistrationToken* token)) \
  M(I, HRESULT, remove_ContextMenuRequested, (I* This, EventRegistrationToken token))

// ICoreWebView2_12: IID 35d69927-bcfa-4566-9349-6b3e0d154cac, from ICoreWebView2_11.
#define RZ_WV2_ICoreWebView2_12_SLOTS(I, M) \
  RZ_WV2_ICoreWebView2_11_SLOTS(I, M) \
  M(I, HRESULT, add_StatusBarTextChanged, (I* This, ICoreWebView2StatusBarTextChangedEventHandler* eventHandler, EventRegistrationToken* token)) \
  M(I, HRESULT, remove_StatusBarTextChanged, (I* This, EventRegistrationToken token)) \
  M(I, HRESULT, get_StatusBarText, (I* This, LPWSTR* value))

// ICoreWebView2_13: IID f75f09a8-667e-4983-88d6-c8773f315e84, from ICoreWebView2_12.
#define RZ_WV2_ICoreWebView2_13_SLOTS(I, M) \
  RZ_WV2_ICoreWebView2_12_SLOTS(I, M) \
  M(I, HRESULT, get_Profile, (I* This, ICoreWebView2Profile** value))

// ICoreWebView2_14: IID 6daa4f10-4a90-4753-8898-77c5df534165, from ICoreWebView2_13.
#define RZ_WV2_ICoreWebView2_14_SLOTS(I, M) \
  RZ_WV2_ICoreWebView2_13_SLOTS(I, M) \
  M(I, HRESULT, add_ServerCertificateErrorDetected, (I* This, ICoreWebView2ServerCertificateErrorDetectedEventHandler* eventHandler, EventRegistrationToken* token)) \
  M(I, HRESULT, remove_ServerCertificateErrorDetected, (I* This, EventRegistrationToken token)) \
  M(I, HRESULT, ClearServerCertificateErrorActions, (I* This, ICoreWebView2ClearServerCertificateErrorActionsCompletedHandler* handler))

// ICoreWebView2ServerCertificateErrorDetectedEventHandler: IID 969b3a26-d85e-4795-8199-fef57344da22, from IUnknown.
#define RZ_WV2_ICoreWebView2ServerCertificateErrorDetectedEventHandler_SLOTS(I, M) \
  RZ_WV2_IUNKNOWN_SLOTS(I, M) \
  M(I, HRESULT, Invoke, (I* This, ICoreWebView2* sender, ICoreWebView2ServerCertificateErrorDetectedEventArgs* args))

// ICoreWebView2ServerCertificateErrorDetectedEventArgs: IID 012193ed-7c13-48ff-969d-a84c1f432a14, from IUnknown.
#define RZ_WV2_ICoreWebView2ServerCertificateErrorDetectedEventArgs_SLOTS(I, M) \
  RZ_WV2_IUNKNOWN_SLOTS(I, M) \
  M(I, HRESULT, get_ErrorStatus, (I* This, COREWEBVIEW2_WEB_ERROR_STATUS* value)) \
  M(I, HRESULT, get_RequestUri, (I* This, LPWSTR* value)) \
  M(I, HRESULT, get_ServerCertificate, (I* This, ICoreWebView2Certificate** value)) \
  M(I, HRESULT, get_Action, (I* This, COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION* value)) \
  M(I, HRESULT, put_Action, (I* This, COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION value)) \
  M(I, HRESULT, GetDeferral, (I* This, ICoreWebView2Deferral** deferral))

// ICoreWebView2Certificate: IID c5fb2fce-1cac-4aee-9c79-5ed0362eaae0, from IUnknown.
#define RZ_WV2_ICoreWebView2Certificate_SLOTS(I, M) \
  RZ_WV2_IUNKNOWN_SLOTS(I, M) \
  M(I, HRESULT, get_Subject, (I* This, LPWSTR* value)) \
  M(I, HRESULT, get_Issuer, (I* This, LPWSTR* value)) \
  M(I, HRESULT, get_ValidFrom, (I* This, double* value)) \
  M(I, HRESULT, get_ValidTo, (I* This, double* value)) \
  M(I, HRESULT, get_DerEncodedSerialNumber, (I* This, LPWSTR* value)) \
  M(I, HRESULT, get_DisplayName, (I* This, LPWSTR* value)) \
  M(I, HRESULT, ToPemEncoding, (I* This, LPWSTR* pemEncodedData)) \
  M(I, HRESULT, get_PemEncodedIssuerCertificateChain, (I* This, ICoreWebView2StringCollection** value))

// Every declared interface with its IID: X(interface, Data1, Data2, Data3, the eight bytes of Data4).
#define RZ_WV2_INTERFACES(X) \
  X(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, 0x4e8a3389, 0xc9d8, 0x4bd2, 0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d) \
  X(ICoreWebView2Environment, 0xb96d755e, 0x0319, 0x4e92, 0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc) \
  X(ICoreWebView2Environment2, 0x41f3632b, 0x5ef4, 0x404f, 0xad, 0x82, 0x2d, 0x60, 0x6c, 0x5a, 0x9a, 0x21) \
  X(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, 0x6c4819f3, 0xc9b7, 0x4260, 0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c) \
  X(ICoreWebView2Controller, 0x4d00c0d1, 0x9434, 0x4eb6, 0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f) \
  X(ICoreWebView2, 0x76eceacb, 0x0462, 0x4d94, 0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e) \
  X(ICoreWebView2_2, 0x9e8f0cf8, 0xe670, 0x4b5e, 0xb2, 0xbc, 0x73, 0xe0, 0x61, 0xe3, 0x18, 0x4c) \
  X(ICoreWebView2_3, 0xa0d6df20, 0x3b92, 0x416d, 0xaa, 0x0c, 0x43, 0x7a, 0x9c, 0x72, 0x78, 0x57) \
  X(ICoreWebView2_4, 0x20d02d59, 0x6df2, 0x42dc, 0xbd, 0x06, 0xf9, 0x8a, 0x69, 0x4b, 0x13, 0x02) \
  X(ICoreWebView2Settings, 0xe562e4f0, 0xd7fa, 0x43ac, 0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00) \
  X(ICoreWebView2WebResourceRequest, 0x97055cd4, 0x512c, 0x4264, 0x8b, 0x5f, 0xe3, 0xf4, 0x46, 0xce, 0xa6, 0xa5) \
  X(ICoreWebView2HttpRequestHeaders, 0xe86cac0e, 0x5523, 0x465c, 0xb5, 0x36, 0x8f, 0xb9, 0xfc, 0x8c, 0x8c, 0x60) \
  X(ICoreWebView2NavigationStartingEventHandler, 0x9adbe429, 0xf36d, 0x432b, 0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3) \
  X(ICoreWebView2NavigationStartingEventArgs, 0x5b495469, 0xe119, 0x438a, 0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49) \
  X(ICoreWebView2NewWindowRequestedEventHandler, 0xd4c185fe, 0xc81c, 0x4989, 0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51) \
  X(ICoreWebView2NewWindowRequestedEventArgs, 0x34acb11c, 0xfc37, 0x4418, 0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9) \
  X(ICoreWebView2WebMessageReceivedEventHandler, 0x57213f19, 0x00e6, 0x49fa, 0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2) \
  X(ICoreWebView2WebMessageReceivedEventArgs, 0x0f99a40c, 0xe962, 0x4207, 0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49) \
  X(ICoreWebView2ProcessFailedEventHandler, 0x79e0aea4, 0x990b, 0x42d9, 0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1) \
  X(ICoreWebView2ProcessFailedEventArgs, 0x8155a9a4, 0x1474, 0x4a86, 0x8c, 0xae, 0x15, 0x1b, 0x0f, 0xa6, 0xb8, 0xca) \
  X(ICoreWebView2DownloadStartingEventHandler, 0xefedc989, 0xc396, 0x41ca, 0x83, 0xf7, 0x07, 0xf8, 0x45, 0xa5, 0x57, 0x24) \
  X(ICoreWebView2DownloadStartingEventArgs, 0xe99bbe21, 0x43e9, 0x4544, 0xa7, 0x32, 0x28, 0x27, 0x64, 0xea, 0xfa, 0x60) \
  X(ICoreWebView2DownloadOperation, 0x3d6b6cf2, 0xafe1, 0x44c7, 0xa9, 0x95, 0xc6, 0x51, 0x17, 0x71, 0x43, 0x36) \
  X(ICoreWebView2ExecuteScriptCompletedHandler, 0x49511172, 0xcc67, 0x4bca, 0x99, 0x23, 0x13, 0x71, 0x12, 0xf4, 0xc4, 0xcc) \
  X(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, 0xb99369f3, 0x9b11, 0x47b5, 0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17) \
  X(ICoreWebView2CookieManager, 0x177cd9e7, 0xb6f5, 0x451a, 0x94, 0xa0, 0x5d, 0x7a, 0x3a, 0x4c, 0x41, 0x41) \
  X(ICoreWebView2CookieList, 0xf7f6f714, 0x5d2a, 0x43c6, 0x95, 0x03, 0x34, 0x6e, 0xce, 0x02, 0xd1, 0x86) \
  X(ICoreWebView2Cookie, 0xad26d6be, 0x1486, 0x43e6, 0xbf, 0x87, 0xa2, 0x03, 0x40, 0x06, 0xca, 0x21) \
  X(ICoreWebView2GetCookiesCompletedHandler, 0x5a4f5069, 0x5c15, 0x47c3, 0x86, 0x46, 0xf4, 0xde, 0x1c, 0x11, 0x66, 0x70) \
  X(ICoreWebView2Deferral, 0xc10e7f7b, 0xb585, 0x46f0, 0xa6, 0x23, 0x8b, 0xef, 0xbf, 0x3e, 0x4e, 0xe0) \
  X(ICoreWebView2NavigationCompletedEventHandler, 0xd33a35bf, 0x1c49, 0x4f98, 0x93, 0xab, 0x00, 0x6e, 0x05, 0x33, 0xfe, 0x1c) \
  X(ICoreWebView2NavigationCompletedEventArgs, 0x30d68b7d, 0x20d9, 0x4752, 0xa9, 0xca, 0xec, 0x84, 0x48, 0xfb, 0xb5, 0xc1) \
  X(ICoreWebView2Controller2, 0xc979903e, 0xd4ca, 0x4228, 0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab) \
  X(ICoreWebView2PermissionRequestedEventHandler, 0x15e1c6a3, 0xc72a, 0x4df3, 0x91, 0xd7, 0xd0, 0x97, 0xfb, 0xec, 0x6b, 0xfd) \
  X(ICoreWebView2PermissionRequestedEventArgs, 0x973ae2ef, 0xff18, 0x4894, 0x8f, 0xb2, 0x3c, 0x75, 0x8f, 0x04, 0x68, 0x10) \
  X(ICoreWebView2WindowCloseRequestedEventHandler, 0x5c19e9e0, 0x092f, 0x486b, 0xaf, 0xfa, 0xca, 0x82, 0x31, 0x91, 0x30, 0x39) \
  X(ICoreWebView2EnvironmentOptions, 0x2fde08a8, 0x1e9a, 0x4766, 0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5) \
  X(ICoreWebView2_5, 0xbedb11b8, 0xd63c, 0x11eb, 0xb8, 0xbc, 0x02, 0x42, 0xac, 0x13, 0x00, 0x03) \
  X(ICoreWebView2_6, 0x499aadac, 0xd92c, 0x4589, 0x8a, 0x75, 0x11, 0x1b, 0xfc, 0x16, 0x77, 0x95) \
  X(ICoreWebView2_7, 0x79c24d83, 0x09a3, 0x45ae, 0x94, 0x18, 0x48, 0x7f, 0x32, 0xa5, 0x87, 0x40) \
  X(ICoreWebView2_8, 0xe9632730, 0x6e1e, 0x43ab, 0xb7, 0xb8, 0x7b, 0x2c, 0x9e, 0x62, 0xe0, 0x94) \
  X(ICoreWebView2_9, 0x4d7b2eab, 0x9fdc, 0x468d, 0xb9, 0x98, 0xa9, 0x26, 0x0b, 0x5e, 0xd6, 0x51) \
  X(ICoreWebView2_10, 0xb1690564, 0x6f5a, 0x4983, 0x8e, 0x48, 0x31, 0xd1, 0x14, 0x3f, 0xec, 0xdb) \
  X(ICoreWebView2_11, 0x0be78e56, 0xc193, 0x4051, 0xb9, 0x43, 0x23, 0xb4, 0x60, 0xc0, 0x8b, 0xdb) \
  X(ICoreWebView2_12, 0x35d69927, 0xbcfa, 0x4566, 0x93, 0x49, 0x6b, 0x3e, 0x0d, 0x15, 0x4c, 0xac) \
  X(ICoreWebView2_13, 0xf75f09a8, 0x667e, 0x4983, 0x88, 0xd6, 0xc8, 0x77, 0x3f, 0x31, 0x5e, 0x84) \
  X(ICoreWebView2_14, 0x6daa4f10, 0x4a90, 0x4753, 0x88, 0x98, 0x77, 0xc5, 0xdf, 0x53, 0x41, 0x65) \
  X(ICoreWebView2ServerCertificateErrorDetectedEventHandler, 0x969b3a26, 0xd85e, 0x4795, 0x81, 0x99, 0xfe, 0xf5, 0x73, 0x44, 0xda, 0x22) \
  X(ICoreWebView2ServerCertificateErrorDetectedEventArgs, 0x012193ed, 0x7c13, 0x48ff, 0x96, 0x9d, 0xa8, 0x4c, 0x1f, 0x43, 0x2a, 0x14) \
  X(ICoreWebView2Certificate, 0xc5fb2fce, 0x1cac, 0x4aee, 0x9c, 0x79, 0x5e, 0xd0, 0x36, 0x2e, 0xaa, 0xe0)
// clang-format on

#define RZ_WV2_FORWARD(name, ...) struct name;
// This pass must run before the vtables are generated, because slot signatures name interfaces
// from later rows: the first row's Invoke takes an ICoreWebView2Environment*, which is the second
// row. The variadic part of the macro discards the IID numbers. The next pass can then emit the
// structs in table order. Base slots are expanded again with the derived name as the type of This,
// so in ICoreWebView2_14 the method add_ServerCertificateErrorDetected lands in slot 106, at byte
// offset 106 * 8 = 848 on a 64-bit build.
RZ_WV2_INTERFACES(RZ_WV2_FORWARD)
#undef RZ_WV2_FORWARD

#define RZ_WV2_VTABLE_SLOT(I, R, method, params) R(STDMETHODCALLTYPE* method) params;
#define RZ_WV2_DECLARE(name, d1, d2, d3, ...)       \
  struct name##Vtbl {                               \
    RZ_WV2_##name##_SLOTS(name, RZ_WV2_VTABLE_SLOT) \
  };                                                \
  struct name {                                     \
    const name##Vtbl* lpVtbl;                       \
  };                                                \
  inline constexpr IID IID_##name = {d1, d2, d3, {__VA_ARGS__}};
RZ_WV2_INTERFACES(RZ_WV2_DECLARE)
#undef RZ_WV2_DECLARE
#undef RZ_WV2_VTABLE_SLOT

// The loader's two exports.
using CreateEnvironmentWithOptionsFn =
    HRESULT(STDAPICALLTYPE*)(PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
                             ICoreWebView2EnvironmentOptions* environmentOptions,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
using GetAvailableBrowserVersionStringFn = HRESULT(STDAPICALLTYPE*)(PCWSTR browserExecutableFolder,
                                                                    LPWSTR* versionInfo);

}  // namespace rz::ui::wv2
