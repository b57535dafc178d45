/*
 * Sequence files as a driver's proc entry has them, read and sought
 * through the kit: sequence operations over an array of records whose
 * start jumps, whose records skip, fail or overflow a page, whose next
 * forgets to advance or skips, and sequences of many records, read with
 * small and large buffers and after seeks.  Each row gives the results of
 * its calls and, where it shows the contract, the sequence operations the
 * reads made: one start...stop around as many records as fit, start at
 * the position the last read left, next from the position the last start
 * or next set.
 */
#include <fcntl.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "linux/err.h"
#include "linux/errno.h"
#include "linux/proc_fs.h"
#include "linux/seq_file.h"
#include "support/host_fixture.h"

namespace
{

/* How show writes its record. */
enum writer { by_printf, by_puts, by_putc, by_write };

// One record and how show treats it. The text is written even when result is SEQ_SKIP or an error,
// so those rows also check that what a skipped or failing show wrote does not reach the reader.
struct rec {
	std::string text;
	int result = 0; /* show's: 0, SEQ_SKIP or an error */
	writer how = by_printf;
};

// One call on the open file. What n and whence mean depends on kind: a seek takes n as its offset,
// the other kinds take n as a byte count.
struct act {
	enum { read, read_all, seek, pread, pwrite } kind;
	long long n;	       /* the count, the piece or the offset */
	int whence = SEEK_SET; /* a seek's; a pread's or pwrite's offset */
};

act R(long long n)
{
	return { act::read, n };
}
/* Reads in pieces of n until the end or an error. */
act ALL(long long n)
{
	return { act::read_all, n };
}
// The whence is passed on unchecked, so a row can give values that name no origin, such as 3 or
// -1.
act SEEK(long long offset, int whence = SEEK_SET)
{
	return { act::seek, offset, whence };
}
// The offset travels in whence, which is an int, so a row can also ask for a negative offset.
act PREAD(long long n, int offset)
{
	return { act::pread, n, offset };
}
act PWRITE(long long n, int offset)
{
	return { act::pwrite, n, offset };
}

// A row of the table: the records, the calls made on them and what each call must give. Rows name
// only the fields they change, in the order declared here, so a new field needs a default and a
// moved one breaks the initializers.
struct seq_row {
	const char *what;
	std::vector<rec> records;
	std::vector<act> acts = {};
	std::vector<std::string> results = {}; /* one for each act */
	/* The sequence operations the acts made, when given: "startP" (and
	 * ">Q" when start moved the position to Q), "showP", "nextP" with
	 * the position next was given, "stop". */
	const char *trace = nullptr;
	// 0 is a next that leaves the position alone, 2 one that passes over every second record: from
	// r0 the position goes 0, 2, 4, 6.
	int next_step = 1; /* what next adds to the position */
	/* start at jump_from moves the position to jump_to. */
	loff_t jump_from = -1;
	loff_t jump_to = -1;
	// Records count from 0, so the default of -1 matches none of them, here as in jump_from.
	loff_t start_fails_at = -1; /* start there gives ERR_PTR(-ENOMEM) */
	bool own_llseek = true;	    /* seq_lseek, or the kernel's default */
	// When false the log must be empty, so a report that a row does not expect fails it too.
	bool warns = false; /* the report of a next that did not advance */
};

// Only the first character of c is used, repeated n times.
std::string text_of(const char *c, size_t n)
{
	return std::string(n, *c);
}

/* "rec 0000\n" to "rec 0999\n". */
std::vector<rec> many_records()
{
	// Each line is 9 bytes, so the thousand make 9000: more than two buffers of 4096, and still
	// below the limit at which read_to_end gives up.
	std::vector<rec> records;
	char line[16];
	for (int i = 0; i < 1000; i++) {
		snprintf(line, sizeof(line), "rec %04d\n", i);
		records.push_back({ line });
	}
	return records;
}

// Joins the texts without looking at result, so it is the expected output only for records that
// are all shown.
std::string all_text(const std::vector<rec> &records)
{
	std::string text;
	for (const rec &r : records)
		text += r.text;
	return text;
}

const std::vector<rec> r0_to_r4 = {
	{ "r0\n" }, { "r1\n" }, { "r2\n" }, { "r3\n" }, { "r4\n" }
};
// Records of 5 bytes each, which makes the seek rows easy to work out: offset 7 is 5 + 2, so
// reading goes on with the last two b's, and offset 10 is exactly the start of the third record.
const std::vector<rec> abc = { { "aaaa\n" }, { "bbbb\n" }, { "cccc\n" } };
const std::string abc_text = "aaaa\nbbbb\ncccc\n";
// More than a buffer of 4096 and less than 8192, so a single doubling is enough to hold it.
const std::string x5000 = text_of("x", 5000);

// The table is built at the first call and kept. Expected texts are worked out by hand or from the
// records, not by running a sequence.
const std::vector<seq_row> &rows()
{
	// To read a trace, take the small reads: the first R(2) shows record 0, 4 bytes, and gives 2
	// of them; the second gives the 2 left over and calls no operation; the third has nothing left
	// and begins a new pass at start1. A show that overflows is followed by stop without a next,
	// and the pass begins again at the same position with a larger buffer, as in "start0 show0
	// stop start0 show0 next0".
	static const std::vector<seq_row> table = {
		{ .what = "one record then the end",
		  .records = { { "r0\n" } },
		  .acts = { R(100), R(100), R(100) },
		  .results = { "r0\n", "", "" },
		  .trace = "start0 show0 next0 stop start1 stop start1 stop" },
		{ .what = "many records in one pass",
		  .records = { { "r0\n" }, { "r1\n" }, { "r2\n" } },
		  .acts = { R(100), R(100) },
		  .results = { "r0\nr1\nr2\n", "" },
		  .trace = "start0 show0 next0 show1 next1 show2 next2 stop "
			   "start3 stop" },
		{ .what = "small reads take what the last one left first",
		  .records = { { "aaa\n" }, { "bbb\n" } },
		  .acts = { R(2), R(2), R(2), R(2), R(2) },
		  .results = { "aa", "a\n", "bb", "b\n", "" },
		  .trace = "start0 show0 next0 stop start1 show1 next1 stop "
			   "start2 stop" },
		{ .what = "a start that jumps is honoured",
		  .records = r0_to_r4,
		  .acts = { R(3), R(3), R(3) },
		  .results = { "r0\n", "r4\n", "" },
		  .trace = "start0 show0 next0 stop start1>4 show4 next4 stop "
			   "start5 stop",
		  .jump_from = 1,
		  .jump_to = 4 },
		{ .what = "a first start that jumps",
		  .records = r0_to_r4,
		  .acts = { R(100) },
		  .results = { "r2\nr3\nr4\n" },
		  .trace = "start0>2 show2 next2 show3 next3 show4 next4 stop",
		  .jump_from = 0,
		  .jump_to = 2 },
		{ .what = "a skipped record shows nothing",
		  .records = { { "r0\n" }, { "r1\n", SEQ_SKIP }, { "r2\n" } },
		  .acts = { R(100) },
		  .results = { "r0\nr2\n" },
		  .trace = "start0 show0 next0 show1 next1 show2 next2 stop" },
		{ .what = "a skipped first record is passed",
		  .records = { { "r0\n", SEQ_SKIP }, { "r1\n" } },
		  .acts = { R(100), R(100) },
		  .results = { "r1\n", "" },
		  .trace = "start0 show0 next0 show1 next1 stop start2 stop" },
		{ .what = "skipped records only are the end",
		  .records = { { "r0\n", SEQ_SKIP }, { "r1\n", SEQ_SKIP } },
		  .acts = { R(100), R(100) },
		  .results = { "", "" },
		  .trace = "start0 show0 next0 show1 next1 stop start2 stop" },
		{ .what = "a failing show ends the read with its error",
		  .records = { { "r0\n" }, { "r1\n", -EIO }, { "r2\n" } },
		  .acts = { R(100), R(100), R(100) },
		  .results = { "r0\n", "error -5", "error -5" },
		  .trace = "start0 show0 next0 show1 stop start1 show1 stop "
			   "start1 show1 stop" },
		{ .what = "a failing first show",
		  .records = { { "r0\n", -EINVAL } },
		  .acts = { R(100) },
		  .results = { "error -22" } },
		{ .what = "a failing start",
		  .records = { { "r0\n" } },
		  .acts = { R(100) },
		  .results = { "error -12" },
		  .trace = "start0! stop",
		  .start_fails_at = 0 },
		{ .what = "a start failing past the first records",
		  .records = { { "r0\n" }, { "r1\n" } },
		  .acts = { R(3), R(3) },
		  .results = { "r0\n", "error -12" },
		  .start_fails_at = 1 },
		{ .what = "a record over a page is shown again doubled",
		  .records = { { x5000 } },
		  .acts = { R(4096), R(4096), R(4096) },
		  .results = { text_of("x", 4096), text_of("x", 904), "" },
		  .trace = "start0 show0 stop start0 show0 next0 stop start1 "
			   "stop start1 stop" },
		{ .what = "seq_puts overflows as seq_printf",
		  .records = { { x5000, 0, by_puts } },
		  .acts = { ALL(4096) },
		  .results = { x5000 } },
		{ .what = "seq_putc overflows as seq_printf",
		  .records = { { x5000, 0, by_putc } },
		  .acts = { ALL(4096) },
		  .results = { x5000 } },
		{ .what = "seq_write overflows as seq_printf",
		  .records = { { x5000, 0, by_write } },
		  .acts = { ALL(4096) },
		  .results = { x5000 } },
		{ .what = "a record of a page less a byte fits",
		  .records = { { text_of("p", 4095) } },
		  .acts = { R(8192) },
		  .results = { text_of("p", 4095) },
		  .trace = "start0 show0 next0 stop" },
		{ .what = "a record of a whole page overflows it",
		  .records = { { text_of("p", 4096) } },
		  .acts = { R(8192) },
		  .results = { text_of("p", 4096) },
		  .trace = "start0 show0 stop start0 show0 next0 stop" },
		{ .what = "a record too big after others waits for the next "
			  "read",
		  .records = { { "a\n" }, { text_of("y", 5000) } },
		  .acts = { R(8192), R(8192) },
		  .results = { "a\n", text_of("y", 5000) },
		  .trace = "start0 show0 next0 show1 stop start1 show1 stop "
			   "start1 show1 next1 stop" },
		{ .what = "printed records of 256 bytes and more are whole",
		  .records = { { text_of("l", 255) },
			       { text_of("m", 256) },
			       { text_of("n", 1000) } },
		  .acts = { R(4096) },
		  .results = { text_of("l", 255) + text_of("m", 256) +
			       text_of("n", 1000) } },
		{ .what = "a next that forgets to advance is moved on",
		  .records = { { "r0\n" }, { "r1\n" }, { "r2\n" } },
		  .acts = { R(100), R(100) },
		  .results = { "r0\nr1\nr2\n", "" },
		  .trace = "start0 show0 next0 show1 next1 show2 next2 stop "
			   "start3 stop",
		  .next_step = 0,
		  .warns = true },
		{ .what = "a next that forgets to advance read small",
		  .records = { { "r0\n" }, { "r1\n" }, { "r2\n" } },
		  .acts = { R(3), R(3), R(3), R(3) },
		  .results = { "r0\n", "r1\n", "r2\n", "" },
		  .next_step = 0,
		  .warns = true },
		{ .what = "a next that skips a record",
		  .records = r0_to_r4,
		  .acts = { R(100) },
		  .results = { "r0\nr2\nr4\n" },
		  .trace = "start0 show0 next0 show2 next2 show4 next4 stop",
		  .next_step = 2 },
		{ .what = "a next that skips a record read small",
		  .records = r0_to_r4,
		  .acts = { R(3), R(3), R(3), R(3) },
		  .results = { "r0\n", "r2\n", "r4\n", "" },
		  .trace = "start0 show0 next0 stop start2 show2 next2 stop "
			   "start4 show4 next4 stop start6 stop",
		  .next_step = 2 },
		{ .what = "many records in pieces of every size",
		  .records = many_records(),
		  .acts = { ALL(65536), SEEK(0), ALL(1), SEEK(0), ALL(7),
			    SEEK(0), ALL(4096), SEEK(0), ALL(4095) },
		  .results = { all_text(many_records()), "at 0",
			       all_text(many_records()), "at 0",
			       all_text(many_records()), "at 0",
			       all_text(many_records()), "at 0",
			       all_text(many_records()) } },
		{ .what = "many records, a read takes at most a buffer",
		  .records = many_records(),
		  .acts = { R(65536) },
		  /* 455 records of 9 bytes fill 4095 of the 4096. */
		  .results = { all_text(many_records()).substr(0, 4095) } },
		{ .what = "seek into a record",
		  .records = abc,
		  .acts = { SEEK(7), R(100) },
		  .results = { "at 7", "bb\ncccc\n" } },
		{ .what = "seek from where the read left",
		  .records = abc,
		  .acts = { R(3), SEEK(4, SEEK_CUR), R(100) },
		  .results = { "aaa", "at 7", "bb\ncccc\n" } },
		{ .what = "seek back to the start after the end",
		  .records = abc,
		  .acts = { ALL(4), R(10), SEEK(0), ALL(100) },
		  .results = { abc_text, "", "at 0", abc_text } },
		{ .what = "seek to a record's start",
		  .records = abc,
		  .acts = { SEEK(10), R(100) },
		  .results = { "at 10", "cccc\n" },
		  .trace = "start0 show0 next0 show1 next1 stop start2 show2 "
			   "next2 stop" },
		{ .what = "seek past the end",
		  .records = abc,
		  .acts = { SEEK(100), R(100), SEEK(0), R(5) },
		  .results = { "at 100", "", "at 0", "aaaa\n" } },
		{ .what = "seek from the end and others are invalid",
		  .records = abc,
		  .acts = { R(2), SEEK(0, SEEK_END), SEEK(0, 3), SEEK(0, -1),
			    SEEK(-1), SEEK(-100, SEEK_CUR), R(100) },
		  .results = { "aa", "error -22", "error -22", "error -22",
			       "error -22", "error -22", "aa\nbbbb\ncccc\n" } },
		{ .what = "seek over skipped records",
		  .records = { { "r0\n" },
			       { "r1\n", SEQ_SKIP },
			       { "r2\n" },
			       { "r3\n" } },
		  .acts = { SEEK(4), R(100) },
		  .results = { "at 4", "2\nr3\n" } },
		{ .what = "seek over a jumping start",
		  .records = r0_to_r4,
		  .acts = { SEEK(2), R(100) },
		  .results = { "at 2", "\nr3\nr4\n" },
		  .jump_from = 0,
		  .jump_to = 2 },
		{ .what = "seek through a failing show fails and starts over",
		  .records = { { "r0\n" }, { "r1\n", -EIO } },
		  .acts = { R(1), SEEK(4), R(100), R(100) },
		  .results = { "r", "error -5", "r0\n", "error -5" } },
		{ .what = "seek through a record over a page",
		  .records = { { x5000 }, { "end\n" } },
		  .acts = { SEEK(4998), R(100) },
		  .results = { "at 4998", "xxend\n" } },
		{ .what = "seek with a next that forgets to advance",
		  .records = { { "r0\n" }, { "r1\n" }, { "r2\n" } },
		  .acts = { SEEK(6), R(100), SEEK(0), R(100) },
		  .results = { "at 6", "r2\n", "at 0", "r0\nr1\nr2\n" },
		  .next_step = 0,
		  .warns = true },
		{ .what = "without seq_lseek the read follows the seek",
		  .records = abc,
		  .acts = { SEEK(7), R(100), SEEK(0, SEEK_END), R(5),
			    SEEK(-2, SEEK_CUR), R(100) },
		  .results = { "at 7", "bb\ncccc\n", "at 0", "aaaa\n", "at 3",
			       "a\nbbbb\ncccc\n" },
		  .own_llseek = false },
		{ .what = "without seq_lseek, past the end",
		  .records = abc,
		  .acts = { SEEK(100), R(100), SEEK(-1), R(100) },
		  .results = { "at 100", "", "error -22", "" },
		  .own_llseek = false },
		{ .what = "no pread or pwrite on a sequence file",
		  .records = abc,
		  .acts = { R(3), PREAD(10, 0), PWRITE(10, 0), PREAD(10, -1),
			    R(100) },
		  .results = { "aaa", "error -29", "error -29", "error -22",
			       "a\nbbbb\ncccc\n" } },
	};
	return table;
}

/* The sequence of the test running. */
const seq_row *current;
// The operations called so far, in the form of a row's trace. It is shared by the tests that run,
// so each row clears it before opening the file.
std::string trace;

// Adds one call to the trace. The operations all come through here and it reads current, so
// current has to be set before a file is opened, read or sought.
void note(const std::string &call)
{
	// A row without a trace records nothing, which keeps the long sequences from building a string
	// of thousands of calls.
	if (!current->trace)
		return;
	// The separator goes before every call but the first, so the trace has no space at its ends
	// and compares equal to the row's.
	if (!trace.empty())
		trace += ' ';
	trace += call;
}

// Gives the record at a position, or null outside the records, which is how start and next tell
// the end. The pointer goes straight into the row's vector, so next and show can find the index
// again by subtracting the vector's start.
void *record_at(loff_t pos)
{
	const std::vector<rec> &records = current->records;
	// The negative test comes first because the cast to size_t below would turn -1 into a huge
	// index. A position may lie well past the end: stepping by 2 over five records ends at 6.
	if (pos < 0 || pos >= (loff_t)records.size())
		return nullptr;
	// The cast drops const because the operations pass records as void *; show and next only read
	// them.
	return (void *)&records[(size_t)pos];
}

// Looks up the record at the position, after failing or jumping where the row says so. A jump is
// written back through pos, so the sequence goes on from the new position and not from the one it
// asked for.
void *test_start(struct seq_file *m, loff_t *pos)
{
	(void)m;
	loff_t at = *pos;
	// This is checked before the jump, and the "!" marks the failure in the trace. A stop still
	// follows, as in "start0! stop".
	if (at == current->start_fails_at) {
		note("start" + std::to_string(at) + "!");
		return ERR_PTR(-ENOMEM);
	}
	// The text is begun before the jump so that it names the position asked for: a start at 1 that
	// moves to 4 is noted as "start1>4".
	std::string call = "start" + std::to_string(at);
	if (at == current->jump_from) {
		*pos = current->jump_to;
		call += ">" + std::to_string(*pos);
	}
	note(call);
	// Reads the position again, as the jump may have changed it.
	return record_at(*pos);
}

/* Walks the records as a list is walked, from the one given; the
 * position moves by next_step, which a forgetful next leaves at 0. */
void *test_next(struct seq_file *m, void *v, loff_t *pos)
{
	(void)m;
	// Noted before the position moves, so the trace has the position next was given.
	note("next" + std::to_string(*pos));
	// The index comes from the record and not from the position, as a list's next would follow the
	// element it holds. With a step of 0 the walk therefore still goes forward while the position
	// stands still.
	loff_t at = (const rec *)v - current->records.data();
	*pos += current->next_step;
	// A step of 0 still returns the following record. A step of 2 from r0 sets the position to 2
	// and returns r2, so the record and the position agree.
	return record_at(at + (current->next_step ? current->next_step : 1));
}

// There is nothing to release, so v is not looked at. It may be null or an error pointer here,
// since stop also follows a start that found the end or failed.
void test_stop(struct seq_file *m, void *v)
{
	(void)m;
	(void)v;
	note("stop");
}

// Writes the record the way it asks for and returns the row's result. An overflow is not reported
// here: the sequence file has to notice it by itself and call show again.
int test_show(struct seq_file *m, void *v)
{
	// Used without a check: show must be called only with a record, never with the null or error
	// pointer that start can return.
	const rec &r = *(const rec *)v;
	// The number is the record's own index, so the trace shows which record was really given, even
	// where the position is wrong.
	note("show" + std::to_string(&r - current->records.data()));
	switch (r.how) {
	case by_printf:
		// The text goes through "%s" so that it is never taken as a format.
		seq_printf(m, "%s", r.text.c_str());
		break;
	case by_puts:
		seq_puts(m, r.text.c_str());
		break;
	case by_putc:
		// Byte by byte, so a long record meets the end of the buffer between two calls and the
		// remaining calls run on a full buffer.
		for (char c : r.text)
			seq_putc(m, c);
		break;
	case by_write:
		seq_write(m, r.text.data(), r.text.size());
		break;
	}
	// Returned after the writing, so with SEQ_SKIP or an error there is text in the buffer that
	// has to be dropped again.
	return r.result;
}

const struct seq_operations test_seq_ops = {
	.start = test_start,
	.stop = test_stop,
	.next = test_next,
	.show = test_show,
};

// Hands on seq_open's result, so its failure is the open's. Each open gets a sequence of its own,
// which seq_release frees at the close.
int test_open(struct inode *inode, struct file *file)
{
	(void)inode;
	return seq_open(file, &test_seq_ops);
}

// For rows that leave own_llseek set: seq_lseek moves through the sequence by running its
// operations, so a seek can fail with a show's error.
const struct file_operations with_seq_lseek = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.write = nullptr,
	.unlocked_ioctl = nullptr,
	.open = test_open,
	.release = seq_release,
	.poll = nullptr,
	.mmap = nullptr,
	.fasync = nullptr,
};

