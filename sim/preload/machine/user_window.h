/*
 * The caller's memory, for a call the machine runs for a process.
 *
 * A call brings with it the bytes of its record that the process read
 * from its own memory, and for each protection block whether it could be
 * read and written (a block is all one or the other).  While the call
 * runs, the module's copy_from_user and copy_to_user on the thread are
 * served from this window exactly as the process's memory would answer
 * them: a copy in stops at the first unreadable block, a copy out that
 * cannot be written whole writes nothing.  A copy outside the window, or
 * to a block whose writability was not asked, is a round trip to the
 * process, which copies with the same checks.  The bytes written go back
 * with the call's answer.
 */
#ifndef SIM_PRELOAD_USER_WINDOW_H
#define SIM_PRELOAD_USER_WINDOW_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/user_memory_owner.h"

class user_window
{
public:
	/* The window [addr, addr + len): the block flags and the bytes as
	 * the request brought them.  Round trips go over sock. */
	user_window(int sock, uint64_t addr, uint32_t len, const uint8_t *flags,
		    const uint8_t *bytes);
	/* The calling thread's copies reach the caller until the window
	 * goes. */
	void install();
	~user_window();
	user_window(const user_window &) = delete;
	user_window &operator=(const user_window &) = delete;

	/* The memory written, as write records each followed by its
	 * bytes, appended to out; their number. */
	uint32_t writes(std::string &out) const;
	/* A round trip failed: the caller has gone. */
	bool broken() const { return broken_; }

private:
	unsigned long copy_in(void *to, uintptr_t from, unsigned long n);
	unsigned long copy_out(uintptr_t to, const void *from, unsigned long n);
	bool inside(uintptr_t at, unsigned long n) const;
	uint8_t flags_at(uintptr_t at) const;
	unsigned long ask_read(void *to, uintptr_t from, unsigned long n);
	unsigned long ask_write(uintptr_t to, const void *from,
				unsigned long n);

	int sock_;
	uint64_t addr_;
	uint32_t len_;
	std::vector<uint8_t> flags_;
	std::vector<uint8_t> bytes_;
	std::vector<uint8_t> dirty_;
	bool broken_ = false;
	bool installed_ = false;
	kx::user_memory_owner owner_;
	const kx::user_memory_owner *previous_ = nullptr;
};

#endif /* SIM_PRELOAD_USER_WINDOW_H */
