/*
 * Runs each app window as a child process and keeps a record through which it can be reused or
 * replaced. A launch sends one request line to the child, and a detached reader thread turns the
 * child's output into frames on a channel, where the launch waits for the first one. Later pages
 * go down the same child's input, or into a new process whose pieces are moved into the existing
 * record, so holders of that record notice no change. The registry refers to records weakly and
 * uses its own lock, separate from each record's.
 */
#include "ui/window_control.hpp"

#include <thread>

#include "base/thread_body.hpp"

namespace rz::ui {
namespace {

void start_frame_reader(platform::PipeReader output, std::shared_ptr<FrameChannel> channel) {
  // The thread owns the pipe end and a share of the channel, so it can outlive the record that
  // started it.
  std::thread([output = std::move(output), channel = std::move(channel)]() mutable {
    run_thread_body(nullptr, kFrameReaderFailed, [&] {
      Frame frame{};
      while (output.read_exact(frame)) channel->push(frame);
    });
    // Closed either way, so that nobody waits for frames that cannot come any more.
    run_thread_body(nullptr, kFrameReaderFailed, [&] { channel->close(); });
  }).detach();
}

// Starts the process and reads its first frame; the pieces go into `record` on success.
Status launch_into(const WindowLaunch& launch, const WindowRequest& request, WindowRecord& record) {
  // Everything that can be refused is checked before the spawn, so these failures leave no process
  // to end.
  if (!is_allowed_url(request.url, launch.service_origin)) return fail(kWebappStart, "url refused");
  auto line = encode_request_line(request);
  if (!line) return fail(kWebappStart, "request line");
  if (launch.program.empty()) return fail(kWebappStart, "no executable");
  auto child = platform::ChildProcess::spawn(launch.program, launch.args);
  if (!child) return fail(kWebappStart, child.error().detail);
  if (!child->write_input(*line, launch.request_write_limit)) {
    child->kill_and_wait();
    return fail(kWebappStart, "first request not written");
  }
  auto frames = std::make_shared<FrameChannel>();
  start_frame_reader(child->take_output(), frames);
  // Blocks until the reader thread pushes a frame, closes the channel or the time runs out; the
  // last two both give an empty result.
  const auto first = frames->next(launch.first_frame_timeout);
  if (first) {
    // The value is little-endian after the tag byte: bytes 34 12 followed by six zeros give handle
    // 0x1234.
    const auto [tag, value] = read_frame(*first);
    if (tag == kFrameReady) {
      record.child = std::move(*child);
      record.frames = std::move(frames);
      record.handle = value;
      record.last_request = request;
      return {};
    }
    if (tag == kFrameMissing) {
      child->kill_and_wait();
      return fail(kWebviewMissing);
    }
  }
  child->kill_and_wait();
  return fail(kWebappStart, first ? "unexpected frame" : "no frame");
}

// Moves a freshly started process's pieces into a record that outlives it.
void adopt_process(WindowRecord& record, WindowRecord& fresh) {
  // Moved piece by piece because the record's mutex must stay in place; the caller holds it.
  // last_request is left to the caller.
  record.child = std::move(fresh.child);
  record.frames = std::move(fresh.frames);
  record.handle = fresh.handle;
}

}  // namespace

Result<WindowLaunch> own_window_launch(std::string service_origin) {
  auto exe = platform::current_executable();
  if (!exe) return fail(kWebappStart, "own executable not found");
  WindowLaunch launch;
  launch.program = std::move(*exe);
  launch.service_origin = std::move(service_origin);
  return launch;
}

void FrameChannel::push(const Frame& frame) {
  std::lock_guard lock(mutex_);
  frames_.push_back(frame);
  changed_.notify_all();
}

void FrameChannel::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

std::optional<Frame> FrameChannel::next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate returns at once for a frame queued before the call, and filters out spurious
  // wake-ups.
  changed_.wait_for(lock, timeout, [&] { return !frames_.empty() || closed_; });
  // Tests the queue, not closed_, so frames pushed before the close are still delivered: after one
  // push and a close, the first call returns the frame and the second returns empty without
  // waiting.
  if (frames_.empty()) return std::nullopt;
  Frame frame = frames_.front();
  frames_.pop_front();
  return frame;
}

