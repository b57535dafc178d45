/* First-in first-out queues of fixed-size elements over a ring whose size
 * is a power of two: in and out count every element ever put and taken,
 * and their difference is the length, so the ring is never ambiguous
 * between full and empty.  One reader and one writer need no lock (the
 * counters move after the elements, behind a barrier); any more take
 * the _spinlocked forms or a lock of their own.
 *
 * A queue is declared with its storage (DECLARE_KFIFO(name, type, size),
 * then INIT_KFIFO) or as a pointer to storage given later (struct kfifo
 * or DECLARE_KFIFO_PTR, then kfifo_alloc or kfifo_init, which use the
 * largest power of two that fits).  The macros are typed by the queue:
 * kfifo_put(fifo, &value) and kfifo_get(fifo, &value) move one element,
 * kfifo_in and kfifo_out several, each giving the number moved. */
#ifndef PLATFORM_LINUX_KFIFO_H
#define PLATFORM_LINUX_KFIFO_H

#include "asm/barrier.h"
#include "linux/kernel.h"
#include "linux/slab.h"
#include "linux/spinlock.h"
#include "linux/types.h"

struct __kfifo {
	unsigned int in;
	unsigned int out;
	unsigned int mask; /* the ring's elements less one */
	unsigned int esize;
	void *data;
};

/* The queue, and in the union beside it the element type, which only the
 * macros' typeof reads. */
#define __STRUCT_KFIFO_COMMON(datatype, ptrtype) \
	union {                                  \
		struct __kfifo kfifo;            \
		datatype *type;                  \
		ptrtype *ptr;                    \
		const ptrtype *ptr_const;        \
	}

/* A size that is no power of two of at least 2 is a negative array. */
#define __STRUCT_KFIFO(type, size, ptrtype)                                    \
	{                                                                      \
		__STRUCT_KFIFO_COMMON(type, ptrtype);                          \
		type buf[((size) < 2 || ((size) & ((size)-1))) ? -1 : (size)]; \
	}
#define STRUCT_KFIFO(type, size) struct __STRUCT_KFIFO(type, size, type)

#define __STRUCT_KFIFO_PTR(type, ptrtype)             \
	{                                             \
		__STRUCT_KFIFO_COMMON(type, ptrtype); \
	}
#define STRUCT_KFIFO_PTR(type) struct __STRUCT_KFIFO_PTR(type, type)

/* A queue of bytes, its storage given by kfifo_alloc or kfifo_init.  C
 * only: C++ allows no member named as its class, and C++ code declares
 * DECLARE_KFIFO_PTR(name, unsigned char) instead. */
#ifndef __cplusplus
struct kfifo {
	__STRUCT_KFIFO_COMMON(unsigned char, void);
};
#endif

#define DECLARE_KFIFO_PTR(fifo, type) STRUCT_KFIFO_PTR(type) fifo
#define DECLARE_KFIFO(fifo, type, size) STRUCT_KFIFO(type, size) fifo

#define INIT_KFIFO(fifo)                                    \
	(void)__extension__({                               \
		__typeof__(&(fifo)) __tmp = &(fifo);        \
		struct __kfifo *__kfifo = &__tmp->kfifo;    \
		__kfifo->in = 0;                            \
		__kfifo->out = 0;                           \
		__kfifo->mask = ARRAY_SIZE(__tmp->buf) - 1; \
		__kfifo->esize = sizeof(*__tmp->buf);       \
		__kfifo->data = __tmp->buf;                 \
		0;                                          \
	})

