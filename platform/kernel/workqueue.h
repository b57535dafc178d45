/* Work queues' state: each queue's items and its worker, a kernel thread
 * that runs them in process context in the order queued. */
#ifndef PLATFORM_KERNEL_WORKQUEUE_H
#define PLATFORM_KERNEL_WORKQUEUE_H

#include <cstdint>
#include <deque>
#include <string>

#include "linux/wait.h"
#include "linux/workqueue.h"
#include "platform/thread_safety.h"

namespace kx
{
struct task;
}

struct workqueue_struct {
	std::string name;
	std::deque<struct work_struct *> items;
	struct work_struct *running = nullptr;
	/* Items queued and items done, for flush_workqueue's wait. */
	uint64_t queued = 0;
	uint64_t done = 0;
	bool stopping = false;
	struct kx::task *worker = nullptr;
	wait_queue_head_t done_wait;
};

namespace kx
{

struct workqueue_state {
	/* Guards every queue's fields. */
	host_mutex lock;
	struct workqueue_struct *events = nullptr; /* the kernel's own */
};

/* Takes every item whose function lies in [from, from + len) off its
 * queue, and their timers; calls found for each, and returns how many. */
unsigned cancel_work_in(const void *from, size_t len,
			void (*found)(struct work_struct *w));

/* Nothing queued on the kernel's own queue. */
void reset_workqueues();
void forget_workers();

} /* namespace kx */

#endif /* PLATFORM_KERNEL_WORKQUEUE_H */
