/* The cases' side built as a driver is: kernel headers only. */
#include <linux/atomic.h>
#include <linux/bitops.h>
#include <linux/errno.h>
#include <linux/ioctl.h>
#include <linux/kernel.h>
#include <linux/kfifo.h>
#include <linux/list.h>
#include <linux/string.h>
#include <linux/tracepoint.h>

#include "service_cases.h"

/* Runs table-driven cases on the kernel's lists, bit operations, atomics, queues, arithmetic
   helpers, ioctl numbers and tracepoints, and hands back plain values or text to compare. The
   sequence runners interpret an array of steps over objects of their own, then report through a
   struct writer wrapped round the caller's buffer. That buffer needs room for at least one byte,
   as the runners end it before looking at its size. Probes take no writer argument, so they find
   the current one in trace_out, which allows one trace run at a time. */
struct entry {
	int id;
	struct list_head node;
};

/* used counts the characters asked for, not those stored, so it passes size once text has been cut
   off. */
struct writer {
	char *out;
	unsigned long size, used;
};

/* GCC takes a trailing attribute on a declaration but not on a definition, hence the separate
   prototype; it has the compiler check the arguments against fmt. */
static void put_text(struct writer *w, const char *fmt, ...)
	__attribute__((format(printf, 2, 3)));

static void put_text(struct writer *w, const char *fmt, ...)
{
	va_list ap;
	int n;
	/* Without this, size - used would wrap to a huge length after a cut. With size 8 and used 6,
	   "12345" stores one character and the terminator, used becomes 11, and later calls stop here. */
	if (w->used >= w->size)
		return;
	va_start(ap, fmt);
	n = vsnprintf(w->out + w->used, w->size - w->used, fmt, ap);
	va_end(ap);
	if (n > 0)
		w->used += (unsigned long)n;
}

/* The ids front to back; "broken" when back to front disagrees. */
static void put_list(struct writer *w, struct list_head *head)
{
	struct entry *e;
	int ids[16], n = 0, i = 0;
	list_for_each_entry(e, head, node)
	{
		/* The callers have nine entries at most, so 16 is reached only when the forward links
		   never come back to the head. Stopping ends the walk and keeps the writes inside ids. */
		if (n == 16)
			break;
		ids[n++] = e->id;
	}
	list_for_each_entry_reverse(e, head, node)
	{
		/* For ids 1 2 3 the first entry met backward must be ids[2]. The i >= n test also ends a
		   backward walk that never returns to the head. */
		if (i >= n || ids[n - 1 - i] != e->id) {
			put_text(w, "broken");
			return;
		}
		i++;
	}
	/* The backward walk matched as far as it went but met fewer entries. */
	if (i != n) {
		put_text(w, "broken");
		return;
	}
	for (i = 0; i < n; i++)
		put_text(w, i ? " %d" : "%d", ids[i]);
}