// The same file with no llseek, so the default one moves only the position and the next read has
// to catch up with it. A seek from the end is accepted here and gives 0, where seq_lseek refuses
// it with -22.
const struct file_operations without_llseek = {
	.owner = nullptr,
	.llseek = nullptr,
	.read = seq_read,
	.write = nullptr,
	.unlocked_ioctl = nullptr,
	.open = test_open,
	.release = seq_release,
	.poll = nullptr,
	.mmap = nullptr,
	.fasync = nullptr,
};

// An error replaces the bytes, so "error -5" cannot be taken for text that was read. A read of 0
// gives the empty string.
std::string result_of(long long ret, const std::string &bytes)
{
	return ret < 0 ? "error " + std::to_string(ret) : bytes;
}

/* Reads in pieces until the end or an error, or until more bytes than
 * any sequence here has: a file that never ends says so. */
std::string read_to_end(int fd, size_t piece)
{
	std::string all;
	std::string buf(piece, '\0');
	// The limit stands well above the 9000 bytes of the longest sequence, so only a file that does
	// not end reaches it.
	while (all.size() < 20000) {
		long ret = host_read(fd, buf.data(), piece);
		if (ret == 0)
			return all;
		// What was read before the error stays in front of it, so a failure in the middle differs
		// from one at the beginning.
		if (ret < 0)
			return all + result_of(ret, "");
		all.append(buf.data(), (size_t)ret);
	}
	return all + " (no end)";
}

