/*
 * Maps two adjacent pages and takes all access from the second, so that a copy running past the
 * first faults at a known byte.
 */
#include "support/user_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

fault_pages::fault_pages() : page_((size_t)sysconf(_SC_PAGESIZE))
{
	void *p = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE,
		       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (p == MAP_FAILED)
		abort();
	base_ = static_cast<char *>(p);
	mprotect(base_ + page_, page_, PROT_NONE);
}

fault_pages::~fault_pages()
{
	munmap(base_, 2 * page_);
}

void fault_pages::read_only()
{
	mprotect(base_, page_, PROT_READ);
}
