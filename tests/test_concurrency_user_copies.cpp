/*
 * Copies on many threads at once, by each path the system can take:
 * every copy gets its own bytes, and bad addresses on some threads do
 * not disturb the good copies of the others.
 */
#include <string>
#include <thread>
#include <vector>

#include "asm/uaccess.h"
#include "platform/own_memory/own_memory.h"
#include "support/host_fixture.h"
#include "support/user_memory.h"

namespace
{

/* Copies in and out of a pattern of its own, and bad copies from the
 * unmapped page: how many gave a wrong result. */
int wrong_results(char pattern, const fault_pages &bad, int rounds)
{
	std::vector<char> user(3000, pattern), kernel(3000);
	int wrong = 0;
	for (int round = 0; round < rounds; round++) {
		if (copy_from_user(kernel.data(), user.data(), kernel.size()) ||
		    kernel != user)
			wrong++;
		if (copy_to_user(user.data(), kernel.data(), user.size()))
			wrong++;
		if (copy_from_user(kernel.data(), bad.tail(8), 16) != 8 ||
		    copy_to_user(bad.fault(), kernel.data(), 16) != 16)
			wrong++;
	}
	return wrong;
}

TEST(ConcurrentUserCopies, EachThreadGetsItsOwnBytes)
{
	for (kx::copy_path path : { kx::COPY_PROCESS_VM, kx::COPY_PIPE }) {
		if (kx::copy_choose(path) != 0)
			continue; /* not on this system */
		SCOPED_TRACE(path == kx::COPY_PIPE ? "pipe" : "process_vm");
		const int threads = 4;
		fault_pages bad;
		std::vector<int> wrong(threads, 0);
		bounded_threads t("copiers");
		for (int i = 0; i < threads; i++)
			t.add([&, i] {
				wrong[(size_t)i] = wrong_results(
					(char)('a' + i), bad, 200);
			});
		t.join();
		EXPECT_EQ(wrong, std::vector<int>(threads, 0));
	}
	kx::copy_choose(kx::COPY_FIRST_CHOICE);
}

} /* namespace */