// Makes one call and turns its outcome into the text that a row's results hold.
std::string run(int fd, const act &a)
{
	// A seek's n can be negative, and as a size -100 would ask for an enormous string, so a seek
	// gets an empty buffer.
	std::string buf(a.kind == act::seek ? 0 : (size_t)a.n, '\0');
	long long ret;
	switch (a.kind) {
	case act::read:
		ret = host_read(fd, buf.data(), buf.size());
		// The length is cut to 0 on an error, since a negative value cast to size_t would take in
		// the whole buffer.
		return result_of(ret, buf.substr(0, ret > 0 ? (size_t)ret : 0));
	case act::read_all:
		return read_to_end(fd, buf.size());
	case act::seek:
		ret = host_lseek(fd, a.n, a.whence);
		return ret < 0 ? result_of(ret, "")
			       : "at " + std::to_string(ret);
	case act::pread:
		// Here whence is the file offset.
		ret = host_pread(fd, buf.data(), buf.size(), a.whence);
		return result_of(ret, buf.substr(0, ret > 0 ? (size_t)ret : 0));
	case act::pwrite:
		ret = host_pwrite(fd, buf.data(), buf.size(), a.whence);
		return result_of(ret, std::to_string(ret));
	}
	return "?";
}

/* The log with the function's name, which a program without its symbols
 * in the dynamic table prints as an address, masked. */
