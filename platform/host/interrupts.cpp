/* The kit's interrupt lines: raised and lowered by a device's model or a
 * test, now or after a delay on the clock, and their counts. */
#include <cstring>

#include "linux/errno.h"
#include "linux/interrupt.h"
#include "media_host.h"
#include "platform/errno_kept.h"
#include "platform/kernel/interrupts.h"
#include "platform/kernel/timers.h"
#include "platform/machine.h"

extern "C" int host_irq_raise(unsigned int irq)
{
	kx::errno_kept keep;
	return kx::line_raise(irq, true);
}

extern "C" int host_irq_lower(unsigned int irq)
{
	kx::errno_kept keep;
	return kx::line_lower(irq);
}

extern "C" int host_irq_raise_after(unsigned int irq, uint64_t delay_ns)
{
	kx::errno_kept keep;
	if (irq >= NR_IRQS)
		return -EINVAL;
	kx::clock_raise_after(irq, delay_ns);
	return 0;
}

extern "C" long host_irq_count(unsigned int irq)
{
	if (irq >= NR_IRQS)
		return -EINVAL;
	struct kx::irq_state &is = kx::machine().irq;
	kx::host_lock hold(is.lock);
	return (long)is.lines[irq].count;
}

extern "C" int host_proc_interrupts(char *buf, unsigned long size)
{
	kx::errno_kept keep;
	std::string text = kx::interrupts_text();
	if (buf && size) {
		size_t n = text.size() < size - 1 ? text.size() : size - 1;
		memcpy(buf, text.data(), n);
		buf[n] = '\0';
	}
	return (int)text.size();
}
