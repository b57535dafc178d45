/*
 * Sequence files: a driver's records produced into a buffer and handed
 * to reads, with seeks that produce the records again up to the offset.
 *
 * The buffer holds whole records.  A read that finds it empty runs one
 * pass, start, then show and next for each record, then stop, and keeps
 * as many records as reach what the reader asked for; bytes the reader
 * does not take wait there for the next read.  A record that overflows
 * the buffer is shown again into one twice the size, up to the largest
 * the kernel's allocator gives.  The index is the position of the record
 * after those in the buffer, as next left it.
 *
 * Where a later kernel made the contract safer, this is the later form:
 * a next that does not move the position is reported once and the
 * position moves on; a read copies what fits the reader's memory before a
 * fault, as later kernels do, where this era's lost the bytes.
 */

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "asm/uaccess.h"
#include "linux/err.h"
#include "linux/errno.h"
#include "linux/printk.h"
#include "linux/seq_file.h"
#include "linux/slab.h"
#include "platform/kernel/oops.h"
#include "platform/machine.h"

namespace kx
{

namespace
{

const size_t seq_first_size = 4096;	  /* a page */
const size_t seq_largest_size = 4u << 20; /* kmalloc's largest */

bool seq_overflowed(const struct seq_file *m)
{
	return m->count == m->size;
}

/* A new buffer of the size given, empty; false when it cannot be had. */
bool seq_buf_alloc(struct seq_file *m, size_t size)
{
	kfree(m->buf);
	m->buf = nullptr;
	m->count = 0;
	m->from = 0;
	if (size > seq_largest_size)
		return false;
	m->buf = (char *)kmalloc(size, GFP_KERNEL);
	if (!m->buf)
		return false;
	m->size = size;
	return true;
}

/* The buffer at no position: the next read starts from the first
 * record. */
void seq_forget(struct seq_file *m)
{
	m->read_pos = 0;
	m->index = 0;
	m->count = 0;
	m->from = 0;
}

/* next, with the guard of later kernels: a next that leaves the position
 * where it was would make a file that never ends. */
void *seq_advance(struct seq_file *m, void *v, loff_t *pos)
{
	loff_t was = *pos;
	void *p = m->op->next(m, v, pos);
	if (*pos == was) {
		if (!machine().files.seq_next_reported.exchange(true)) {
			/* "ms_seq_next+0x0/0x40 [module]", as %pS names
			 * it. */
			char name[256];
			describe_address(
				reinterpret_cast<uintptr_t>(m->op->next), name,
				sizeof(name), false);
			/* KERN_INFO */
			printk("<6>buggy seq_file .next function %s did not "
			       "update position index\n",
			       name);
		}
		++*pos;
	}
	return p;
}

/* Copies out what the reader's memory takes, page by page, so that the
 * pages before a bad one still get their bytes: the bytes copied. */
size_t seq_copy_out(char __user *to, const char *from, size_t n)
{
	size_t done = 0;
	while (done < n) {
		uintptr_t at = (uintptr_t)(to + done);
		size_t chunk = (size_t)(KX_PROTECTION_BLOCK -
					(at & (KX_PROTECTION_BLOCK - 1)));
		if (chunk > n - done)
			chunk = n - done;
		if (copy_to_user(to + done, from + done, chunk))
			break;
		done += chunk;
	}
	return done;
}

/* Fills the empty buffer for a reader that wants size bytes: the first
 * record that shows anything, then more until the buffer holds size.  0, or the
 * error that came before any record: a start's, a show's, or -ENOMEM. */
int seq_fill(struct seq_file *m, size_t size)
{
	loff_t pos = m->index;
	void *p;
	int err;

	m->from = 0;
	m->count = 0;
	/* A start that ends the sequence leaves the index as it was: what
	 * it writes to the position is its own. */
	p = m->op->start(m, &pos);
	for (;;) {
		if (!p || IS_ERR(p)) {
			err = (int)PTR_ERR(p);
			m->op->stop(m, p);
			m->count = 0;
			return err;
		}
		m->index = pos;
		err = m->op->show(m, p);
		if (err < 0) {
			m->op->stop(m, p);
			m->count = 0;
			return err;
		}
		if (err > 0) /* SEQ_SKIP */
			m->count = 0;
		if (m->count == 0) {
			p = seq_advance(m, p, &pos);
			m->index = pos;
			continue;
		}
		if (!seq_overflowed(m))
			break;
		/* The record again, into a buffer twice the size. */
		m->op->stop(m, p);
		if (!seq_buf_alloc(m, m->size * 2))
			return -ENOMEM;
		pos = m->index;
		p = m->op->start(m, &pos);
	}
	/* Every record shown is passed by a next, the last one too. */
	for (;;) {
		size_t offs = m->count;
		p = seq_advance(m, p, &pos);
		if (!p || IS_ERR(p) || m->count >= size)
			break;
		err = m->op->show(m, p);
		if (err > 0) {
			m->count = offs;
		} else if (err < 0 || seq_overflowed(m)) {
			/* For the next read, from this record. */
			m->count = offs;
			break;
		}
	}
	m->op->stop(m, p);
	m->index = pos;
	return 0;
}

/* The records from the first up to offset bytes, the buffer left at the
 * offset: 0, or the error that stopped the records. */
int seq_traverse(struct seq_file *m, loff_t offset)
{
	for (;;) {
		loff_t at = 0; /* the bytes before the record shown */
		loff_t pos = 0;
		bool bigger = false;
		int err = 0;
		void *p;

		m->index = 0;
		m->count = 0;
		m->from = 0;
		if (offset == 0)
			return 0;
		if (!m->buf && !seq_buf_alloc(m, seq_first_size))
			return -ENOMEM;
		p = m->op->start(m, &pos);
		while (p) {
			if (IS_ERR(p)) {
				err = (int)PTR_ERR(p);
				break;
			}
			m->index = pos;
			err = m->op->show(m, p);
			if (err < 0)
				break;
			if (err > 0) {
				err = 0;
				m->count = 0;
			}
			if (seq_overflowed(m)) {
				bigger = true;
				break;
			}
			p = seq_advance(m, p, &pos);
			m->index = pos;
			if (at + (loff_t)m->count > offset) {
				m->from = (size_t)(offset - at);
				m->count -= m->from;
				break;
			}
			at += (loff_t)m->count;
			m->count = 0;
			if (at == offset)
				break;
		}
		m->op->stop(m, p);
		if (!bigger)
			return err;
		if (!seq_buf_alloc(m, m->size * 2))
			return -ENOMEM;
	}
}

} /* namespace */

} /* namespace kx */