std::string masked_log()
{
	/* The function named as the kernel names one, by symbol. */
	static const std::regex name(
		"function [^\n]*test_next\\+0x0/0x[0-9a-f]+ did");
	// The name and the function's size differ from build to build, so both give way to "#". A
	// report of any other form is left as it is and fails the comparison.
	return std::regex_replace(std::string(host_log()), name,
				  "function # did");
}

using SeqRead = HostTableTest<seq_row>;

TEST_P(SeqRead, GivesTheRecordsAsTheContractSays)
{
	const seq_row &row = GetParam();
	// The results are matched to the calls by place, so a row with one missing is stopped here as
	// a mistake in the table.
	ASSERT_EQ(row.acts.size(), row.results.size()) << "the row itself";
	// Set before the file is opened, because the operations take their records and settings from
	// it.
	current = &row;
	trace.clear();
	ASSERT_NE(proc_create_data("test/sequence", 0444, nullptr,
				   row.own_llseek ? &with_seq_lseek
						  : &without_llseek,
				   nullptr),
		  nullptr);
	int fd = host_open_flags("/proc/test/sequence", O_RDONLY);
	ASSERT_GE(fd, 0);

	std::vector<std::string> got;
	for (const act &a : row.acts)
		got.push_back(run(fd, a));
	// Compared as whole lists, so a failure prints every result of the row beside the expected
	// ones.
	EXPECT_EQ(got, row.results);
	// The check also keeps a null pointer out of the comparison with a string.
	if (row.trace) {
		EXPECT_EQ(trace, row.trace);
	}
	EXPECT_EQ(host_close(fd), 0);
	// The whole log is compared: a row whose next forgets to advance calls it several times and
	// must still leave exactly one line.
	EXPECT_EQ(masked_log(),
		  row.warns ? "<6>buggy seq_file .next function # did not "
			      "update position index\n"
			    : "")
		<< "once at most";
	current = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Sequences, SeqRead, ::testing::ValuesIn(rows()),
			 row_name<seq_row>);