/* Operands index e and lists unchecked: entry numbers must be 0 to 8 and list numbers 0 or 1. */
void run_list_steps(const struct list_step *steps, unsigned n, char *out,
		    unsigned long size)
{
	/* Ids 1 to 8 index the array directly. Entry 0 is left spare, so that c == 0 can stand for the
	   list head in L_CUT. */
	struct entry e[9];
	struct list_head lists[2];
	struct writer w = { out, size, 0 };
	struct entry *pos, *next;
	unsigned i;
	int k;

	for (k = 0; k < 9; k++) {
		e[k].id = k;
		INIT_LIST_HEAD(&e[k].node);
	}
	INIT_LIST_HEAD(&lists[0]);
	INIT_LIST_HEAD(&lists[1]);
	out[0] = '\0';
	for (i = 0; i < n; i++) {
		const struct list_step *s = &steps[i];
		switch (s->op) {
		case L_ADD:
			list_add(&e[s->a].node, &lists[s->b]);
			break;
		case L_ADD_TAIL:
			list_add_tail(&e[s->a].node, &lists[s->b]);
			break;
		case L_DEL:
			list_del(&e[s->a].node);
			break;
		case L_DEL_INIT:
			list_del_init(&e[s->a].node);
			break;
		case L_MOVE:
			list_move(&e[s->a].node, &lists[s->b]);
			break;
		case L_MOVE_TAIL:
			list_move_tail(&e[s->a].node, &lists[s->b]);
			break;
		case L_SPLICE:
			/* list_splice leaves the source head pointing at entries that now belong to the other
			   list. Walking from it would never meet that head again, so it is reset before
			   put_list reads it. */
			list_splice(&lists[s->a], &lists[s->b]);
			INIT_LIST_HEAD(&lists[s->a]); /* its links are stale */
			break;
		case L_SPLICE_TAIL:
			list_splice_tail(&lists[s->a], &lists[s->b]);
			INIT_LIST_HEAD(&lists[s->a]);
			break;
		case L_SPLICE_INIT:
			/* The _init forms must empty the source head themselves, so nothing is reset here to
			   hide a failure. */
			list_splice_init(&lists[s->a], &lists[s->b]);
			break;
		case L_SPLICE_TAIL_INIT:
			list_splice_tail_init(&lists[s->a], &lists[s->b]);
			break;
		case L_CUT:
			/* Moves the front of list b, up to and including entry c, into list a, whose old links
			   are overwritten. With b holding 1 2 3 and c = 2, a becomes 1 2 and b keeps 3.
			   Cutting at the head itself leaves a empty. */
			list_cut_position(&lists[s->a], &lists[s->b],
					  s->c ? &e[s->c].node : &lists[s->b]);
			break;
		case L_ROTATE:
			list_rotate_left(&lists[s->a]);
			break;
		case L_REPLACE_INIT:
			/* Entry c takes a's place, and a is left linked to itself. c should be on no list
			   beforehand, since its links are overwritten. */
			list_replace_init(&e[s->a].node, &e[s->c].node);
			break;
		case L_DROP_EVEN:
			/* The safe walk fetches next before the body runs, because list_del spoils the links
			   of the entry it removes. */
			list_for_each_entry_safe(pos, next, &lists[s->a],
						 node) if (pos->id % 2 == 0)
				list_del(&pos->node);
			break;
		}
	}
	put_text(&w, "0: ");
	put_list(&w, &lists[0]);
	put_text(&w, " | 1: ");
	put_list(&w, &lists[1]);
	/* An empty list has no first entry: list_first_entry would make one out of the head itself. */
	if (list_empty(&lists[0]))
		put_text(&w, " | empty");
	else
		put_text(&w, " | first=%d",
			 list_first_entry(&lists[0], struct entry, node)->id);
	put_text(&w, " singular=%d", list_is_singular(&lists[0]));
}

struct hentry {
	int id;
	struct hlist_node node;
};

/* A positive step pushes that entry at the front, a step from 0 to -100 removes the entry of the
   negated number, and anything lower empties the chain. Steps 1, 2, 3, -2 build 3 2 1 and then
   give "3 1". Entry numbers must stay within 8, and an entry must be off the chain before it is
   pushed. */
void run_hlist_steps(const int *steps, unsigned n, char *out,
		     unsigned long size)
{
	struct hentry e[9];
	HLIST_HEAD(chain);
	struct writer w = { out, size, 0 };
	struct hentry *pos;
	struct hlist_node *link, *tmp;
	unsigned i;
	int k, first = 1;

	for (k = 0; k < 9; k++) {
		e[k].id = k;
		/* Marks the node as unhashed, which makes hlist_del_init do nothing for an entry that was
		   not added. */
		INIT_HLIST_NODE(&e[k].node);
	}
	out[0] = '\0';
	for (i = 0; i < n; i++) {
		if (steps[i] > 0)
			hlist_add_head(&e[steps[i]].node, &chain);
		else if (steps[i] < -100) /* all, as a safe walk */
			hlist_for_each_safe(link, tmp, &chain)
				hlist_del_init(link);
		else
			hlist_del_init(&e[-steps[i]].node);
	}
	hlist_for_each_entry(pos, link, &chain, node)
	{
		put_text(&w, first ? "%d" : " %d", pos->id);
		first = 0;
	}
	if (hlist_empty(&chain))
		put_text(&w, "empty");
}

/* nr is a bit number for the set, clear, change and test operations, a size in bits for the
   find-first forms and B_COUNT_SET, and the starting bit for the find-next forms, which search
   both words. A search that finds nothing returns its size. The operations on a single word ignore
   nr. */
unsigned long run_bit_op(enum bit_op op, int nr, unsigned long map[2])
{
	switch (op) {
	case B_SET:
		set_bit(nr, map);
		return 0;
	case B_CLEAR:
		clear_bit(nr, map);
		return 0;
	case B_CHANGE:
		change_bit(nr, map);
		return 0;
	case B_TEST:
		return (unsigned long)test_bit(nr, map);
	case B_TEST_AND_SET:
		return (unsigned long)test_and_set_bit(nr, map);
	case B_TEST_AND_CLEAR:
		return (unsigned long)test_and_clear_bit(nr, map);
	case B_TEST_AND_CHANGE:
		return (unsigned long)test_and_change_bit(nr, map);
	case B__SET:
		__set_bit(nr, map);
		return 0;
	case B__CLEAR:
		__clear_bit(nr, map);
		return 0;
	case B__TEST_AND_SET:
		return (unsigned long)__test_and_set_bit(nr, map);
	case B_FIND_FIRST:
		return find_first_bit(map, (unsigned long)nr);
	case B_FIND_NEXT:
		return find_next_bit(map, 2 * BITS_PER_LONG, (unsigned long)nr);
	case B_FIND_FIRST_ZERO:
		return find_first_zero_bit(map, (unsigned long)nr);
	case B_FIND_NEXT_ZERO:
		return find_next_zero_bit(map, 2 * BITS_PER_LONG,
					  (unsigned long)nr);
	case B_FFS:
		/* The cast keeps the low 32 bits, so higher bits of a 64-bit word are not seen. ffs and
		   fls count from 1 and give 0 for no bit, whereas __ffs and __fls count from 0 and need a
		   nonzero word: for 8, ffs gives 4 and __ffs gives 3. */
		return (unsigned long)ffs((int)map[0]);
	case B_FLS:
		return (unsigned long)fls((int)map[0]);
	case B__FFS:
		return __ffs(map[0]);
	case B__FLS:
		return __fls(map[0]);
	case B_FFZ:
		/* Needs a word with at least one zero bit. */
		return ffz(map[0]);
	case B_HWEIGHT:
		return hweight_long(map[0]);
	case B_COUNT_SET: {
		unsigned long bit, count = 0;
		for_each_set_bit(bit, map, (unsigned long)nr) count++;
		return count;
	}
	}
	return ~0UL;
}

/* The operation works on a local atomic_t loaded from *value, which is stored back afterwards.
   Operations without a result leave r at 0. */
int run_atomic_op(enum atomic_op op, int *value, int a, int b)
{
	atomic_t v = ATOMIC_INIT(*value);
	int r = 0;
	switch (op) {
	case A_READ:
		r = atomic_read(&v);
		break;
	case A_SET:
		atomic_set(&v, a);
		break;
	case A_ADD:
		atomic_add(a, &v);
		break;
	case A_SUB:
		atomic_sub(a, &v);
		break;
	case A_INC:
		atomic_inc(&v);
		break;
	case A_DEC:
		atomic_dec(&v);
		break;
	case A_ADD_RETURN:
		r = atomic_add_return(a, &v);
		break;
	case A_SUB_RETURN:
		r = atomic_sub_return(a, &v);
		break;
	case A_INC_RETURN:
		r = atomic_inc_return(&v);
		break;
	case A_DEC_RETURN:
		r = atomic_dec_return(&v);
		break;
	case A_INC_AND_TEST:
		r = atomic_inc_and_test(&v);
		break;
	case A_DEC_AND_TEST:
		r = atomic_dec_and_test(&v);
		break;
	case A_SUB_AND_TEST:
		r = atomic_sub_and_test(a, &v);
		break;
	case A_ADD_NEGATIVE:
		r = atomic_add_negative(a, &v);
		break;
	case A_CMPXCHG:
		/* Returns the old value whether or not it swapped. From 5, a = 5 and b = 9 return 5 and
		   leave 9, while a = 4 returns 5 and leaves 5. */
		r = atomic_cmpxchg(&v, a, b);
		break;
	case A_XCHG:
		r = atomic_xchg(&v, a);
		break;
	case A_ADD_UNLESS:
		r = atomic_add_unless(&v, a, b);
		break;
	case A_INC_NOT_ZERO:
		r = atomic_inc_not_zero(&v);
		break;
	}
	*value = atomic_read(&v);
	return r;
}

