/* The recording fake: one operation table per channel id, a bounded log of
 * the calls its entries receive. */
#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "media_host.h"
#include "media_process_testing.h"

namespace
{

// The initialiser of fake spells out four source and ten destination channels by hand. Should
// these counts grow, add entries there too: the elements left out would start with null entries in
// their tables until the first reset.
constexpr unsigned src_num = MEDIA_VPU_CHAN_NUM;
constexpr unsigned dst_num = MEDIA_ENC_CHAN_NUM + 2; /* and VOU, aux */
// Destination slots 0 to MEDIA_ENC_CHAN_NUM - 1 are the encoders, and these two follow them.
// dst_slot and media_fake_dst_id both rely on this layout and have to change together.
constexpr unsigned vou_slot = MEDIA_ENC_CHAN_NUM;
constexpr unsigned aux_slot = MEDIA_ENC_CHAN_NUM + 1;

/* The table comes first: the entries find their channel from the table's
 * address alone, as a driver's entries do. */
struct src_chan {
	media_src_ops ops;
	// Indexed by the entry's distance from MEDIA_FAKE_SRC_BIND, so the order must stay that of the
	// media_fake_entry values.
	int32_t result[4]; /* bind, unbind, getbind, bind_aux */
	const media_dst_ops *peer;
	media_fake_fill fill;
};

struct dst_chan {
	media_dst_ops ops;
	int32_t result[3]; /* bind, unbind, getbind */
	const media_src_ops *peer;
	media_fake_fill fill;
};

int32_t src_bind(const media_src_ops *s, const media_dst_ops *d);
int32_t src_unbind(const media_src_ops *s);
int32_t src_getbind(const media_src_ops *s, const media_dst_ops **d);
int32_t src_bind_aux(const media_src_ops *s, const media_dst_ops *d);
int32_t dst_reserved(void);
int32_t dst_bind(const media_src_ops *s, const media_dst_ops *d);
int32_t dst_unbind(const media_dst_ops *d);
int32_t dst_getbind(const media_src_ops **s, const media_dst_ops *d);

/* A channel as a reset leaves it. */
#define FAKE_SRC                                                            \
	{                                                                   \
		{ src_bind, src_unbind, src_getbind, src_bind_aux },        \
			{ 0, 0, 0, 0 }, nullptr, MEDIA_FAKE_FILL_ON_SUCCESS \
	}
#define FAKE_DST                                                         \
	{                                                                \
		{ dst_reserved, dst_bind, dst_unbind, dst_getbind },     \
			{ 0, 0, 0 }, nullptr, MEDIA_FAKE_FILL_ON_SUCCESS \
	}

// What media_fake_reset copies over each channel. They repeat the initialiser of fake, so a
// channel is the same before the first reset as after one.
const src_chan src_first = FAKE_SRC;
const dst_chan dst_first = FAKE_DST;

// Of these fields only calls is atomic. Results, peers, fills and the hook are plain, so set them
// while no other thread is inside an entry.
struct fake_state {
	src_chan src[src_num];
	dst_chan dst[dst_num];
	bool remember;
	media_fake_hook hook;
	void *hook_arg;
	media_fake_call log[MEDIA_FAKE_LOG_MAX];
	/* Calls since the last clear; the first MEDIA_FAKE_LOG_MAX have
	 * their record in the log.  Taking a number is all that concurrent
	 * entries share. */
	std::atomic<unsigned long> calls;
};

/* The register accesses, apart: a driver's channel calls and its
 * registers are asserted each in their own order. */
struct io_state {
	media_fake_io log[MEDIA_FAKE_IO_MAX];
	std::atomic<unsigned long> count;
};

io_state io = { {}, { 0 } };

void record_io(const host_io_event *e)
{
	// Each access gets a number of its own, so concurrent accesses write different records.
	// Relaxed order is enough for that. Past the end of the log only the count goes on, which is
	// how media_fake_io_lost knows what was dropped.
	unsigned long n = io.count.fetch_add(1, std::memory_order_relaxed);
	if (n < MEDIA_FAKE_IO_MAX)
		io.log[n] = { e->kind, e->width, e->addr, e->value };
}

/* Watching from the start, so that a test that never resets the fake
 * still finds its driver's accesses. */
__attribute__((constructor)) void watch_io()
{
	host_io_watch(record_io);
}

/* Constant-initialised, so that the tables work before any reset. */
fake_state fake = {
	{ FAKE_SRC, FAKE_SRC, FAKE_SRC, FAKE_SRC },
	{ FAKE_DST, FAKE_DST, FAKE_DST, FAKE_DST, FAKE_DST, FAKE_DST, FAKE_DST,
	  FAKE_DST, FAKE_DST, FAKE_DST },
	true,
	nullptr,
	nullptr,
	{},
	{ 0 },
};

// Matches by address, not by contents: a copy of a fake table is not found, and neither is null.
// The entries take a null answer to mean a table that is not the fake's own.
src_chan *src_of(const media_src_ops *ops)
{
	for (src_chan &c : fake.src)
		if (&c.ops == ops)
			return &c;
	return nullptr;
}

dst_chan *dst_of(const media_dst_ops *ops)
{
	for (dst_chan &c : fake.dst)
		if (&c.ops == ops)
			return &c;
	return nullptr;
}

int src_slot(media_chan_id id)
{
	// The subtraction is compared as unsigned, so one test covers both ends: an id one below
	// MEDIA_CHAN_BASE wraps to a huge number and gives -1, as one past the last channel does.
	return id - MEDIA_CHAN_BASE < src_num ? (int)(id - MEDIA_CHAN_BASE)
					      : -1;
}

int dst_slot(media_chan_id id)
{
	if (id - MEDIA_CHAN_BASE < MEDIA_ENC_CHAN_NUM)
		return (int)(id - MEDIA_CHAN_BASE);
	if (id == MEDIA_DST_VOU)
		return vou_slot;
	if (id == MEDIA_DST_AUX)
		return aux_slot;
	return -1;
}

// Every entry ends here, after it has updated its peer. The call is logged before the hook runs,
// so a hook finds its own call in the log if there was room. The result is already fixed by then:
// a hook that sets another one affects later calls only. The hook runs even when the log is full.
int32_t record(media_fake_entry entry, const media_src_ops *src,
	       const media_dst_ops *dst, int32_t result)
{
	const media_fake_call call = { (uint32_t)entry, src, dst, result };
	unsigned long n = fake.calls.fetch_add(1, std::memory_order_relaxed);
	if (n < MEDIA_FAKE_LOG_MAX)
		fake.log[n] = call;
	if (fake.hook)
		fake.hook(&call, fake.hook_arg);
	return result;
}

// When neither case holds, the caller's variable is left untouched, so a test can see whether a
// driver reads a peer that was never filled in.
template <typename peer_t>
void fill(peer_t *place, peer_t peer, media_fake_fill how, int32_t result)
{
	if (how == MEDIA_FAKE_FILL_ALWAYS ||
	    (how == MEDIA_FAKE_FILL_ON_SUCCESS && result == 0))
		*place = peer;
}

/* The entries below are each fake table's; a table a test made up with
 * them (not one of the fake's own) is recorded and answers 0. */

int32_t src_bind(const media_src_ops *s, const media_dst_ops *d)
{
	src_chan *c = src_of(s);
	int32_t ret = c ? c->result[0] : 0;
	// A bind made to fail leaves the previous peer in place, so getbind goes on reporting the
	// older binding.
	if (c && ret == 0 && fake.remember)
		c->peer = d;
	return record(MEDIA_FAKE_SRC_BIND, s, d, ret);
}

int32_t src_unbind(const media_src_ops *s)
{
	src_chan *c = src_of(s);
	// Unlike bind, this does not look at the result: the peer is forgotten even when the unbind is
	// set to answer an error.
	if (c && fake.remember)
		c->peer = nullptr;
	return record(MEDIA_FAKE_SRC_UNBIND, s, nullptr, c ? c->result[1] : 0);
}

int32_t src_getbind(const media_src_ops *s, const media_dst_ops **d)
{
	src_chan *c = src_of(s);
	int32_t ret = c ? c->result[2] : 0;
	if (c)
		fill(d, c->peer, c->fill, ret);
	return record(MEDIA_FAKE_SRC_GETBIND, s, nullptr, ret);
}

int32_t src_bind_aux(const media_src_ops *s, const media_dst_ops *d)
{
	src_chan *c = src_of(s);
	int32_t ret = c ? c->result[3] : 0;
	// Shares the one peer field with src_bind, so getbind reports whichever of the two last
	// succeeded.
	if (c && ret == 0 && fake.remember)
		c->peer = d;
	return record(MEDIA_FAKE_SRC_BIND_AUX, s, d, ret);
}

/* Takes nothing, so it cannot tell its channel; recorded all the same, so
 * that a call shows. */
int32_t dst_reserved(void)
{
	return record(MEDIA_FAKE_DST_RESERVED, nullptr, nullptr, 0);
}

int32_t dst_bind(const media_src_ops *s, const media_dst_ops *d)
{
	// The channel is looked up from the destination, the table this entry belongs to; the source
	// is only remembered and logged.
	dst_chan *c = dst_of(d);
	int32_t ret = c ? c->result[0] : 0;
	if (c && ret == 0 && fake.remember)
		c->peer = s;
	return record(MEDIA_FAKE_DST_BIND, s, d, ret);
}

int32_t dst_unbind(const media_dst_ops *d)
{
	dst_chan *c = dst_of(d);
	if (c && fake.remember)
		c->peer = nullptr;
	return record(MEDIA_FAKE_DST_UNBIND, nullptr, d, c ? c->result[1] : 0);
}

int32_t dst_getbind(const media_src_ops **s, const media_dst_ops *d)
{
	dst_chan *c = dst_of(d);
	int32_t ret = c ? c->result[2] : 0;
	if (c)
		fill(s, c->peer, c->fill, ret);
	return record(MEDIA_FAKE_DST_GETBIND, nullptr, d, ret);
}

const char *entry_name(uint32_t entry)
{
	// Indexed by the entry's value, so the order must follow media_fake_entry. The source's names
	// come first, then the destination's.
	static const char *const names[] = {
		"?",	    "bind", "unbind", "getbind", "bind_aux",
		"reserved", "bind", "unbind", "getbind",
	};
	return entry < sizeof(names) / sizeof(names[0]) ? names[entry] : "?";
}

/* snprintf that keeps count past a full buffer. */
struct text {
	char *buf;
	size_t size;
	int len;