using SeqFile = HostTest;

/* A one-record file of single_open: its show gets the data given. */
int show_data(struct seq_file *m, void *v)
{
	(void)v;
	// single_open's data arrives in the sequence's private_data, which is how one show function
	// can serve different files.
	seq_printf(m, "data %s\n", (const char *)m->private_data);
	return 0;
}

// An array that is not const, as single_open takes its data as a plain void *.
char single_data[] = "given";

int single_test_open(struct inode *inode, struct file *file)
{
	(void)inode;
	return single_open(file, show_data, single_data);
}

// The release has to be single_release: in Linux single_open allocates a set of operations which
// seq_release does not free.
const struct file_operations single_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.write = nullptr,
	.unlocked_ioctl = nullptr,
	.open = single_test_open,
	.release = single_release,
	.poll = nullptr,
	.mmap = nullptr,
	.fasync = nullptr,
};

TEST_F(SeqFile, SingleOpenShowsOneRecordWithItsData)
{
	// The mode is 0 here, which Linux's proc_create takes as readable by all, so the open below
	// has to succeed.
	ASSERT_NE(proc_create("test/single", 0, nullptr, &single_fops),
		  nullptr);
	int fd = host_open_flags("/proc/test/single", O_RDONLY);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(read_all(fd, 3), "data given\n");
	// Offset 5 is just past "data ", so the seek lands inside the only record.
	EXPECT_EQ(host_lseek(fd, 5, SEEK_SET), 5);
	EXPECT_EQ(read_all(fd), "given\n");
	EXPECT_EQ(host_close(fd), 0);
	/* Each open its own sequence, released with the file. */
	int a = host_open_flags("/proc/test/single", O_RDONLY);
	int b = host_open_flags("/proc/test/single", O_RDONLY);
	char c;
	// One byte is taken from a before b is read whole; a then goes on at its second byte, so the
	// two share neither buffer nor position.
	EXPECT_EQ(host_read(a, &c, 1), 1);
	EXPECT_EQ(read_all(b), "data given\n");
	EXPECT_EQ(read_all(a), "ata given\n");
	EXPECT_EQ(host_close(a), 0);
	EXPECT_EQ(host_close(b), 0);
}

