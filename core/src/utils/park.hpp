// A thread that may go on no further.
#pragma once

namespace korvane {

// Parks the calling thread for good, keeping whatever it holds: for a thread
// that may neither return to its caller nor end (the process goes on without
// it).
[[noreturn]] void park_thread_for_good() noexcept;

}  // namespace korvane
