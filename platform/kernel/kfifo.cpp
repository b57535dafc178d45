/* The queues' out-of-line half: storage, and the copies in and out of the
 * ring, each in at most two pieces (up to the ring's end, then from its
 * start).  The counters wrap at 2^32, and their difference stays the
 * length. */
#include <cstring>

#include "asm/uaccess.h"
#include "linux/errno.h"
#include "linux/kfifo.h"
#include "linux/slab.h"

namespace
{

/* The largest power of two not above n (n > 0). */
unsigned int rounddown_pow_of_two(unsigned int n)
{
	// The argument must not be 0, for which __builtin_clz is undefined; both callers turn away
	// sizes below 2 first. For n = 100, clz is 25 and the result is 1 << 6 = 64.
	return 1u << (31 - __builtin_clz(n));
}

unsigned int fifo_unused(const struct __kfifo *fifo)
{
	// Unsigned subtraction carries the length over the wrap: with in = 3, out = 0xfffffffe and
	// mask = 7, 5 elements are held and 3 slots are free.
	return (fifo->mask + 1) - (fifo->in - fifo->out);
}

void copy_in(struct __kfifo *fifo, const void *src, unsigned int len,
	     unsigned int off)
{
	unsigned int size = fifo->mask + 1, esize = fifo->esize;
	// The counters run on without being reduced to the ring, so the mask picks the slot; this
	// works only because the size is a power of two.
	off &= fifo->mask;
	// With size 8, off 6 and len 5, l is 2: two elements go to slots 6 and 7, the other three to
	// slots 0 to 2. Without a wrap the second copy has length 0.
	unsigned int l = len < size - off ? len : size - off;
	char *data = (char *)fifo->data;
	memcpy(data + (size_t)off * esize, src, (size_t)l * esize);
	memcpy(data, (const char *)src + (size_t)l * esize,
	       (size_t)(len - l) * esize);
	__atomic_thread_fence(__ATOMIC_RELEASE); /* the elements first */
}

void copy_out(const struct __kfifo *fifo, void *dst, unsigned int len,
	      unsigned int off)
{
	unsigned int size = fifo->mask + 1, esize = fifo->esize;
	off &= fifo->mask;
	unsigned int l = len < size - off ? len : size - off;
	const char *data = (const char *)fifo->data;
	memcpy(dst, data + (size_t)off * esize, (size_t)l * esize);
	memcpy((char *)dst + (size_t)l * esize, data,
	       (size_t)(len - l) * esize);
	// The copy has to be over before the caller advances out, since that hands the slots back for
	// new elements.
	__atomic_thread_fence(__ATOMIC_ACQ_REL);
}

} /* namespace */

extern "C" int __kfifo_alloc(struct __kfifo *fifo, unsigned int size,
			     size_t esize, gfp_t gfp_mask)
{
	fifo->in = 0;
	fifo->out = 0;
	fifo->esize = (unsigned int)esize;
	// Here size counts elements, while __kfifo_init takes it in bytes.
	if (size < 2 || esize == 0) {
		fifo->data = nullptr;
		fifo->mask = 0;
		return -EINVAL;
	}
	// The capacity may be less than was asked for: 100 elements become 64.
	size = rounddown_pow_of_two(size);
	fifo->data = kmalloc((size_t)size * esize, gfp_mask);
	if (!fifo->data) {
		fifo->mask = 0;
		return -ENOMEM;
	}
	fifo->mask = size - 1;
	return 0;
}

extern "C" void __kfifo_free(struct __kfifo *fifo)
{
	kfree(fifo->data);
	fifo->in = 0;
	fifo->out = 0;
	fifo->esize = 0;
	fifo->data = nullptr;
	fifo->mask = 0;
}

extern "C" int __kfifo_init(struct __kfifo *fifo, void *buffer,
			    unsigned int size, size_t esize)
{
	fifo->in = 0;
	fifo->out = 0;
	fifo->esize = (unsigned int)esize;
	fifo->data = buffer;
	// Bytes become whole elements: 100 bytes of 12-byte elements give 8, hence mask 7.
	if (esize != 0)
		size /= (unsigned int)esize;
	if (size < 2 || esize == 0) {
		fifo->mask = 0;
		return -EINVAL;
	}
	fifo->mask = rounddown_pow_of_two(size) - 1;
	return 0;
}

