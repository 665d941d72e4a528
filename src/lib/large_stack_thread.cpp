// pthread with an explicit stack size; see large_stack_thread.h. std::thread
// cannot choose a stack size, hence the pthread attribute.
#include "large_stack_thread.h"

#include <pthread.h>

namespace trellik {

namespace {

void* thread_entry(void* arg) {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
}

}  // namespace

bool run_on_large_stack(std::size_t stack_bytes, const std::function<void()>& work) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        return false;
    }
    bool started = false;
    if (pthread_attr_setstacksize(&attr, stack_bytes) == 0) {
        pthread_t thread;
        // The thread only reads `work`, and the join below keeps it alive.
        started =
            pthread_create(&thread, &attr, thread_entry, const_cast<std::function<void()>*>(&work)) == 0;
        if (started) {
            pthread_join(thread, nullptr);
        }
    }
    pthread_attr_destroy(&attr);
    return started;
}

}  // namespace trellik