Result<std::shared_ptr<WindowRecord>> start_window(const WindowLaunch& launch, const WindowRequest& request) {
  auto record = std::make_shared<WindowRecord>();
  if (auto started = launch_into(launch, request, *record); !started) return fail(started.error());
  return record;
}

Status show_page(const WindowLaunch& launch, WindowRecord& record, const WindowRequest& request) {
  if (!is_allowed_url(request.url, launch.service_origin)) return fail(kWebappStart, "url refused");
  auto line = encode_request_line(request);
  if (!line) return fail(kWebappStart, "request line");
  // Held through a possible restart. With the default limits that can mean 5 s writing to the old
  // process, 5 s to the new one and 25 s for its first frame, during which window_running blocks
  // too.
  std::lock_guard lock(record.mutex);
  if (record.child.running() && record.child.write_input(*line, launch.request_write_limit)) {
    record.last_request = request;
    return {};
  }
  // The window has gone (closed by the user, or it died): a new process shows the page. The old
  // one, if it still runs but cannot be written to, is ended first.
  record.child.kill_and_wait();
  // Launching into a local record keeps the shared handle, frames and last_request unchanged if
  // the launch fails.
  WindowRecord fresh;
  if (auto started = launch_into(launch, request, fresh); !started) return started;
  adopt_process(record, fresh);
  record.last_request = std::move(fresh.last_request);
  return {};
}

bool window_running(WindowRecord& record) {
  std::lock_guard lock(record.mutex);
  return record.child.running();
}

void WindowRegistry::prune() {
  // Callers already hold mutex_, which is not recursive, so no lock is taken here.
  std::erase_if(entries_, [](const std::weak_ptr<WindowRecord>& entry) { return entry.expired(); });
}

Status WindowRegistry::add(const std::shared_ptr<WindowRecord>& record) {
  // A std::mutex cannot be left unusable by a thread that died holding it, so this never fails
  // here; the Status keeps the caller's "webapp-start" path for platforms whose locks can.
  std::lock_guard lock(mutex_);
  prune();
  entries_.push_back(record);
  return {};
}

std::shared_ptr<WindowRecord> WindowRegistry::newest() {
  std::lock_guard lock(mutex_);
  prune();
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    // The last owner can release a record between the prune and this call, since owners don't take
    // the registry's lock; the search then moves on to the next older one.
    if (auto record = it->lock()) return record;
  }
  return nullptr;
}

// Counts records still owned somewhere, including those whose process has ended.
std::size_t WindowRegistry::live_count() {
  std::lock_guard lock(mutex_);
  prune();
  return entries_.size();
}

ActivationOutcome activate_newest_window(WindowRegistry& registry, const WindowLaunch& launch) {
  if (registry.shutting_down()) return ActivationOutcome::kNothing;
  auto record = registry.newest();
  if (!record) return ActivationOutcome::kNothing;
  // newest() has already released the registry's lock, so a slow restart here doesn't hold up
  // other registry calls.
  std::lock_guard lock(record->mutex);
  if (!record->child.running()) {
    WindowRecord fresh;
    if (!launch_into(launch, record->last_request, fresh)) return ActivationOutcome::kRestartFailed;
    adopt_process(*record, fresh);
  }
  // After a restart, both handle and pid come from the new process.
  switch (platform::raise_window(record->handle, record->child.pid())) {
    case platform::RaiseOutcome::kRaised:
      return ActivationOutcome::kRaised;
    case platform::RaiseOutcome::kFlashed:
      return ActivationOutcome::kFlashed;
    case platform::RaiseOutcome::kNotOwned:
    case platform::RaiseOutcome::kFailed:
      break;
  }
  return ActivationOutcome::kNotOwned;
}

}  // namespace rz::ui