/* A step on a queue of ints or of bytes, its results to w. */
#define FIFO_STEP(fifo, type, s, w)                                            \
	do {                                                                   \
		type v_ = (type)(s)->a, buf_[32];                              \
		unsigned int got_, k_;                                         \
		switch ((s)->op) {                                             \
		case F_PUT:                                                    \
			put_text(w, "put=%u ", kfifo_put(fifo, &v_));          \
			break;                                                 \
		case F_GET:                                                    \
			got_ = kfifo_get(fifo, &v_);                           \
			put_text(w, got_ ? "get=%d " : "get=none ", (int)v_);  \
			break;                                                 \
		case F_PEEK:                                                   \
			got_ = kfifo_peek(fifo, &v_);                          \
			put_text(w, got_ ? "peek=%d " : "peek=none ",          \
				 (int)v_);                                     \
			break;                                                 \
		case F_IN:                                                     \
			for (k_ = 0; k_ < (unsigned)(s)->b && k_ < 32; k_++)   \
				buf_[k_] = (type)((s)->a + (int)k_);           \
			put_text(w, "in=%u ",                                  \
				 kfifo_in(fifo, buf_, (unsigned)(s)->b));      \
			break;                                                 \
		case F_OUT:                                                    \
			got_ = kfifo_out(fifo, buf_, (unsigned)(s)->a);        \
			put_text(w, "out=");                                   \
			for (k_ = 0; k_ < got_; k_++)                          \
				put_text(w, k_ ? ",%d" : "%d", (int)buf_[k_]); \
			put_text(w, got_ ? " " : "none ");                     \
			break;                                                 \
		case F_RESET:                                                  \
			kfifo_reset(fifo);                                     \
			break;                                                 \
		case F_SKIP:                                                   \
			kfifo_skip(fifo);                                      \
			break;                                                 \
		}                                                              \
	} while (0)

/* FIFO_STEP is expanded once per queue because the kfifo macros take the element type from the
   variable they are given. In the byte queue values are cut to 8 bits, so putting 300 reads back
   as 44. A step's buffer holds 32 elements, so F_IN and F_OUT counts must stay within that when
   the queue is larger. */
void run_fifo_steps(unsigned storage, const struct fifo_step *steps, unsigned n,
		    char *out, unsigned long size)
{
	struct writer w = { out, size, 0 };
	unsigned i;
	out[0] = '\0';
	if (storage == 0) {
		DECLARE_KFIFO(ints, int, 8);
		/* DECLARE_KFIFO on the stack only reserves room; the indexes and mask are garbage until
		   this runs. */
		INIT_KFIFO(ints);
		for (i = 0; i < n; i++)
			FIFO_STEP(&ints, int, &steps[i], &w);
		put_text(&w, "len=%u avail=%u", kfifo_len(&ints),
			 kfifo_avail(&ints));
	} else {
		struct kfifo bytes;
		if (kfifo_alloc(&bytes, storage, GFP_KERNEL) != 0) {
			put_text(&w, "no storage");
			return;
		}
		for (i = 0; i < n; i++)
			FIFO_STEP(&bytes, unsigned char, &steps[i], &w);
		put_text(&w, "len=%u avail=%u", kfifo_len(&bytes),
			 kfifo_avail(&bytes));
		kfifo_free(&bytes);
	}
}

/* The mask is the capacity less one, 7 for a queue of 8. It is read before __kfifo_free, which
   clears it. */
int fifo_alloc_size(unsigned size, unsigned esize, unsigned *fifo_size)
{
	struct __kfifo f;
	int ret = __kfifo_alloc(&f, size, esize, GFP_KERNEL);
	*fifo_size = f.mask + 1;
	if (ret == 0)
		__kfifo_free(&f);
	return ret;
}

int min_int(int a, int b)
{
	return min(a, b);
}

int max_int(int a, int b)
{
	return max(a, b);
}

unsigned clamp_unsigned(unsigned v, unsigned lo, unsigned hi)
{
	return clamp(v, lo, hi);
}

/* All three values are cast to int before comparing, so a 64-bit v of 0x100000005 counts as 5. */
int clamp_t_int(long v, long lo, long hi)
{
	return clamp_t(int, v, lo, hi);
}

/* Comparing as long keeps a negative b smaller: 3 and -1 give -1. */
long min_t_long(unsigned a, long b)
{
	return min_t(long, a, b);
}

/* The size is worked out at compile time, so the unset elements are not read. */
unsigned long array_size_of_table(void)
{
	short table_of_seven[7];
	return ARRAY_SIZE(table_of_seven);
}

