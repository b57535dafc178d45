/*
 * The control device under any sequence of what drivers and user space
 * can do to it: channels registered and unregistered with any id, table
 * and size; driver tables whose entries return any code and report any
 * peer, even tables nobody registered and addresses of nothing; opens and
 * closes; ioctls with any code and any record, at good, read-only,
 * half-readable and faulting addresses.
 *
 * After every step: registration answers exactly as the registry must;
 * every command's result is 0, a result code, -14 (bad address) or a code
 * that a driver entry returned; the module calls an entry only with the
 * tables registered for the channels concerned; a record is untouched by
 * a failed command and written only within itself by one that succeeds.
 */
#include <iterator>
#include <set>
#include <sys/ioctl.h>
#include <vector>

#include "fuzz_support.h"
#include "media_host.h"
#include "media_manage/media_manage.h"
#include "media_process.h"
#include "media_process_testing.h"

namespace
{

constexpr unsigned src_tables = MEDIA_VPU_CHAN_NUM;
constexpr unsigned dst_tables = MEDIA_DST_SLOT_NUM;
constexpr unsigned dst_slots = MEDIA_DST_SLOT_NUM;
constexpr int none = -1;

/* The drivers are the recording fake: table t is the fake's table of
 * source 0x100 + t, or of the t-th destination id below.  Any table may be
 * registered under any id, so a table is often registered under another
 * id than its own, or not at all. */
const media_chan_id dst_table_ids[dst_tables] = {
	0x100, 0x101, 0x102, 0x103,	    0x104,
	0x105, 0x106, 0x107, MEDIA_DST_VOU, MEDIA_DST_AUX,
};

const media_src_ops *src_table(unsigned t)
{
	return media_fake_src(MEDIA_CHAN_BASE + t);
}

const media_dst_ops *dst_table(unsigned t)
{
	return media_fake_dst(dst_table_ids[t]);
}

/* What the registry holds, as the callers know it. */
int src_slot[MEDIA_VPU_CHAN_NUM];
int dst_slot[dst_slots];

/* Every code an entry was given in this run, and how many entries ran. */
std::set<int32_t> driver_codes;
unsigned long entry_calls;

bool src_registered(const media_src_ops *ops)
{
	for (int t : src_slot)
		if (t != none && src_table(t) == ops)
			return true;
	return false;
}

bool dst_registered(const media_dst_ops *ops)
{
	for (int t : dst_slot)
		if (t != none && dst_table(t) == ops)
			return true;
	return false;
}

/* Every call of a fake entry, as it is made: the module calls an entry
 * only on a table registered for a channel, and gives it only registered
 * tables. */
void check_call(const media_fake_call *c, void *)
{
	entry_calls++;
	switch (c->entry) {
	case MEDIA_FAKE_SRC_BIND:
		FUZZ_CHECK(dst_registered(c->dst),
			   "source bind with an unregistered destination");
		[[fallthrough]];
	case MEDIA_FAKE_SRC_UNBIND:
	case MEDIA_FAKE_SRC_GETBIND:
		FUZZ_CHECK(src_registered(c->src),
			   "source entry %u called while not registered",
			   (unsigned)c->entry);
		break;
	case MEDIA_FAKE_SRC_BIND_AUX:
		FUZZ_CHECK(src_registered(c->src),
			   "bind_aux called while not registered");
		FUZZ_CHECK(
			dst_slot[MEDIA_DST_SLOT_AUX] != none &&
				c->dst ==
					dst_table(dst_slot[MEDIA_DST_SLOT_AUX]),
			"bind_aux with a table not registered as aux");
		break;
	case MEDIA_FAKE_DST_BIND:
		FUZZ_CHECK(src_registered(c->src),
			   "destination bind with an unregistered source");
		[[fallthrough]];
	case MEDIA_FAKE_DST_UNBIND:
	case MEDIA_FAKE_DST_GETBIND:
		FUZZ_CHECK(dst_registered(c->dst),
			   "destination entry %u called while not registered",
			   (unsigned)c->entry);
		break;
	default:
		FUZZ_CHECK(false, "entry %u is never called",
			   (unsigned)c->entry);
	}
}

void reset_driver()
{
	media_fake_reset();
	media_fake_set_hook(check_call, nullptr);
	for (int &t : src_slot)
		t = none;
	for (int &t : dst_slot)
		t = none;
	driver_codes = { 0 };
	entry_calls = 0;
}

const media_chan_id ids[] = {
	0x000, 0x0ff, 0x100, 0x101, 0x102, 0x103, 0x104,      0x105,	  0x106,
	0x107, 0x108, 0x4ff, 0x500, 0x501, 0x5ff, 0x600,      0x601,	  0x700,
	0x100, 0x101, 0x102, 0x103, 0x500, 0x600, 0xffffffff, 0x80000100,
};

const uint32_t sizes[] = { 0, 1, 64, 640, 480, 720, 1280, 1920, 0xffffffff };

const int32_t codes[] = {
	0,
	0,
	0,
	0,
	-1,
	1,
	-14,
	-22,
	-501,
	-502,
	-503,
	-505,
	-506,
	-507,
	-508,
	0x7fffffff,
	(int32_t)0x80000000,
};

/* The slot each destination id names, written out: the eight encoder
 * channels, then the VOU and the auxiliary output.  Every other id
 * names none. */
const struct {
	media_chan_id id;
	int slot;
} dst_slots_by_id[] = {
	{ 0x100, 0 }, { 0x101, 1 }, { 0x102, 2 }, { 0x103, 3 }, { 0x104, 4 },
	{ 0x105, 5 }, { 0x106, 6 }, { 0x107, 7 }, { 0x500, 8 }, { 0x600, 9 },
};
static_assert(std::size(dst_slots_by_id) == dst_slots);

int dst_slot_of(media_chan_id id)
{
	for (const auto &row : dst_slots_by_id)
		if (row.id == id)
			return row.slot;
	return none;
}

void do_register_src(fuzz::input &in)
{
	media_chan_id id = in.pick(ids);
	unsigned t = in.u8() % (src_tables + 1); /* the last: no table */
	uint32_t w = in.pick(sizes), h = in.pick(sizes);
	const media_src_ops *ops = t < src_tables ? src_table(t) : nullptr;
	int32_t ret = media_src_register(id, ops, w, h);
	int32_t want = !ops ? MEDIA_ERR_NULL_PTR
		       : id - MEDIA_CHAN_BASE < MEDIA_VPU_CHAN_NUM
			       ? 0
			       : MEDIA_ERR_BAD_CHAN;
	FUZZ_CHECK(ret == want, "media_src_register(0x%x, table %u) = %d", id,
		   t, ret);
	if (ret == 0)
		src_slot[id - MEDIA_CHAN_BASE] = (int)t;
}

void do_unregister_src(fuzz::input &in)
{
	media_chan_id id = in.pick(ids);
	int32_t ret = media_src_unregister(id);
	bool ok = id - MEDIA_CHAN_BASE < MEDIA_VPU_CHAN_NUM;
	FUZZ_CHECK(ret == (ok ? 0 : MEDIA_ERR_BAD_CHAN),
		   "media_src_unregister(0x%x) = %d", id, ret);
	if (ok)
		src_slot[id - MEDIA_CHAN_BASE] = none;
}

void do_register_dst(fuzz::input &in)
{
	media_chan_id id = in.pick(ids);
	unsigned t = in.u8() % (dst_tables + 1);
	uint32_t w = in.pick(sizes), h = in.pick(sizes);
	const media_dst_ops *ops = t < dst_tables ? dst_table(t) : nullptr;
	int32_t ret = media_dst_register(id, ops, w, h);
	int slot = dst_slot_of(id);
	int32_t want = !ops	      ? MEDIA_ERR_NULL_PTR
		       : slot != none ? 0
				      : MEDIA_ERR_BAD_CHAN;
	FUZZ_CHECK(ret == want, "media_dst_register(0x%x, table %u) = %d", id,
		   t, ret);
	if (ret == 0)
		dst_slot[slot] = (int)t;
}

void do_unregister_dst(fuzz::input &in)
{
	media_chan_id id = in.pick(ids);
	int32_t ret = media_dst_unregister(id);
	int slot = dst_slot_of(id);
	FUZZ_CHECK(ret == (slot != none ? 0 : MEDIA_ERR_BAD_CHAN),
		   "media_dst_unregister(0x%x) = %d", id, ret);
	if (slot != none)
		dst_slot[slot] = none;
}

/* A peer for a getbind entry to report: none, any table of ours (of
 * either kind, registered or not), or the address of nothing. */
uintptr_t pick_peer(fuzz::input &in)
{
	uint8_t sel = in.u8();
	switch (sel % 5) {
	case 0:
		return 0;
	case 1:
		return (uintptr_t)src_table(in.u8() % src_tables);
	case 2:
	case 3:
		return (uintptr_t)dst_table(in.u8() % dst_tables);
	default:
		return (uintptr_t)in.u64();
	}
}

/* One entry of one table: its code from now on and, maybe, the peer its
 * getbind reports and whether it reports it on failure too, or writes
 * nothing at all. */
void do_configure(fuzz::input &in)
{
	static const media_fake_entry src_entries[] = {
		MEDIA_FAKE_SRC_BIND, MEDIA_FAKE_SRC_UNBIND,
		MEDIA_FAKE_SRC_GETBIND, MEDIA_FAKE_SRC_BIND_AUX
	};
	static const media_fake_entry dst_entries[] = {
		MEDIA_FAKE_DST_BIND, MEDIA_FAKE_DST_UNBIND,
		MEDIA_FAKE_DST_GETBIND
	};
	uint8_t sel = in.u8();
	unsigned t = in.u8();
	unsigned entry = (sel >> 1) & 3;
	int32_t code = in.pick(codes);
	media_fake_fill fill = sel & 0x20   ? MEDIA_FAKE_FILL_NEVER
			       : sel & 0x80 ? MEDIA_FAKE_FILL_ALWAYS
					    : MEDIA_FAKE_FILL_ON_SUCCESS;
	bool new_peer = sel & 0x40;
	if (sel & 1) {
		media_chan_id id = MEDIA_CHAN_BASE + t % src_tables;
		media_fake_set_result(id, src_entries[entry], code);
		media_fake_src_set_fill(id, fill);
		if (new_peer)
			media_fake_src_set_peer(
				id, reinterpret_cast<const media_dst_ops *>(
					    pick_peer(in)));
	} else {
		media_chan_id id = dst_table_ids[t % dst_tables];
		media_fake_set_result(id, dst_entries[entry % 3], code);
		media_fake_dst_set_fill(id, fill);
		if (new_peer)
			media_fake_dst_set_peer(
				id, reinterpret_cast<const media_src_ops *>(
					    pick_peer(in)));
	}
	driver_codes.insert(code);
}

bool allowed_result(long ret)
{
	switch (ret) {
	case 0:
	case -14:
	case MEDIA_ERR_FAILED:
	case MEDIA_ERR_NULL_PTR:
	case MEDIA_ERR_BAD_PARAM:
	case MEDIA_ERR_BAD_CHAN:
	case MEDIA_ERR_BIND_ILLEGAL:
	case MEDIA_ERR_NO_MEM:
	case MEDIA_ERR_NOT_FOUND:
		return true;
	default:
		return ret >= INT32_MIN && ret <= INT32_MAX &&
		       driver_codes.count((int32_t)ret);
	}
}

bool is_dst_id(media_chan_id id)
{
	return id == 0 || dst_slot_of(id) != none;
}

bool is_src_id(media_chan_id id)
{
	return id == 0 || id - MEDIA_CHAN_BASE < MEDIA_VPU_CHAN_NUM;
}

std::vector<int> fds;
fuzz::user_pages *pages;

void do_open()
{
	int fd = host_open(MEDIA_DEVICE_PATH);
	FUZZ_CHECK(fd >= 0, "open of the control device: %d", fd);
	fds.push_back(fd);
	/* An open forgets every channel and tells no driver. */
	for (int &t : src_slot)
		t = none;
	for (int &t : dst_slot)
		t = none;
}

void do_close(fuzz::input &in)
{
	if (fds.empty())
		return;
	size_t i = in.u8() % fds.size();
	FUZZ_CHECK(host_close(fds[i]) == 0, "close");
	fds.erase(fds.begin() + (long)i);
}

const unsigned int table_codes[] = { MEDIA_IOC_BIND, MEDIA_IOC_UNBIND,
				     MEDIA_IOC_GETBIND, MEDIA_IOC_GET_VERSION };

/* Bytes copied in and out by each command of the table. */
const size_t in_bytes[] = { 8, 4, 8, 0 };
const size_t out_bytes[] = { 0, 0, 8, 12 };

void do_ioctl(fuzz::input &in)
{
	if (fds.empty())
		do_open();
	int fd = fds[in.u8() % fds.size()];

	unsigned int cmd;
	uint8_t csel = in.u8();
	if (csel < 0xE0)
		cmd = table_codes[csel % 4];
	else if (csel < 0xF0)
		cmd = MEDIA_IOC_BIND + 4 + (csel & 3) * 0x100 - (csel & 4) * 2;
	else
		cmd = in.u32();
	bool known = cmd - MEDIA_IOC_BIND < 4;
	unsigned idx = known ? cmd - MEDIA_IOC_BIND : 0;

	/* Where the record is, how many of its bytes can be reached and
	 * whether they can be written. */
	char *rec = nullptr;
	uintptr_t addr;
	size_t room = 0;
	bool writable = false, guarded = false;
	unsigned char record[16];
	in.bytes(record, sizeof(record));
	pages->read_only(false);
	switch (in.u8() % 6) {
	case 0:
	case 1: /* a good record, with bytes around it that must stay */
		rec = pages->good() + 64 + in.u8() % 8;
		memset(pages->good(), 0xa5, 256);
		memcpy(rec, record, sizeof(record));
		room = sizeof(record);
		writable = guarded = true;
		break;
	case 2: /* cut short: the rest is on the faulting page */
		room = 1 + in.u8() % 12;
		rec = pages->tail(room);
		memcpy(rec, record, room);
		writable = true;
		break;
	case 3: /* readable, not writable */
		rec = pages->spare() + in.u8() % 8;
		memcpy(rec, record, sizeof(record));
		pages->read_only(true);
		room = sizeof(record);
		break;
	case 4:
		rec = pages->fault() + in.u8();
		break;
	default:
		break;
	}
	addr = rec ? (uintptr_t)rec : fuzz::bad_address(in);

	unsigned char before[16] = {};
	memcpy(before, rec && room ? rec : (char *)record, room);
	unsigned char around[256];
	memcpy(around, pages->good(), sizeof(around));
	unsigned long calls = entry_calls;

	long ret = host_ioctl(fd, cmd, (unsigned long)addr);

	/* The kernel answers these for every file before the driver sees
	 * them: close-on-exec, the two flags read from an int, and the size
	 * query, which a character device does not have. */
	if (cmd == FIOCLEX || cmd == FIONCLEX || cmd == FIONBIO ||
	    cmd == FIOASYNC || cmd == FIOQSIZE) {
		FUZZ_CHECK(ret == 0 || ret == -14 || ret == -25,
			   "file ioctl 0x%x at %p: %ld", cmd, (void *)addr,
			   ret);
		FUZZ_CHECK(entry_calls == calls,
			   "file ioctl 0x%x reached a driver", cmd);
		return;
	}
	FUZZ_CHECK(allowed_result(ret), "ioctl 0x%x at %p: %ld", cmd,
		   (void *)addr, ret);
	bool copied_in = known && addr && room >= in_bytes[idx];
	if (!known)
		FUZZ_CHECK(ret == MEDIA_ERR_FAILED, "unknown command 0x%x: %ld",
			   cmd, ret);
	else if (!addr)
		FUZZ_CHECK(ret == MEDIA_ERR_NULL_PTR,
			   "command 0x%x with no record: %ld", cmd, ret);
	else if (!copied_in)
		FUZZ_CHECK(ret == -14,
			   "command 0x%x on a record it cannot "
			   "read: %ld",
			   cmd, ret);
	if (!copied_in)
		FUZZ_CHECK(entry_calls == calls,
			   "command 0x%x called %lu entries without a record",
			   cmd, entry_calls - calls);
	if (copied_in && out_bytes[idx]) {
		bool can_write = writable && room >= out_bytes[idx];
		FUZZ_CHECK(ret != 0 || can_write,
			   "command 0x%x succeeded on a record it cannot write",
			   cmd);
		FUZZ_CHECK(ret != -14 || !can_write || driver_codes.count(-14),
			   "command 0x%x failed to write a writable record",
			   cmd);
	}

	if (rec && room) {
		bool changed = memcmp(rec, before, room) != 0;
		FUZZ_CHECK(!changed || (ret == 0 && out_bytes[idx] &&
					memcmp(rec + out_bytes[idx],
					       before + out_bytes[idx],
					       room - out_bytes[idx]) == 0),
			   "command 0x%x (%ld) changed the record beyond what "
			   "it answers",
			   cmd, ret);
	}
	if (guarded) {
		/* Nothing around the record moves, success or not. */
		size_t off = (size_t)(rec - pages->good());
		FUZZ_CHECK(memcmp(pages->good(), around, off) == 0 &&
				   memcmp(pages->good() + off + 16,
					  around + off + 16,
					  256 - off - 16) == 0,
			   "command 0x%x wrote outside the record", cmd);
	}

	if (known && ret == 0 && writable && cmd == MEDIA_IOC_GETBIND) {
		media_bind_param q, a;
		memcpy(&q, before, sizeof(q));
		memcpy(&a, rec, sizeof(a));
		if (q.src)
			FUZZ_CHECK(a.src == q.src && is_dst_id(a.dst),
				   "query of 0x%x answered {0x%x, 0x%x}", q.src,
				   a.src, a.dst);
		else
			FUZZ_CHECK(a.dst == q.dst && is_src_id(a.src),
				   "query of 0x%x answered {0x%x, 0x%x}", q.dst,
				   a.src, a.dst);
	}
	if (known && ret == 0 && writable && cmd == MEDIA_IOC_GET_VERSION) {
		media_version v;
		memcpy(&v, rec, sizeof(v));
		FUZZ_CHECK(v.build_date == _GetDateFromCompiler() &&
				   v.sw_version == MEDIA_SW_VERSION &&
				   v.hw_version == MEDIA_HW_VERSION,
			   "version record {0x%x, %d, %d}", v.build_date,
			   v.sw_version, v.hw_version);
	}
	pages->read_only(false);
}

void do_unbind_dst(fuzz::input &in)
{
	media_chan_id id = in.pick(ids);
	int32_t ret = media_unbind_dst(id);
	FUZZ_CHECK(allowed_result(ret) &&
			   (ret != -14 || driver_codes.count(-14)),
		   "media_unbind_dst(0x%x) = %d", id, ret);
}

} /* namespace */

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	pages = new fuzz::user_pages();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::input in(data, size);

	host_reset();
	reset_driver();
	fds.clear();
	FUZZ_CHECK(host_module_load() == 0, "load");

	for (unsigned step = 0; step < 256 && !in.empty(); step++) {
		switch (in.u8() % 10) {
		case 0:
			do_register_src(in);
			break;
		case 1:
			do_unregister_src(in);
			break;
		case 2:
			do_register_dst(in);
			break;
		case 3:
			do_unregister_dst(in);
			break;
		case 4:
		case 5:
			do_configure(in);
			break;
		case 6:
			if (in.u8() & 1)
				do_open();
			else
				do_close(in);
			break;
		case 7:
			do_unbind_dst(in);
			break;
		default:
			do_ioctl(in);
			break;
		}
	}

	host_reset();
	return 0;
}
