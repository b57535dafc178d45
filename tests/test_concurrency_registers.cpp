/*
 * Register blocks under load: several threads load and store their own
 * registers of one block while others map and unmap it and swap its
 * model; every access reaches the block whole and is counted once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "linux/io.h"
#include "media_host.h"
#include "media_process_testing.h"
#include "support/host_fixture.h"

namespace
{

const uint32_t regs = 0xe0600000;
const unsigned workers = 4;
const unsigned rounds = 5000;

std::atomic<unsigned long> model_calls;

uint32_t counting_read(const struct host_reg_access *a)
{
	model_calls.fetch_add(1, std::memory_order_relaxed);
	uint32_t v = 0;
	host_reg_peek(a->phys, a->width, &v);
	return v;
}

void counting_write(const struct host_reg_access *a, uint32_t value)
{
	model_calls.fetch_add(1, std::memory_order_relaxed);
	host_reg_poke(a->phys, a->width, value);
}

TEST_F(HostTest, RegisterAccessesFromManyThreadsAreWholeAndCounted)
{
	struct host_device d = {};
	d.name = "busy";
	d.id = -1;
	d.mem_count = 1;
	d.mem[0] = { regs, 0x1000, nullptr, nullptr, nullptr };
	ASSERT_EQ(host_device_add(&d), 0);
	u8 __iomem *base = (u8 __iomem *)ioremap(regs, 0x1000);
	ASSERT_NE(base, nullptr);
	model_calls = 0;
	media_fake_io_clear();

	std::atomic<bool> done{ false };
	std::atomic<unsigned> torn{ 0 };
	const struct host_reg_model model = { counting_read, counting_write };
	/* The model comes and goes, and other mappings are made and
	 * unmade, while the workers run. */
	std::thread churn([&] {
		while (!done.load()) {
			host_reg_model_set("busy", 0, &model, nullptr);
			void __iomem *m = ioremap(regs + 0x800, 0x10);
			if (m)
				iounmap(m);
			host_reg_model_set("busy", 0, nullptr, nullptr);
		}
	});
	std::vector<std::thread> threads;
	for (unsigned t = 0; t < workers; t++)
		threads.emplace_back([&, t] {
			u8 __iomem *mine = base + 4 * t;
			for (unsigned i = 0; i < rounds; i++) {
				uint32_t v = (t << 24) | i;
				writel(v, mine);
				if (readl(mine) != v)
					torn.fetch_add(1);
			}
		});
	for (std::thread &t : threads)
		t.join();
	done = true;
	churn.join();
	iounmap(base);

	EXPECT_EQ(torn.load(), 0u);
	EXPECT_EQ(media_fake_io_count() + media_fake_io_lost(),
		  2ul * workers * rounds);
	EXPECT_LE(model_calls.load(), 2ul * workers * rounds);
	EXPECT_EQ(host_iomem_mapped(), 0);
}

} /* namespace */