extern "C" unsigned int __kfifo_in(struct __kfifo *fifo, const void *buf,
				   unsigned int len)
{
	unsigned int room = fifo_unused(fifo);
	if (len > room)
		len = room;
	copy_in(fifo, buf, len, fifo->in);
	// Moved only after copy_in and its fence, so that a reader who sees the new in finds the
	// elements in place.
	fifo->in += len;
	return len;
}

extern "C" unsigned int __kfifo_out_peek(struct __kfifo *fifo, void *buf,
					 unsigned int len)
{
	unsigned int held = fifo->in - fifo->out;
	if (len > held)
		len = held;
	copy_out(fifo, buf, len, fifo->out);
	return len;
}

extern "C" unsigned int __kfifo_out(struct __kfifo *fifo, void *buf,
				    unsigned int len)
{
	// The peek leaves out alone; advancing it afterwards is what consumes the elements.
	len = __kfifo_out_peek(fifo, buf, len);
	fifo->out += len;
	return len;
}

/* The bytes of whole elements in len, and at most what room allows. */
static unsigned int whole_elements(const struct __kfifo *fifo,
				   unsigned long len, unsigned int room)
{
	unsigned long n = fifo->esize ? len / fifo->esize : 0;
	// Compared as unsigned long before narrowing, so a huge len is cut to room and not truncated.
	return n < room ? (unsigned int)n : room;
}

extern "C" int __kfifo_from_user(struct __kfifo *fifo, const void __user *from,
				 unsigned long len, unsigned int *copied)
{
	unsigned int n = whole_elements(fifo, len, fifo_unused(fifo));
	unsigned int size = fifo->mask + 1, esize = fifo->esize;
	unsigned int off = fifo->in & fifo->mask;
	unsigned int l = n < size - off ? n : size - off;
	char *data = (char *)fifo->data;
	unsigned int done = 0;
	int ret = 0;
	/* The elements the process's memory gave whole. */
	unsigned long left = copy_from_user(data + (size_t)off * esize, from,
					    (unsigned long)l * esize);
	if (left) {
		// left is in bytes, and an element that arrived in part does not count: l = 4, esize = 4
		// and left = 6 give (16 - 6) / 4 = 2.
		done = (unsigned int)(((unsigned long)l * esize - left) /
				      esize);
		ret = -EFAULT;
	} else {
		done = l;
		left = copy_from_user(
			data, (const char __user *)from + (size_t)l * esize,
			(unsigned long)(n - l) * esize);
		done += (unsigned int)(((unsigned long)(n - l) * esize - left) /
				       esize);
		if (left)
			ret = -EFAULT;
	}
	__atomic_thread_fence(__ATOMIC_RELEASE);
	// Even with -EFAULT, the elements that came whole are queued, and *copied reports their bytes.
	fifo->in += done;
	*copied = done * esize;
	return ret;
}

extern "C" int __kfifo_to_user(struct __kfifo *fifo, void __user *to,
			       unsigned long len, unsigned int *copied)
{
	unsigned int n = whole_elements(fifo, len, fifo->in - fifo->out);
	unsigned int size = fifo->mask + 1, esize = fifo->esize;
	unsigned int off = fifo->out & fifo->mask;
	unsigned int l = n < size - off ? n : size - off;
	const char *data = (const char *)fifo->data;
	unsigned int done = 0;
	int ret = 0;
	/* A copy out writes all of its bytes or none. */
	if (copy_to_user(to, data + (size_t)off * esize,
			 (unsigned long)l * esize)) {
		// done stays 0, so nothing is consumed and the elements can be read again.
		ret = -EFAULT;
	} else {
		// The first piece has reached the caller, so it is consumed even if the second one faults.
		done = l;
		if (copy_to_user((char __user *)to + (size_t)l * esize, data,
				 (unsigned long)(n - l) * esize))
			ret = -EFAULT;
		else
			done = n;
	}
	fifo->out += done;
	*copied = done * esize;
	return ret;
}
