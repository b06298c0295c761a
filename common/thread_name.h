#pragma once
// Readable names for threads, as log lines show them ("[main]", "[http-3]"). A thread names itself once,
// right after it starts; the name is kept per thread and also given to the operating system (cut to the
// 15 bytes it keeps) so that debuggers and `top -H` show it. A thread that never named itself reads as
// "thread-" followed by its kernel thread id.

#include <string>
#include <string_view>

namespace marovex::common {

// Names the calling thread.
void setCurrentThreadName(std::string_view name);

// The calling thread's name.
const std::string& currentThreadName();

}  // namespace marovex::common