int seq_open(struct file *file, const struct seq_operations *op)
{
	long fault;
	if (kx::fault_injected("seq_open", &fault))
		return (int)fault;
	struct seq_file *m = (struct seq_file *)kzalloc(sizeof(*m), GFP_KERNEL);
	if (!m)
		return -ENOMEM;
	mutex_init(&m->lock);
	m->op = op;
	file->private_data = m;
	/* Positioned by seek only: not read or written at a position. */
	file->f_mode &= ~(FMODE_PREAD | FMODE_PWRITE);
	return 0;
}

int seq_release(struct inode *inode, struct file *file)
{
	(void)inode;
	struct seq_file *m = (struct seq_file *)file->private_data;
	if (m) {
		kfree(m->buf);
		kfree(m);
		file->private_data = nullptr;
	}
	return 0;
}

ssize_t seq_read(struct file *file, char __user *buf, size_t size, loff_t *ppos)
{
	struct seq_file *m = (struct seq_file *)file->private_data;
	size_t copied = 0;
	int err = 0;

	/* Nothing asked for: no record is made, as in later kernels. */
	if (size == 0)
		return 0;
	mutex_lock(&m->lock);
	/* Moved since the last read (by an llseek other than seq_lseek):
	 * the records again up to the new position. */
	if (*ppos != m->read_pos) {
		err = kx::seq_traverse(m, *ppos);
		if (err) {
			kx::seq_forget(m);
			goto done;
		}
		m->read_pos = *ppos;
	}
	if (!m->buf && !kx::seq_buf_alloc(m, kx::seq_first_size)) {
		err = -ENOMEM;
		goto done;
	}
	/* What the last read left first. */
	if (m->count) {
		size_t n = m->count < size ? m->count : size;
		size_t done = kx::seq_copy_out(buf, m->buf + m->from, n);
		m->count -= done;
		m->from += done;
		copied += done;
		buf += done;
		size -= done;
		if (done < n) {
			err = -EFAULT;
			goto done;
		}
		if (size == 0)
			goto done;
	}
	err = kx::seq_fill(m, size);
	if (m->count) {
		size_t n = m->count < size ? m->count : size;
		size_t done = kx::seq_copy_out(buf, m->buf, n);
		copied += done;
		m->count -= done;
		m->from = done;
		if (done < n && !copied)
			err = -EFAULT;
	}
done:
	ssize_t ret;
	if (copied) {
		*ppos += (loff_t)copied;
		m->read_pos += (loff_t)copied;
		ret = (ssize_t)copied;
	} else {
		ret = err;
	}
	mutex_unlock(&m->lock);
	return ret;
}

