/*
 * The status file under reads of any size into any memory and writes of
 * any count from any address, over a graph of channels whose drivers
 * answer getbind with any code and any peer.
 *
 * Checked at every step: a read returns exactly the next bytes of the
 * dump that fit the buffer's writable part (or -14 when none do), writes
 * nothing beyond what it returns, and leaves what did not fit for the next
 * read; the pieces of one open file, put together, are the dump read at
 * once; a write returns its count, 0 after a failed copy or -5 when too
 * long, and logs exactly the line for its failure; nothing else logs.
 */
#include <cctype>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "media_host.h"
#include "media_process.h"
#include "media_process_testing.h"

namespace
{

/* The drivers are the recording fake; a dump may only ask the sources
 * what they are bound to. */
void only_source_queries(const media_fake_call *call, void *)
{
	FUZZ_CHECK(call->entry == MEDIA_FAKE_SRC_GETBIND,
		   "a dump called entry %u: it binds nothing and asks sources "
		   "only",
		   (unsigned)call->entry);
}

const media_chan_id dst_ids[] = { 0x100,	 0x101,	       0x102, 0x103,
				  0x104,	 0x105,	       0x106, 0x107,
				  MEDIA_DST_VOU, MEDIA_DST_AUX };

const uint32_t sizes[] = { 0, 1, 720, 1280, 1920, 0x7fffffff, 0xffffffff };
const int32_t codes[] = { 0, 0, 0, -1, -501, -505, 1 };
const uint32_t rates[] = { 90000, 27000000, 0, 1, 0x7fffffff, 0xffffffff };

/* Sets up the channels of this run from the input: each source's getbind
 * answers with a code and a peer it writes whatever the code. */
void setup_graph(fuzz::input &in)
{
	media_fake_reset();
	media_fake_set_hook(only_source_queries, nullptr);
	for (media_chan_id id : dst_ids)
		if (in.u8() & 1)
			media_fake_register_dst(id, in.pick(sizes),
						in.pick(sizes));
	for (unsigned n = 0; n < MEDIA_VPU_CHAN_NUM; n++) {
		media_chan_id id = MEDIA_CHAN_BASE + n;
		media_fake_set_result(id, MEDIA_FAKE_SRC_GETBIND,
				      in.pick(codes));
		media_fake_src_set_fill(id, MEDIA_FAKE_FILL_ALWAYS);
		uint8_t peer = in.u8();
		if (peer < 0x20)
			media_fake_src_set_peer(id, nullptr);
		else if (peer < 0xF0)
			media_fake_src_set_peer(
				id,
				media_fake_dst(
					dst_ids[peer % std::size(dst_ids)]));
		else
			media_fake_src_set_peer(
				id, reinterpret_cast<const media_dst_ops *>(
					    (uintptr_t)in.u64()));
		if (in.u8() % 4)
			media_fake_register_src(id, in.pick(sizes),
						in.pick(sizes));
	}
}

struct open_file {
	int fd;
	std::string got; /* every byte its reads returned */
	bool at_end;
};

fuzz::user_pages *pages;
std::string dump; /* the dump read at once */
std::vector<open_file> files;

/* A buffer for a read or a write: where it starts, and how many bytes
 * from there can be written (for a read) or read (for a write). */
struct user_buffer {
	char *at;
	size_t writable;
	size_t readable;
};

user_buffer pick_buffer(fuzz::input &in)
{
	const size_t page = pages->page();
	uint8_t sel = in.u8();
	switch (sel % 5) {
	case 0:
	case 1: { /* good memory, running into the faulting page */
		size_t room = in.u16() % (page + 1);
		char *at = pages->tail(room);
		memset(pages->good(), 0x5a, page);
		return { at, room, room };
	}
	case 2: { /* read-only */
		size_t off = in.u16() % page;
		pages->read_only(true);
		return { pages->spare() + off, 0, page - off };
	}
	case 3:
		return { pages->fault() + in.u16() % page, 0, 0 };
	default:
		return { (char *)fuzz::bad_address(in), 0, 0 };
	}
}

unsigned long pick_count(fuzz::input &in)
{
	static const unsigned long counts[] = {
		0,   1,	   2,	 7,    64,   100,	 254,	     255,  256,
		257, 1000, 4095, 4096, 4097, 0x7fffffff, 0x80000000, ~0ul,
	};
	uint8_t sel = in.u8();
	if (sel < 0x80)
		return counts[sel % std::size(counts)];
	if (sel < 0xF0)
		return in.u16() % 5000;
	return (unsigned long)in.u64();
}

void do_open()
{
	if (files.size() >= 4)
		return;
	int fd = host_open(MEDIA_PROC_PATH);
	FUZZ_CHECK(fd >= 0, "open of the status file: %d", fd);
	files.push_back({ fd, {}, false });
}

void check_pieces(const open_file &f)
{
	FUZZ_CHECK(dump.compare(0, f.got.size(), f.got) == 0 &&
			   f.got.size() <= dump.size(),
		   "pieces read do not start the dump:\n%s", f.got.c_str());
	if (f.at_end)
		FUZZ_CHECK(f.got == dump,
			   "pieces read to the end are not the dump:\n%s",
			   f.got.c_str());
}

void do_close(fuzz::input &in)
{
	if (files.empty())
		return;
	size_t i = in.u8() % files.size();
	check_pieces(files[i]);
	FUZZ_CHECK(host_close(files[i].fd) == 0, "close");
	files.erase(files.begin() + (long)i);
}

void do_read(fuzz::input &in)
{
	if (files.empty())
		do_open();
	open_file &f = files[in.u8() % files.size()];
	unsigned long count = pick_count(in);
	user_buffer b = pick_buffer(in);
	std::string untouched(pages->good(), pages->page());
	size_t log_lines = host_log_line_count();

	long ret = host_read(f.fd, b.at, count);

	size_t left = dump.size() - f.got.size();
	size_t fits = count < left ? count : left;
	size_t want = fits < b.writable ? fits : b.writable;
	long want_ret = want == 0 && fits > 0 ? -14 : (long)want;
	FUZZ_CHECK(ret == want_ret,
		   "read of %lu at %p (%zu writable, %zu of the dump left): "
		   "%ld, want %ld",
		   count, (void *)b.at, b.writable, left, ret, want_ret);
	if (ret > 0) {
		f.got.append(b.at, (size_t)ret);
		check_pieces(f);
	}
	if (count > 0 && ret == 0)
		f.at_end = true;
	if (b.writable) {
		/* Only the bytes returned were written. */
		size_t off = (size_t)(b.at - pages->good());
		size_t n = ret > 0 ? (size_t)ret : 0;
		FUZZ_CHECK(memcmp(pages->good(), untouched.data(), off) == 0 &&
				   memcmp(b.at + n, untouched.data() + off + n,
					  pages->page() - off - n) == 0,
			   "a read wrote beyond what it returned");
	}
	FUZZ_CHECK(host_log_line_count() == log_lines, "a read logged");
	pages->read_only(false);
}

/* The log grew by exactly one error line of media_write_proc. */
void check_write_log(const std::string &before, const char *msg)
{
	std::string log = host_log();
	const std::string head = "<3>media_write_proc ";
	bool ok = log.size() > before.size() &&
		  log.compare(0, before.size(), before) == 0 &&
		  log.compare(before.size(), head.size(), head) == 0;
	size_t at = before.size() + head.size();
	size_t digits = 0;
	while (ok && at + digits < log.size() &&
	       isdigit((unsigned char)log[at + digits]))
		digits++;
	ok = ok && digits > 0 &&
	     log.substr(at + digits) == std::string(": ") + msg;
	FUZZ_CHECK(ok, "write logged:\n%s", log.substr(before.size()).c_str());
}

void do_write(fuzz::input &in)
{
	if (files.empty())
		do_open();
	open_file &f = files[in.u8() % files.size()];
	unsigned long count = pick_count(in);
	user_buffer b = pick_buffer(in);
	in.bytes(b.at, b.writable < 64 ? b.writable : 64);
	std::string before = host_log();
	std::string untouched(pages->good(), pages->page());

	long ret = host_write(f.fd, b.at, count);

	if (count > 255) {
		FUZZ_CHECK(ret == -5, "write of %lu: %ld", count, ret);
		check_write_log(before, "media: your parameter string is too "
					"long!\n");
	} else if (count == 0 || count <= b.readable) {
		FUZZ_CHECK(ret == (long)count, "write of %lu at %p: %ld", count,
			   (void *)b.at, ret);
		FUZZ_CHECK(host_log() == before, "a good write logged");
	} else {
		FUZZ_CHECK(ret == 0, "write of %lu at %p (%zu readable): %ld",
			   count, (void *)b.at, b.readable, ret);
		check_write_log(before, "\nmedia: copy_from_user error.\n");
	}
	FUZZ_CHECK(memcmp(pages->good(), untouched.data(), pages->page()) == 0,
		   "a write changed the writer's memory");
	pages->read_only(false);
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
	files.clear();
	uint32_t rate = in.pick(rates);
	host_clock_set_rate("pts_clk", rate);
	FUZZ_CHECK(host_module_load() == 0, "load");
	setup_graph(in);

	/* The dump read at once, into room to spare. */
	{
		std::vector<char> big(1 << 16);
		int fd = host_open(MEDIA_PROC_PATH);
		FUZZ_CHECK(fd >= 0, "open: %d", fd);
		long n = host_read(fd, big.data(), big.size());
		FUZZ_CHECK(n > 0 && (size_t)n < big.size(), "dump: %ld", n);
		dump.assign(big.data(), (size_t)n);
		FUZZ_CHECK(host_read(fd, big.data(), big.size()) == 0,
			   "a second read of a whole dump is the end");
		host_close(fd);
		const std::string rule(47, '-');
		char rate_line[64];
		snprintf(rate_line, sizeof(rate_line), "PTS RATE: %d HZ\n\n",
			 (int)rate);
		FUZZ_CHECK(dump.compare(0, rule.size() + 1, rule + "\n") == 0 &&
				   dump.find(rate_line) != std::string::npos &&
				   dump.compare(dump.size() - rule.size() - 1,
						rule.size() + 1,
						rule + "\n") == 0,
			   "dump:\n%s", dump.c_str());
	}
	host_log_clear();

	for (unsigned step = 0; step < 128 && !in.empty(); step++) {
		switch (in.u8() % 6) {
		case 0:
			do_open();
			break;
		case 1:
			do_close(in);
			break;
		case 2:
		case 3:
			do_read(in);
			break;
		default:
			do_write(in);
			break;
		}
	}
	for (const open_file &f : files)
		check_pieces(f);

	host_reset();
	return 0;
}