	void add(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
	{
		va_list ap;
		va_start(ap, fmt);
		// With size 8 and "vpu0" written, adding ".unbind(" stores three characters and the
		// terminator, and len becomes 12. Later calls then get a null buffer of size 0 and only
		// count.
		size_t at = (size_t)len;
		int n = vsnprintf(at < size ? buf + at : nullptr,
				  at < size ? size - at : 0, fmt, ap);
		va_end(ap);
		if (n > 0)
			len += n;
	}

	// An id of 0 is what the id lookups answer for a table that is not the fake's own; such a
	// table is printed as its address.
	void table(const void *ops, media_chan_id id, bool src)
	{
		if (!ops)
			add("null");
		else if (!id)
			add("%p", ops);
		else if (src)
			add("vpu%u", id - MEDIA_CHAN_BASE);
		else if (id == MEDIA_DST_VOU)
			add("vou");
		else if (id == MEDIA_DST_AUX)
			add("aux");
		else
			add("enc%u", id - MEDIA_CHAN_BASE);
	}

	void call(const media_fake_call &c)
	{
		if (c.entry == 0) {
			/* What a log reader puts for calls the log lost. */
			add("(%d more calls lost)", (int)c.result);
			return;
		}
		// A successful bind of the first source to the first encoder reads "vpu0.bind(vpu0, enc0)
		// = 0"; the same call on the destination's side starts with "enc0.bind(" instead.
		bool src_entry = c.entry >= MEDIA_FAKE_SRC_BIND &&
				 c.entry <= MEDIA_FAKE_SRC_BIND_AUX;
		/* The channel called is the table the entry belongs to. */
		if (c.entry == MEDIA_FAKE_DST_RESERVED)
			add("?");
		else if (src_entry)
			table(c.src, media_fake_src_id(c.src), true);
		else
			table(c.dst, media_fake_dst_id(c.dst), false);
		add(".%s(", entry_name(c.entry));
		bool first = true;
		if (c.src) {
			table(c.src, media_fake_src_id(c.src), true);
			first = false;
		}
		if (c.dst) {
			add("%s", first ? "" : ", ");
			table(c.dst, media_fake_dst_id(c.dst), false);
		}
		add(") = %d", (int)c.result);
	}
};

} /* namespace */

extern "C" {

// Channels are overwritten in place, so table pointers handed out earlier stay valid across a
// reset.
void media_fake_reset(void)
{
	for (src_chan &c : fake.src)
		c = src_first;
	for (dst_chan &c : fake.dst)
		c = dst_first;
	fake.remember = true;
	fake.hook = nullptr;
	fake.hook_arg = nullptr;
	media_fake_log_clear();
	media_fake_io_clear();
	host_io_watch(record_io);
}

const media_src_ops *media_fake_src(media_chan_id id)
{
	int n = src_slot(id);
	return n < 0 ? nullptr : &fake.src[n].ops;
}

const media_dst_ops *media_fake_dst(media_chan_id id)
{
	int n = dst_slot(id);
	return n < 0 ? nullptr : &fake.dst[n].ops;
}

media_chan_id media_fake_src_id(const media_src_ops *ops)
{
	const src_chan *c = src_of(ops);
	return c ? MEDIA_CHAN_BASE + (media_chan_id)(c - fake.src) : 0;
}

media_chan_id media_fake_dst_id(const media_dst_ops *ops)
{
	const dst_chan *c = dst_of(ops);
	if (!c)
		return 0;
	// The last two slots have ids of their own, so they are told apart before the slot is added to
	// the base.
	unsigned n = (unsigned)(c - fake.dst);
	if (n == vou_slot)
		return MEDIA_DST_VOU;
	if (n == aux_slot)
		return MEDIA_DST_AUX;
	return MEDIA_CHAN_BASE + n;
}

int32_t media_fake_register_src(media_chan_id id, uint32_t width,
				uint32_t height)
{
	// An id outside the fake's range passes a null table on, and the caller gets the
	// registration's own answer to it.
	return media_src_register(id, media_fake_src(id), width, height);
}

int32_t media_fake_register_dst(media_chan_id id, uint32_t width,
				uint32_t height)
{
	return media_dst_register(id, media_fake_dst(id), width, height);
}

int32_t media_fake_set_result(media_chan_id id, media_fake_entry entry,
			      int32_t result)
{
	// The entry, not the id, picks the side: source and encoder ids both count from
	// MEDIA_CHAN_BASE, so the same id can name a channel on either.
	if (entry >= MEDIA_FAKE_SRC_BIND && entry <= MEDIA_FAKE_SRC_BIND_AUX) {
		int n = src_slot(id);
		if (n < 0)
			return MEDIA_ERR_BAD_CHAN;
		fake.src[n].result[entry - MEDIA_FAKE_SRC_BIND] = result;
		return 0;
	}
	// This entry cannot tell its channel and answers 0 in every case, so there is no result to
	// set.
	if (entry == MEDIA_FAKE_DST_RESERVED)
		return MEDIA_ERR_BAD_PARAM;
	if (entry >= MEDIA_FAKE_DST_BIND && entry <= MEDIA_FAKE_DST_GETBIND) {
		int n = dst_slot(id);
		if (n < 0)
			return MEDIA_ERR_BAD_CHAN;
		fake.dst[n].result[entry - MEDIA_FAKE_DST_BIND] = result;
		return 0;
	}
	return MEDIA_ERR_BAD_CHAN;
}

int32_t media_fake_src_set_peer(media_chan_id src, const media_dst_ops *peer)
{
	// Checked first because src_slot answers -1 for an unknown id, which must not be used as an
	// index.
	if (!media_fake_src(src))
		return MEDIA_ERR_BAD_CHAN;
	// Takes effect whether or not bindings are remembered; while they are, the next successful
	// bind or any unbind replaces it.
	fake.src[src_slot(src)].peer = peer;
	return 0;
}

int32_t media_fake_dst_set_peer(media_chan_id dst, const media_src_ops *peer)
{
	if (!media_fake_dst(dst))
		return MEDIA_ERR_BAD_CHAN;
	fake.dst[dst_slot(dst)].peer = peer;
	return 0;
}

int32_t media_fake_src_set_fill(media_chan_id src, media_fake_fill fill)
{
	if (!media_fake_src(src))
		return MEDIA_ERR_BAD_CHAN;
	fake.src[src_slot(src)].fill = fill;
	return 0;
}

int32_t media_fake_dst_set_fill(media_chan_id dst, media_fake_fill fill)
{
	if (!media_fake_dst(dst))
		return MEDIA_ERR_BAD_CHAN;
	fake.dst[dst_slot(dst)].fill = fill;
	return 0;
}

void media_fake_remember_bindings(int on)
{
	// When off, bind and unbind leave the peers alone, and getbind keeps reporting what the
	// set_peer calls gave.
	fake.remember = on != 0;
}

void media_fake_set_hook(media_fake_hook hook, void *arg)
{
	fake.hook = hook;
	fake.hook_arg = arg;
}

unsigned media_fake_call_count(void)
{
	// A call takes its number before its record is written, so read the log once the calling
	// threads are done.
	unsigned long n = fake.calls.load();
	return n < MEDIA_FAKE_LOG_MAX ? (unsigned)n : MEDIA_FAKE_LOG_MAX;
}

const media_fake_call *media_fake_call_at(unsigned index)
{
	return index < media_fake_call_count() ? &fake.log[index] : nullptr;
}

unsigned long media_fake_calls_lost(void)
{
	unsigned long n = fake.calls.load();
	return n > MEDIA_FAKE_LOG_MAX ? n - MEDIA_FAKE_LOG_MAX : 0;
}

void media_fake_log_clear(void)
{
	// Only the count goes back to 0. Old records stay until new calls overwrite them from index 0,
	// so a pointer from media_fake_call_at may later show another call.
	fake.calls.store(0);
}

int media_fake_call_equal(const media_fake_call *a, const media_fake_call *b)
{
	// Tables are compared by address, so two tables with the same contents still count as
	// different.
	return a->entry == b->entry && a->src == b->src && a->dst == b->dst &&
	       a->result == b->result;
}

int media_fake_log_equal(const media_fake_call *calls, unsigned count)
{
	// A log that lost calls equals nothing, even when its kept records match and count is
	// MEDIA_FAKE_LOG_MAX.
	if (media_fake_calls_lost() || media_fake_call_count() != count)
		return 0;
	for (unsigned i = 0; i < count; i++)
		if (!media_fake_call_equal(&fake.log[i], &calls[i]))
			return 0;
	return 1;
}

int media_fake_call_format(const media_fake_call *call, char *buf, size_t size)
{
	// The answer is the full length without the terminator, as snprintf's is. A size of 0 only
	// measures, and buf is then not touched.
	text t = { buf, size, 0 };
	if (size)
		buf[0] = '\0';
	t.call(*call);
	return t.len;
}

int media_fake_log_format(char *buf, size_t size)
{
	text t = { buf, size, 0 };
	// An empty log adds nothing below, so the terminator is put here to leave a valid empty
	// string.
	if (size)
		buf[0] = '\0';
	for (unsigned i = 0; i < media_fake_call_count(); i++) {
		t.call(fake.log[i]);
		t.add("\n");
	}
	if (media_fake_calls_lost())
		t.add("(%lu more calls lost)\n", media_fake_calls_lost());
	return t.len;
}

unsigned media_fake_io_count(void)
{
	unsigned long n = io.count.load();
	return n < MEDIA_FAKE_IO_MAX ? (unsigned)n : MEDIA_FAKE_IO_MAX;
}

const media_fake_io *media_fake_io_at(unsigned index)
{
	return index < media_fake_io_count() ? &io.log[index] : nullptr;
}

unsigned long media_fake_io_lost(void)
{
	unsigned long n = io.count.load();
	return n > MEDIA_FAKE_IO_MAX ? n - MEDIA_FAKE_IO_MAX : 0;
}

void media_fake_io_clear(void)
{
	io.count.store(0);
}

int media_fake_io_equal(const media_fake_io *accesses, unsigned count)
{
	// Order counts as well as content: the same accesses in another order are not equal.
	if (media_fake_io_lost() || media_fake_io_count() != count)
		return 0;
	for (unsigned i = 0; i < count; i++)
		if (io.log[i] != accesses[i])
			return 0;
	return 1;
}

int media_fake_io_format(const media_fake_io *a, char *buf, size_t size)
{
	// Indexed by the width in bytes: 1 gives b, 2 gives w and 4 gives l.
	static const char suffix[] = { '?', 'b', 'w', '?', 'l' };
	char w = a->width < sizeof(suffix) ? suffix[a->width] : '?';
	// Two hex digits for each byte: a write of 0xff with width 2 to address 0x10 reads
	// "writew(0x00ff, 0x00000010)". A width outside 1 to 4 gets eight digits.
	int digits = a->width >= 1 && a->width <= 4 ? (int)a->width * 2 : 8;
	text t = { buf, size, 0 };
	if (size)
		buf[0] = '\0';
	if (a->kind == MEDIA_FAKE_IO_WRITE)
		t.add("write%c(0x%0*x, 0x%08x)", w, digits, (unsigned)a->value,
		      (unsigned)a->addr);
	else if (a->kind == MEDIA_FAKE_IO_READ)
		t.add("read%c(0x%08x) = 0x%0*x", w, (unsigned)a->addr, digits,
		      (unsigned)a->value);
	else
		t.add("(%u more accesses lost)", (unsigned)a->value);
	return t.len;
}

} /* extern "C" */
