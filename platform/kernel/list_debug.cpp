/* The list checks of a debug kernel: an addition whose neighbours do not
 * point at each other, or a removal whose neighbours do not point back at
 * the entry (or an entry already removed, its links poisoned), is
 * reported as a WARN naming the check and its caller, and not made, so
 * that the corrupted list is not made worse. */
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "linux/list.h"
#include "platform/errno_kept.h"
#include "platform/kernel/bug_report.h"

namespace
{

/* Pointers as the kernel prints them: the digits of the address,
 * zero-padded, without 0x. */
#define PTR "%0*lx"
#define PTR_ARG(p) (int)(2 * sizeof(void *)), (unsigned long)(uintptr_t)(p)

/* An address inside the caller, for the WARNING line, which names the
 * check itself. */
__attribute__((__noinline__)) uintptr_t here()
{
	return (uintptr_t)__builtin_return_address(0);
}

void corruption(int line, uintptr_t at, uintptr_t from, const char *fmt, ...)
	__attribute__((format(printf, 4, 5)));

void corruption(int line, uintptr_t at, uintptr_t from, const char *fmt, ...)
{
	kx::errno_kept keep;
	char text[256];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(text, sizeof(text), fmt, ap);
	va_end(ap);
	kx::warn_report(__FILE__, line, at, from, text);
}

} /* namespace */

extern "C" void __list_add(struct list_head *new_, struct list_head *prev,
			   struct list_head *next)
{
	uintptr_t from = (uintptr_t)__builtin_return_address(0);
	if (next->prev != prev) {
		corruption(__LINE__, here(), from,
			   "list_add corruption. next->prev should be prev "
			   "(" PTR "), but was " PTR ". (next=" PTR ").",
			   PTR_ARG(prev), PTR_ARG(next->prev), PTR_ARG(next));
		return;
	}
	if (prev->next != next) {
		corruption(__LINE__, here(), from,
			   "list_add corruption. prev->next should be next "
			   "(" PTR "), but was " PTR ". (prev=" PTR ").",
			   PTR_ARG(next), PTR_ARG(prev->next), PTR_ARG(prev));
		return;
	}
	next->prev = new_;
	new_->next = next;
	new_->prev = prev;
	prev->next = new_;
}

/* Whether entry may be taken out; the report otherwise. */
static inline __attribute__((always_inline)) bool
del_entry_valid(struct list_head *entry, uintptr_t from)
{
	struct list_head *prev = entry->prev, *next = entry->next;
	if (next == LIST_POISON1) {
		corruption(__LINE__, here(), from,
			   "list_del corruption, " PTR "->next is LIST_POISON1 "
			   "(" PTR ")",
			   PTR_ARG(entry), PTR_ARG(LIST_POISON1));
		return false;
	}
	if (prev == LIST_POISON2) {
		corruption(__LINE__, here(), from,
			   "list_del corruption, " PTR "->prev is LIST_POISON2 "
			   "(" PTR ")",
			   PTR_ARG(entry), PTR_ARG(LIST_POISON2));
		return false;
	}
	if (prev->next != entry) {
		corruption(__LINE__, here(), from,
			   "list_del corruption. prev->next should be " PTR ", "
			   "but was " PTR,
			   PTR_ARG(entry), PTR_ARG(prev->next));
		return false;
	}
	if (next->prev != entry) {
		corruption(__LINE__, here(), from,
			   "list_del corruption. next->prev should be " PTR ", "
			   "but was " PTR,
			   PTR_ARG(entry), PTR_ARG(next->prev));
		return false;
	}
	return true;
}

extern "C" void __list_del_entry(struct list_head *entry)
{
	if (del_entry_valid(entry, (uintptr_t)__builtin_return_address(0)))
		__list_del(entry->prev, entry->next);
}

extern "C" void list_del(struct list_head *entry)
{
	if (!del_entry_valid(entry, (uintptr_t)__builtin_return_address(0)))
		return;
	__list_del(entry->prev, entry->next);
	entry->next = (struct list_head *)LIST_POISON1;
	entry->prev = (struct list_head *)LIST_POISON2;
}
