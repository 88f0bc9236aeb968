// Preloaded into the program by a test: no thread can be started, as when the system has
// no memory left for another stack.
#include <pthread.h>

#include <cerrno>

extern "C" int pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }
