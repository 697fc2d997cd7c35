#pragma once

#include <functional>
#include <thread>

// Makes a thread of a machine, of its cards, or of a host object that serves them (a serial
// connection, the inspector's trail writer, the movie recorder), so that every such thread
// is made in one place.
//
// A system at its limit of threads (RLIMIT_NPROC, a cgroup's pids.max, systemd's TasksMax)
// refuses a new one: pthread_create answers EAGAIN, and std::thread throws
// std::system_error, which ends the whole program where nobody catches it. Here the
// refusal is the machine's own exception: KXException with the context "pthread", the
// system's error number as code and the system's text for it as text. The body never runs then.
std::thread KXMakeThread(std::function<void()> body);

// A system that refuses threads, played for tests: the n-th thread asked for from now on
// (1 is the next one) is refused with EAGAIN, as pthread_create refuses it at a thread
// limit; 0 refuses none. Only requests made on the thread that calls this count and can be
// refused: a machine makes its threads on the thread that switches it on, while other
// machines go on making theirs.
void KXRefuseThreadForTests(int nth);
// How many threads the calling thread asked KXMakeThread for since its last
// KXRefuseThreadForTests, the refused one included.
int KXThreadRequestsForTests();