/* Adds d - 1 before dividing, so 9 by 4 gives 3; d must not be 0. */
unsigned long div_round_up(unsigned long n, unsigned long d)
{
	return DIV_ROUND_UP(n, d);
}

/* a must be a power of two, as the rounding masks off low bits: 13 aligned to 8 gives 16. */
unsigned long align_up(unsigned long x, unsigned long a)
{
	return ALIGN(x, a);
}

/* The leading array keeps member away from offset 0, so container_of has a real distance to
   subtract. */
struct holder {
	char before[3];
	long member;
};

/* Only computes an address; the record is not read. */
const void *record_of_member(const void *member)
{
	return container_of((const long *)member, struct holder, member);
}

unsigned ioc(unsigned dir, unsigned type, unsigned nr, unsigned size)
{
	return _IOC(dir, type, nr, size);
}

/* The ioctl macros take the size from a type, so each size needs a record of its own. */
struct rec4 {
	char b[4];
};
struct rec68 {
	char b[68];
};
struct rec104 {
	char b[104];
};

/* Every branch of the KIND switch returns, so each if ends the function. Any which other than 4 or
   68 selects the 104-byte record, and an unknown kind gives _IO, where the size is 0. */
unsigned ioc_macro(char kind, unsigned type, unsigned nr, int which)
{
#define KIND(rec)                            \
	switch (kind) {                      \
	case 'r':                            \
		return _IOR(type, nr, rec);  \
	case 'w':                            \
		return _IOW(type, nr, rec);  \
	case 'x':                            \
		return _IOWR(type, nr, rec); \
	default:                             \
		return _IO(type, nr);        \
	}
	if (which == 4)
		KIND(struct rec4)
	if (which == 68)
		KIND(struct rec68)
	KIND(struct rec104)
#undef KIND
}

void ioc_fields(unsigned cmd, unsigned fields[4])
{
	fields[0] = _IOC_DIR(cmd);
	fields[1] = _IOC_TYPE(cmd);
	fields[2] = _IOC_NR(cmd);
	fields[3] = _IOC_SIZE(cmd);
}

DECLARE_TRACE(case_event, TP_PROTO(int value), TP_ARGS(value));
/* Creates the __tracepoint_case_event object that the declaration refers to and whose key
   run_trace_steps reads. */
DEFINE_TRACE(case_event);

static struct writer *trace_out;

/* data carries a number in the pointer itself and is not dereferenced. Registered with 1 and fired
   with 5, this adds ":a1:5". */
static void probe_a(void *data, int value)
{
	put_text(trace_out, ":a%ld:%d", (long)data, value);
}

static void probe_b(void *data, int value)
{
	put_text(trace_out, ":b%ld:%d", (long)data, value);
}

/* Indexed by a step's probe; the NULL at 2 lets a step try to register no probe. */
static void (*const case_probes[])(void *, int) = { probe_a, probe_b, NULL };

void run_trace_steps(const struct trace_step *steps, unsigned n, char *out,
		     unsigned long size)
{
	struct writer w = { out, size, 0 };
	unsigned i;

	out[0] = '\0';
	/* Must be set before the first fire, as the probes write through it. */
	trace_out = &w;
	for (i = 0; i < n; i++) {
		const struct trace_step *t = &steps[i];
		void (*probe)(void *, int) = case_probes[t->probe];
		void *data = (void *)(long)t->data;

		if (i)
			put_text(&w, " ");
		switch (t->op) {
		case T_REGISTER:
			put_text(&w, "r%d",
				 register_trace_case_event(probe, data));
			break;
		case T_UNREGISTER:
			put_text(&w, "u%d",
				 unregister_trace_case_event(probe, data));
			break;
		case T_FIRE:
			put_text(&w, "f");
			/* Probes run inside this call, so their marks follow the "f" directly. */
			trace_case_event(t->data);
			break;
		}
	}
	put_text(&w, " key=%d",
		 atomic_read(&__tracepoint_case_event.key.enabled));
	/* The tracepoint outlives this call but w does not, so a probe left behind would write into a
	   later run. Steps already unregistered are tried again and the result is ignored. This comes
	   after the key is printed, which must show the state the steps left. */
	for (i = 0; i < n; i++)
		if (steps[i].op == T_REGISTER && case_probes[steps[i].probe])
			unregister_trace_case_event(
				case_probes[steps[i].probe],
				(void *)(long)steps[i].data);
	trace_out = NULL;
}