loff_t seq_lseek(struct file *file, loff_t offset, int whence)
{
	struct seq_file *m = (struct seq_file *)file->private_data;
	loff_t ret = -EINVAL;

	mutex_lock(&m->lock);
	switch (whence) {
	case SEEK_CUR:
		if (__builtin_add_overflow(offset, file->f_pos, &offset))
			break;
		[[fallthrough]];
	case SEEK_SET:
		if (offset < 0)
			break;
		if (offset != m->read_pos) {
			int err = kx::seq_traverse(m, offset);
			if (err) {
				kx::seq_forget(m);
				file->f_pos = 0;
				ret = err;
				break;
			}
			m->read_pos = offset;
		}
		file->f_pos = offset;
		ret = offset;
		break;
	}
	mutex_unlock(&m->lock);
	return ret;
}

int seq_printf(struct seq_file *m, const char *fmt, ...)
{
	if (m->count < m->size) {
		va_list ap;
		va_start(ap, fmt);
		int len = vsnprintf(m->buf + m->count, m->size - m->count, fmt,
				    ap);
		va_end(ap);
		if (len >= 0 && m->count + (size_t)len < m->size) {
			m->count += (size_t)len;
			return 0;
		}
	}
	m->count = m->size;
	return -1;
}

int seq_puts(struct seq_file *m, const char *s)
{
	return seq_write(m, s, strlen(s));
}

int seq_putc(struct seq_file *m, char c)
{
	if (m->count < m->size) {
		m->buf[m->count++] = c;
		return 0;
	}
	return -1;
}

int seq_write(struct seq_file *m, const void *data, size_t len)
{
	if (m->count + len < m->size) {
		memcpy(m->buf + m->count, data, len);
		m->count += len;
		return 0;
	}
	m->count = m->size;
	return -1;
}

namespace kx
{

namespace
{

/* One record, at position 0. */
void *single_start(struct seq_file *m, loff_t *pos)
{
	(void)m;
	return *pos == 0 ? SEQ_START_TOKEN : nullptr;
}

void *single_next(struct seq_file *m, void *v, loff_t *pos)
{
	(void)m;
	(void)v;
	++*pos;
	return nullptr;
}

void single_stop(struct seq_file *m, void *v)
{
	(void)m;
	(void)v;
}

} /* namespace */

} /* namespace kx */

int single_open(struct file *file, int (*show)(struct seq_file *m, void *v),
		void *data)
{
	struct seq_operations *op =
		(struct seq_operations *)kmalloc(sizeof(*op), GFP_KERNEL);
	if (!op)
		return -ENOMEM;
	op->start = kx::single_start;
	op->next = kx::single_next;
	op->stop = kx::single_stop;
	op->show = show;
	int err = seq_open(file, op);
	if (err) {
		kfree(op);
		return err;
	}
	((struct seq_file *)file->private_data)->private_data = data;
	return 0;
}

int single_release(struct inode *inode, struct file *file)
{
	struct seq_file *m = (struct seq_file *)file->private_data;
	const struct seq_operations *op = m ? m->op : nullptr;
	int ret = seq_release(inode, file);
	kfree(op);
	return ret;
}
