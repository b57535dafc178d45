/* Memory of the calling process that faults, for copy tests. */
#ifndef TESTS_USER_MEMORY_H
#define TESTS_USER_MEMORY_H

#include <cstddef>

/* A readable and writable page followed by a page that is not mapped for
 * any access.  ok() is the start of the good page; fault() the first byte
 * of the bad one; tail(n) the address n bytes before the bad page. */
class fault_pages
{
public:
	fault_pages();
	~fault_pages();
	fault_pages(const fault_pages &) = delete;
	fault_pages &operator=(const fault_pages &) = delete;

	char *ok() const { return base_; }
	char *fault() const { return base_ + page_; }
	char *tail(size_t n) const { return base_ + page_ - n; }
	/* Makes the good page read-only. */
	void read_only();

private:
	char *base_;
	size_t page_;
};

#endif /* TESTS_USER_MEMORY_H */
