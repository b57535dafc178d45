/* The kernel services' cases, run by C code built as a driver's module
 * is built (service_cases.c), so that the tables test the headers as
 * drivers meet them. */
#ifndef TESTS_SERVICES_SERVICE_CASES_H
#define TESTS_SERVICES_SERVICE_CASES_H

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Lists: entries 1..8, each op on them; the list's ids front to
 * back, checked back to front as well ("broken" when the two disagree). */
enum list_op {
	L_ADD,	    /* list_add(a, list b) */
	L_ADD_TAIL, /* list_add_tail(a, list b) */
	L_DEL,	    /* list_del(a) */
	L_DEL_INIT, /* list_del_init(a) */
	L_MOVE,	    /* list_move(a, list b) */
	L_MOVE_TAIL,
	L_SPLICE,      /* list_splice(list a, list b) */
	L_SPLICE_TAIL, /* list_splice_tail */
	L_SPLICE_INIT, /* list_splice_init(list a, list b) */
	L_SPLICE_TAIL_INIT,
	L_CUT,	  /* list_cut_position(list a, list b, at entry c or 0: b) */
	L_ROTATE, /* list_rotate_left(list a) */
	L_REPLACE_INIT, /* list_replace_init(a, c) */
	L_DROP_EVEN, /* list_for_each_entry_safe over list a, deleting evens */
};
struct list_step {
	enum list_op op;
	int a, b, c;
};
/* Runs the steps on lists 0 and 1 (a list number where the op takes one):
 * writes "0: ids | 1: ids | first=ID|empty singular=N" to out. */
void run_list_steps(const struct list_step *steps, unsigned n, char *out,
		    unsigned long size);

/* Hash chains: ids pushed with hlist_add_head (positive) or deleted
 * (negative); the chain's ids in order. */
void run_hlist_steps(const int *steps, unsigned n, char *out,
		     unsigned long size);

/* ---- Bit operations on a map of two words ---- */
enum bit_op {
	B_SET,
	B_CLEAR,
	B_CHANGE,
	B_TEST,
	B_TEST_AND_SET,
	B_TEST_AND_CLEAR,
	B_TEST_AND_CHANGE,
	B__SET,
	B__CLEAR,
	B__TEST_AND_SET,
	B_FIND_FIRST,	   /* find_first_bit(map, nr) */
	B_FIND_NEXT,	   /* find_next_bit(map, 2 words, nr) */
	B_FIND_FIRST_ZERO, /* find_first_zero_bit(map, nr) */
	B_FIND_NEXT_ZERO,
	B_FFS, /* of the first word */
	B_FLS,
	B__FFS,
	B__FLS,
	B_FFZ,
	B_HWEIGHT,
	B_COUNT_SET, /* for_each_set_bit over nr bits: how many */
};
/* The op's result (0 for those that give none); the map after it in
 * map[0..1]. */
unsigned long run_bit_op(enum bit_op op, int nr, unsigned long map[2]);

/* ---- Atomic counters ---- */
enum atomic_op {
	A_READ,
	A_SET,
	A_ADD,
	A_SUB,
	A_INC,
	A_DEC,
	A_ADD_RETURN,
	A_SUB_RETURN,
	A_INC_RETURN,
	A_DEC_RETURN,
	A_INC_AND_TEST,
	A_DEC_AND_TEST,
	A_SUB_AND_TEST,
	A_ADD_NEGATIVE,
	A_CMPXCHG, /* old value, new value */
	A_XCHG,
	A_ADD_UNLESS, /* a unless b */
	A_INC_NOT_ZERO,
};
/* The op's result on a counter holding *value (which it updates). */
int run_atomic_op(enum atomic_op op, int *value, int a, int b);

/* ---- Queues ---- */
enum fifo_op {
	F_PUT,	 /* kfifo_put(&v) */
	F_GET,	 /* kfifo_get */
	F_PEEK,	 /* kfifo_peek */
	F_IN,	 /* kfifo_in of a values a, a+1, ... (b of them) */
	F_OUT,	 /* kfifo_out of up to a values */
	F_RESET, /* kfifo_reset */
	F_SKIP,
};
struct fifo_step {
	enum fifo_op op;
	int a, b;
};
/* On DECLARE_KFIFO(int, 8) (storage 0) or a struct kfifo of bytes from
 * kfifo_alloc(size) (storage size): each step's result and what it gave,
 * then "len=N avail=N", in out. */
void run_fifo_steps(unsigned storage, const struct fifo_step *steps, unsigned n,
		    char *out, unsigned long size);
/* kfifo_alloc(size) of elements of esize bytes: the result, and
 * kfifo_size in *fifo_size. */
int fifo_alloc_size(unsigned size, unsigned esize, unsigned *fifo_size);

/* ---- Helpers of kernel.h ---- */
int min_int(int a, int b);
int max_int(int a, int b);
unsigned clamp_unsigned(unsigned v, unsigned lo, unsigned hi);
int clamp_t_int(long v, long lo, long hi);
long min_t_long(unsigned a, long b);
unsigned long array_size_of_table(void);
unsigned long div_round_up(unsigned long n, unsigned long d);
unsigned long align_up(unsigned long x, unsigned long a);
/* The container_of of a record's member address: the record's address. */
const void *record_of_member(const void *member);

/* ---- Command numbers: the module's own encoding of each ---- */
unsigned ioc(unsigned dir, unsigned type, unsigned nr, unsigned size);
/* _IO, _IOR, _IOW, _IOWR of type, nr and a record of 4, 68 or 104
 * bytes (which); the decoders' fields of cmd in fields[0..3] (dir, type,
 * nr, size). */
unsigned ioc_macro(char kind, unsigned type, unsigned nr, int which);
void ioc_fields(unsigned cmd, unsigned fields[4]);

/* ---- Tracepoints: a tracepoint of the cases' own, case_event(value),
 * and two probes, 'a' and 'b', each registered with a number as its data.
 * Steps: register, unregister, fire.  Writes each step's mark ("r0",
 * "u-2", "f" followed by every probe's "a1:5" as it is called), then
 * "key=N", the tracepoint's key after the last step.  What the steps
 * left registered is unregistered at the end. */
enum trace_op {
	T_REGISTER,   /* probe (0 'a', 1 'b', 2 null), data */
	T_UNREGISTER, /* probe, data */
	T_FIRE,	      /* value in data */
};
struct trace_step {
	enum trace_op op;
	int probe, data;
};
void run_trace_steps(const struct trace_step *steps, unsigned n, char *out,
		     unsigned long size);

#ifdef __cplusplus
}
#endif

#endif /* TESTS_SERVICES_SERVICE_CASES_H */