#ifdef __cplusplus
extern "C" {
#endif

/* Storage for the largest power of two of elements up to size (at least
 * 2): 0, or -EINVAL for a size below 2, -ENOMEM without memory. */
int __kfifo_alloc(struct __kfifo *fifo, unsigned int size, size_t esize,
		  gfp_t gfp_mask);
void __kfifo_free(struct __kfifo *fifo);
/* The caller's buffer of size bytes as the storage: 0 or -EINVAL. */
int __kfifo_init(struct __kfifo *fifo, void *buffer, unsigned int size,
		 size_t esize);
/* Up to len elements in or out: the number moved. */
unsigned int __kfifo_in(struct __kfifo *fifo, const void *buf,
			unsigned int len);
unsigned int __kfifo_out(struct __kfifo *fifo, void *buf, unsigned int len);
/* As __kfifo_out, the elements left in the queue. */
unsigned int __kfifo_out_peek(struct __kfifo *fifo, void *buf,
			      unsigned int len);
/* Up to len bytes (whole elements) between the queue and the calling
 * process: 0 or -EFAULT, the bytes moved in *copied.  Elements whose
 * copy failed stay where they were. */
int __kfifo_from_user(struct __kfifo *fifo, const void __user *from,
		      unsigned long len, unsigned int *copied);
int __kfifo_to_user(struct __kfifo *fifo, void __user *to, unsigned long len,
		    unsigned int *copied);

#ifdef __cplusplus
}
#endif

#define kfifo_initialized(fifo) ((fifo)->kfifo.mask != 0)
#define kfifo_esize(fifo) ((fifo)->kfifo.esize)
#define kfifo_size(fifo) ((fifo)->kfifo.mask + 1)
#define kfifo_reset(fifo)                               \
	(void)__extension__({                           \
		__typeof__((fifo) + 1) __tmp = (fifo);  \
		__tmp->kfifo.in = __tmp->kfifo.out = 0; \
		0;                                      \
	})
/* Drops what the queue holds; for its reader only. */
#define kfifo_reset_out(fifo)                          \
	(void)__extension__({                          \
		__typeof__((fifo) + 1) __tmp = (fifo); \
		__tmp->kfifo.out = __tmp->kfifo.in;    \
		0;                                     \
	})
#define kfifo_len(fifo)                                 \
	__extension__({                                 \
		__typeof__((fifo) + 1) __tmpl = (fifo); \
		__tmpl->kfifo.in - __tmpl->kfifo.out;   \
	})
#define kfifo_is_empty(fifo)                            \
	__extension__({                                 \
		__typeof__((fifo) + 1) __tmpq = (fifo); \
		__tmpq->kfifo.in == __tmpq->kfifo.out;  \
	})
#define kfifo_is_full(fifo)                             \
	__extension__({                                 \
		__typeof__((fifo) + 1) __tmpq = (fifo); \
		kfifo_len(__tmpq) > __tmpq->kfifo.mask; \
	})
#define kfifo_avail(fifo)                               \
	__extension__({                                 \
		__typeof__((fifo) + 1) __tmpq = (fifo); \
		kfifo_size(__tmpq) - kfifo_len(__tmpq); \
	})
#define kfifo_skip(fifo)                               \
	(void)__extension__({                          \
		__typeof__((fifo) + 1) __tmp = (fifo); \
		if (!kfifo_is_empty(__tmp))            \
			__tmp->kfifo.out++;            \
		0;                                     \
	})

#define kfifo_alloc(fifo, size, gfp_mask)                                  \
	__extension__({                                                    \
		__typeof__((fifo) + 1) __tmp = (fifo);                     \
		__kfifo_alloc(&__tmp->kfifo, (size), sizeof(*__tmp->type), \
			      (gfp_mask));                                 \
	})
#define kfifo_free(fifo)                               \
	(void)__extension__({                          \
		__typeof__((fifo) + 1) __tmp = (fifo); \
		__kfifo_free(&__tmp->kfifo);           \
		0;                                     \
	})
#define kfifo_init(fifo, buffer, size)                        \
	__extension__({                                       \
		__typeof__((fifo) + 1) __tmp = (fifo);        \
		__kfifo_init(&__tmp->kfifo, (buffer), (size), \
			     sizeof(*__tmp->type));           \
	})

