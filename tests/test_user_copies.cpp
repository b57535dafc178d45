/*
 * Copies in of every length up to a bad page, from every distance before
 * it: the copy takes exactly the bytes that can be read, whatever steps
 * (eight bytes, four, one) it makes on the way, and a copy out that
 * reaches the bad page writes nothing.
 */
#include <cstring>
#include <string>

#include "asm/uaccess.h"
#include "support/host_fixture.h"
#include "support/user_memory.h"

namespace
{

TEST(UserCopies, CopiesInTakeExactlyTheReadableBytes)
{
	fault_pages user;
	for (size_t before = 0; before <= 40; before++) {
		char *addr = user.tail(before);
		memset(addr, 'u', before);
		for (unsigned long n = 1; n <= 48; n++) {
			SCOPED_TRACE(testing::Message()
				     << before << " readable, " << n
				     << " asked");
			char kernel[64];
			memset(kernel, 'k', sizeof(kernel));
			const size_t can = n < before ? n : before;

			EXPECT_EQ(copy_from_user(kernel, addr, n), n - can);
			EXPECT_EQ(std::string(kernel, can),
				  std::string(can, 'u'));
			EXPECT_EQ(kernel[can], 'k') << "nothing past the fault";

			memset(kernel, 'K', sizeof(kernel));
			EXPECT_EQ(copy_to_user(addr, kernel, n),
				  n <= before ? 0 : n);
			EXPECT_EQ(std::string(addr, can),
				  std::string(can, n <= before ? 'K' : 'u'));
			memset(addr, 'u', before);
		}
	}
}

} /* namespace */
