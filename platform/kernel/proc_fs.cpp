/* Proc entries and the sequence files that proc entries read through. */
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "asm/uaccess.h"
#include "linux/errno.h"
#include "linux/proc_fs.h"
#include "linux/seq_file.h"
#include "platform/machine.h"

namespace kx
{

/* The text of one open sequence file: the record last shown and how much
 * of it the reader has taken. */
struct seq_state {
	std::mutex lock;
	std::string text;
	size_t from = 0;
};

/* Called with the files lock held. */
static std::vector<std::unique_ptr<struct proc_dir_entry>>::iterator
find_entry(const char *name)
{
	auto &entries = machine().files.proc;
	for (auto it = entries.begin(); it != entries.end(); ++it)
		if (strcmp((*it)->name, name) == 0)
			return it;
	return entries.end();
}

} /* namespace kx */

struct proc_dir_entry *create_proc_entry(const char *name, unsigned int mode,
					 struct proc_dir_entry *parent)
{
	long fault;
	if (kx::fault_injected("create_proc_entry", &fault))
		return nullptr;
	/* Only paths from the proc root are known to this machine. */
	if (!name || !*name || parent)
		return nullptr;
	struct kx::files_state &fs = kx::machine().files;
	std::lock_guard<std::mutex> hold(fs.lock);
	if (kx::find_entry(name) != fs.proc.end())
		return nullptr;
	fs.proc_names.push_back(std::make_unique<std::string>(name));
	auto entry = std::make_unique<struct proc_dir_entry>();
	entry->name = fs.proc_names.back()->c_str();
	entry->mode = (mode & 0170000u) ? mode : (mode | S_IFREG_KX);
	entry->proc_fops = nullptr;
	entry->data = nullptr;
	fs.proc.push_back(std::move(entry));
	return fs.proc.back().get();
}

void remove_proc_entry(const char *name, struct proc_dir_entry *parent)
{
	if (!name || parent)
		return;
	struct kx::files_state &fs = kx::machine().files;
	std::lock_guard<std::mutex> hold(fs.lock);
	auto it = kx::find_entry(name);
	if (it != fs.proc.end())
		fs.proc.erase(it);
}

int seq_open(struct file *file, const struct seq_operations *op)
{
	long fault;
	if (kx::fault_injected("seq_open", &fault))
		return (int)fault;
	struct seq_file *m = new seq_file();
	m->op = op;
	m->index = 0;
	m->private_data = nullptr;
	m->state = new kx::seq_state();
	file->private_data = m;
	return 0;
}

int seq_release(struct inode *, struct file *file)
{
	struct seq_file *m = (struct seq_file *)file->private_data;
	if (m) {
		delete m->state;
		delete m;
		file->private_data = nullptr;
	}
	return 0;
}

int seq_printf(struct seq_file *m, const char *fmt, ...)
{
	char small[256];
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(small, sizeof(small), fmt, ap);
	va_end(ap);
	if (n < 0)
		return -1;
	if ((size_t)n < sizeof(small)) {
		m->state->text.append(small, (size_t)n);
		return 0;
	}
	std::string big((size_t)n + 1, '\0');
	va_start(ap, fmt);
	vsnprintf(&big[0], big.size(), fmt, ap);
	va_end(ap);
	m->state->text.append(big.data(), (size_t)n);
	return 0;
}

namespace kx
{

/* Hands out what is left of the record last shown.  Returns the bytes
 * copied, or -EFAULT when none could be; bytes that did not reach the
 * reader stay for the next read. */
static long copy_pending(kx::seq_state &s, char __user *buf, size_t size)
{
	size_t n = s.text.size() - s.from;
	size_t done = 0;

	if (n > size)
		n = size;
	/* Page by page, as a read fills the reader's memory: the pages before
	 * a bad one still get their bytes. */
	while (done < n) {
		uintptr_t at = (uintptr_t)(buf + done);
		size_t chunk = (size_t)(KX_PROTECTION_BLOCK -
					(at & (KX_PROTECTION_BLOCK - 1)));
		if (chunk > n - done)
			chunk = n - done;
		if (copy_to_user(buf + done, s.text.data() + s.from, chunk))
			break;
		s.from += chunk;
		done += chunk;
	}
	if (n && !done)
		return -EFAULT;
	return (long)done;
}

/* Runs start, show, next and stop for the record at the file's index.
 * False at the end of the sequence. */
static bool produce_record(struct seq_file *m)
{
	kx::seq_state &s = *m->state;
	/* What start writes to the position is its own: the end of the
	 * sequence is remembered by the index alone. */
	loff_t pos = m->index;
	void *p = m->op->start(m, &pos);
	if (!p) {
		m->op->stop(m, p);
		return false;
	}
	s.text.clear();
	s.from = 0;
	m->op->show(m, p);
	pos = m->index;
	p = m->op->next(m, p, &pos);
	m->op->stop(m, p);
	m->index = pos;
	return true;
}

} /* namespace kx */

ssize_t seq_read(struct file *file, char __user *buf, size_t size, loff_t *ppos)
{
	struct seq_file *m = (struct seq_file *)file->private_data;
	kx::seq_state &s = *m->state;
	std::lock_guard<std::mutex> hold(s.lock);
	size_t copied = 0;

	while (copied < size) {
		if (s.from == s.text.size() && !kx::produce_record(m))
			break;
		long n = kx::copy_pending(s, buf + copied, size - copied);
		if (n < 0) {
			if (copied == 0)
				return n;
			break;
		}
		copied += (size_t)n;
		if (s.from < s.text.size())
			break; /* the reader's buffer stopped us */
	}
	if (ppos)
		*ppos += (loff_t)copied;
	return (ssize_t)copied;
}