/* One element from *val in: 1, or 0 when the queue is full. */
#define kfifo_put(fifo, val)                                                   \
	__extension__({                                                        \
		__typeof__((fifo) + 1) __tmp = (fifo);                         \
		const __typeof__(*__tmp->type) *__val = (val);                 \
		struct __kfifo *__kfifo = &__tmp->kfifo;                       \
		unsigned int __ret = !kfifo_is_full(__tmp);                    \
		if (__ret) {                                                   \
			((__typeof__(__tmp->type))                             \
				 __kfifo->data)[__kfifo->in & __kfifo->mask] = \
				*__val;                                        \
			smp_wmb();                                             \
			__kfifo->in++;                                         \
		}                                                              \
		__ret;                                                         \
	})
/* One element out to *val: 1, or 0 when the queue is empty. */
#define kfifo_get(fifo, val)                                             \
	__extension__({                                                  \
		__typeof__((fifo) + 1) __tmp = (fifo);                   \
		__typeof__(__tmp->type) __val = (val);                   \
		struct __kfifo *__kfifo = &__tmp->kfifo;                 \
		unsigned int __ret = !kfifo_is_empty(__tmp);             \
		if (__ret) {                                             \
			*__val = ((__typeof__(__tmp->type))              \
					  __kfifo->data)[__kfifo->out &  \
							 __kfifo->mask]; \
			smp_wmb();                                       \
			__kfifo->out++;                                  \
		}                                                        \
		__ret;                                                   \
	})
/* As kfifo_get, the element left in the queue. */
#define kfifo_peek(fifo, val)                                            \
	__extension__({                                                  \
		__typeof__((fifo) + 1) __tmp = (fifo);                   \
		__typeof__(__tmp->type) __val = (val);                   \
		struct __kfifo *__kfifo = &__tmp->kfifo;                 \
		unsigned int __ret = !kfifo_is_empty(__tmp);             \
		if (__ret)                                               \
			*__val = ((__typeof__(__tmp->type))              \
					  __kfifo->data)[__kfifo->out &  \
							 __kfifo->mask]; \
		__ret;                                                   \
	})

#define kfifo_in(fifo, buf, n)                                 \
	__extension__({                                        \
		__typeof__((fifo) + 1) __tmp = (fifo);         \
		const __typeof__(*__tmp->type) *__buf = (buf); \
		__kfifo_in(&__tmp->kfifo, __buf, (n));         \
	})
#define kfifo_out(fifo, buf, n)                         \
	__extension__({                                 \
		__typeof__((fifo) + 1) __tmp = (fifo);  \
		__typeof__(__tmp->type) __buf = (buf);  \
		__kfifo_out(&__tmp->kfifo, __buf, (n)); \
	})
#define kfifo_out_peek(fifo, buf, n)                         \
	__extension__({                                      \
		__typeof__((fifo) + 1) __tmp = (fifo);       \
		__typeof__(__tmp->type) __buf = (buf);       \
		__kfifo_out_peek(&__tmp->kfifo, __buf, (n)); \
	})
#define kfifo_in_spinlocked(fifo, buf, n, lock)        \
	__extension__({                                \
		unsigned long __flags;                 \
		unsigned int __ret;                    \
		spin_lock_irqsave(lock, __flags);      \
		__ret = kfifo_in(fifo, buf, n);        \
		spin_unlock_irqrestore(lock, __flags); \
		__ret;                                 \
	})
#define kfifo_out_spinlocked(fifo, buf, n, lock)       \
	__extension__({                                \
		unsigned long __flags;                 \
		unsigned int __ret;                    \
		spin_lock_irqsave(lock, __flags);      \
		__ret = kfifo_out(fifo, buf, n);       \
		spin_unlock_irqrestore(lock, __flags); \
		__ret;                                 \
	})
#define kfifo_from_user(fifo, from, len, copied)                           \
	__extension__({                                                    \
		__typeof__((fifo) + 1) __tmp = (fifo);                     \
		__kfifo_from_user(&__tmp->kfifo, (from), (len), (copied)); \
	})
#define kfifo_to_user(fifo, to, len, copied)                           \
	__extension__({                                                \
		__typeof__((fifo) + 1) __tmp = (fifo);                 \
		__kfifo_to_user(&__tmp->kfifo, (to), (len), (copied)); \
	})

#endif /* PLATFORM_LINUX_KFIFO_H */
