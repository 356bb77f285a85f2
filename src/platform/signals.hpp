#pragma once
// Signal dispositions every entry point of ours sets before it starts a thread.
//
// POSIX: SIGPIPE ignored through sigaction. Children get the default disposition back at spawn
// (process.hpp), so the programs we start behave as usual.
// Windows: there is no such signal; writes to a closed pipe or socket fail on their own.

namespace rz::platform {

// Makes a write to a pipe or socket whose reader has gone fail with an error (EPIPE) instead of
// ending the process. The launcher writes to window processes, HTTPS peers and loopback clients that
// may vanish at any moment, and no part of it is prepared to die for that. Called first by the
// program's entry (and by tools and test hosts that write to peers); process-wide and idempotent.
void ignore_broken_pipe();

}  // namespace rz::platform