/* The report of a forgetful next comes once per boot: again after a
 * reset, not again before. */
TEST_F(SeqFile, TheForgetfulNextIsReportedOncePerBoot)
{
	// Static, since current keeps a pointer to it while the files are read. It has no trace, so
	// nothing is noted.
	static const seq_row row = { .what = "forgetful",
				     .records = { { "r0\n" }, { "r1\n" } },
				     .next_step = 0 };
	current = &row;
	const std::string report = "<6>buggy seq_file .next function # did "
				   "not update position index\n";
	for (int boot = 0; boot < 2; boot++) {
		SCOPED_TRACE(boot);
		// The reset must also take away the entry and the log: the second round creates the same
		// path again and expects a log with one report only.
		host_reset();
		ASSERT_NE(proc_create("test/sequence", 0444, nullptr,
				      &with_seq_lseek),
			  nullptr);
		// Each open walks both records and so calls next twice, six calls a boot, of which only
		// the first may be reported.
		for (int open = 0; open < 3; open++) {
			int fd = host_open_flags("/proc/test/sequence",
						 O_RDONLY);
			ASSERT_GE(fd, 0);
			EXPECT_EQ(read_to_end(fd, 3), "r0\nr1\n");
			EXPECT_EQ(host_close(fd), 0);
		}
		EXPECT_EQ(masked_log(), report);
	}
	current = nullptr;
}

} /* namespace */
