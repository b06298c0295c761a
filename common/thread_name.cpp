/*
 * Keeps a thread's full name in thread-local storage, so no lock is needed, and hands the system a
 * shortened copy.
 */
#include "common/thread_name.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace marovex::common {

namespace {

thread_local std::string threadName;

}  // namespace

void setCurrentThreadName(std::string_view name) {
  threadName.assign(name);
  // The kernel keeps 15 bytes and a terminating zero.
  const std::string systemName(name.substr(0, std::min<size_t>(name.size(), 15)));
  ::pthread_setname_np(::pthread_self(), systemName.c_str());
}

const std::string& currentThreadName() {
  // The fallback is built on the first call and kept until the thread is named.
  if (threadName.empty()) threadName = "thread-" + std::to_string(static_cast<long>(::syscall(SYS_gettid)));
  return threadName;
}

}  // namespace marovex::common
