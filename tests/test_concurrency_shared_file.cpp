/*
 * Threads sharing one open proc file: their reads take turns at the
 * file's position, so that every record of a sequence reaches exactly one
 * of them, as later kernels keep the position of a regular file shared by
 * threads; and a seek or a read never sees another half done.
 */
#include <fcntl.h>

#include <cstdio>
#include <latch>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "linux/proc_fs.h"
#include "linux/seq_file.h"
#include "support/host_fixture.h"

namespace
{

const int records = 3000;
const int record_size = 9; /* "rec 0000\n" */

void *many_start(struct seq_file *m, loff_t *pos)
{
	(void)m;
	return *pos < records ? (void *)(intptr_t)(*pos + 1) : nullptr;
}

void *many_next(struct seq_file *m, void *v, loff_t *pos)
{
	(void)m;
	(void)v;
	++*pos;
	return *pos < records ? (void *)(intptr_t)(*pos + 1) : nullptr;
}

void many_stop(struct seq_file *m, void *v)
{
	(void)m;
	(void)v;
}

int many_show(struct seq_file *m, void *v)
{
	seq_printf(m, "rec %04ld\n", (long)(intptr_t)v - 1);
	return 0;
}

const struct seq_operations many_ops = {
	.start = many_start,
	.stop = many_stop,
	.next = many_next,
	.show = many_show,
};

int many_open(struct inode *inode, struct file *file)
{
	(void)inode;
	return seq_open(file, &many_ops);
}

const struct file_operations many_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.write = nullptr,
	.unlocked_ioctl = nullptr,
	.open = many_open,
	.release = seq_release,
	.poll = nullptr,
	.mmap = nullptr,
	.fasync = nullptr,
};

using SharedFile = HostTest;

TEST_F(SharedFile, EveryRecordReachesOneReader)
{
	ASSERT_NE(proc_create("many", 0444, nullptr, &many_fops), nullptr);
	int fd = host_open_flags("/proc/many", O_RDONLY);
	ASSERT_GE(fd, 0);
	const unsigned threads = 4;
	std::vector<std::vector<std::string>> got(threads);
	std::vector<long> errors(threads, 0);
	std::latch start(threads);
	bounded_threads readers("readers of one file");
	for (unsigned t = 0; t < threads; t++)
		readers.add([&, t] {
			start.arrive_and_wait();
			char buf[record_size];
			for (;;) {
				long n = host_read(fd, buf, sizeof(buf));
				if (n <= 0) {
					errors[t] = n;
					return;
				}
				got[t].emplace_back(buf, (size_t)n);
			}
		});
	readers.join();

	std::map<std::string, int> seen;
	for (unsigned t = 0; t < threads; t++) {
		EXPECT_EQ(errors[t], 0) << "thread " << t;
		for (const std::string &piece : got[t])
			seen[piece]++;
	}
	EXPECT_EQ(seen.size(), (size_t)records);
	for (const auto &[piece, times] : seen) {
		ASSERT_EQ(times, 1) << piece;
		ASSERT_EQ(piece.size(), (size_t)record_size) << piece;
	}
	EXPECT_EQ(host_close(fd), 0);
}

TEST_F(SharedFile, SeeksAndReadsOfThreadsStayWhole)
{
	ASSERT_NE(proc_create("many", 0444, nullptr, &many_fops), nullptr);
	int fd = host_open_flags("/proc/many", O_RDONLY);
	ASSERT_GE(fd, 0);
	const unsigned threads = 4;
	std::vector<int> wrong(threads, 0);
	std::latch start(threads);
	bounded_threads seekers("seekers on one file");
	for (unsigned t = 0; t < threads; t++)
		seekers.add([&, t] {
			start.arrive_and_wait();
			char buf[record_size];
			for (int i = 0; i < 300; i++) {
				/* Far enough from the end that the others'
				 * reads in between leave a record to read. */
				int n = (int)((t * 997 + (unsigned)i * 31) %
					      (records - 10));
				/* The others' seeks and reads come between
				 * this seek and this read, but each call is
				 * whole: the read gives one record, at some
				 * record's start. */
				host_lseek(fd, (long long)n * record_size,
					   SEEK_SET);
				long got = host_read(fd, buf, sizeof(buf));
				if (got != record_size ||
				    std::string(buf, 4) != "rec ")
					wrong[t]++;
			}
		});
	seekers.join();
	EXPECT_EQ(wrong, std::vector<int>(threads, 0));
	EXPECT_EQ(host_close(fd), 0);
}

} /* namespace */
