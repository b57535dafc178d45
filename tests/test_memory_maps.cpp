/*
 * The memory a driver maps into a process, as the kit's views show it:
 * kmalloc blocks of a page or more and coherent DMA blocks are pages a
 * view shares, with their physical addresses; areas hold their file and
 * run the driver's vm open and close as they are split, unmapped and
 * reset; kmalloc's own checks hold for those blocks too.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "asm/memory.h"
#include "linux/dma-mapping.h"
#include "linux/errno.h"
#include "linux/fs.h"
#include "linux/gfp.h"
#include "linux/miscdevice.h"
#include "linux/mm.h"
#include "linux/slab.h"
#include "media_host.h"
#include "support/host_fixture.h"

namespace
{

/* A device whose mmap maps its buffer by the frames virt_to_phys gives,
 * or, for the "nowhere" device, frames no memory backs; it counts the
 * calls of its area operations and its releases. */
struct buffer_device {
	char *buf = nullptr;
	size_t size = 0;
	int opens = 0, closes = 0, releases = 0;
};
buffer_device dev;

void count_open(struct vm_area_struct *)
{
	dev.opens++;
}

void count_close(struct vm_area_struct *)
{
	dev.closes++;
}

const struct vm_operations_struct counted_ops = { count_open, count_close,
						  nullptr };

int buffer_mmap(struct file *, struct vm_area_struct *vma)
{
	unsigned long size = vma->vm_end - vma->vm_start;
	if (vma->vm_pgoff * PAGE_SIZE + size > dev.size)
		return -EINVAL;
	int ret = remap_pfn_range(vma, vma->vm_start,
				  virt_to_pfn(dev.buf) + vma->vm_pgoff, size,
				  vma->vm_page_prot);
	vma->vm_ops = &counted_ops;
	return ret;
}

int nowhere_mmap(struct file *, struct vm_area_struct *vma)
{
	vma->vm_ops = &counted_ops;
	return remap_pfn_range(vma, vma->vm_start, 0x10,
			       vma->vm_end - vma->vm_start, vma->vm_page_prot);
}

int buffer_release(struct inode *, struct file *)
{
	dev.releases++;
	return 0;
}

struct file_operations buffer_fops, nowhere_fops;
struct miscdevice buffer_misc, nowhere_misc;

class MemoryMaps : public HostTest
{
protected:
	void SetUp() override
	{
		HostTest::SetUp();
		dev = {};
		dev.size = 2 * PAGE_SIZE;
		dev.buf = static_cast<char *>(kzalloc(dev.size, GFP_KERNEL));
		ASSERT_NE(dev.buf, nullptr);
		buffer_fops = {};
		buffer_fops.mmap = buffer_mmap;
		buffer_fops.release = buffer_release;
		nowhere_fops = {};
		nowhere_fops.mmap = nowhere_mmap;
		buffer_misc = { MISC_DYNAMIC_MINOR, "buffer", &buffer_fops, 0 };
		nowhere_misc = { MISC_DYNAMIC_MINOR, "nowhere", &nowhere_fops,
				 0 };
		ASSERT_EQ(misc_register(&buffer_misc), 0);
		ASSERT_EQ(misc_register(&nowhere_misc), 0);
		fd = host_open("/dev/buffer");
		ASSERT_GE(fd, 0);
	}
	void TearDown() override
	{
		host_reset();
		misc_deregister(&buffer_misc);
		misc_deregister(&nowhere_misc);
		kfree(dev.buf);
		HostTest::TearDown();
	}
	int fd = -1;
};

TEST_F(MemoryMaps, KmallocPagesAreTheViewsBytes)
{
	void *view = nullptr;
	ASSERT_EQ(host_mmap_view(fd, dev.size, 0, 1, &view), 0);
	auto *v = static_cast<char *>(view);
	strcpy(dev.buf + PAGE_SIZE, "from the driver");
	EXPECT_STREQ(v + PAGE_SIZE, "from the driver");
	strcpy(v + 10, "from the test");
	EXPECT_STREQ(dev.buf + 10, "from the test");
	EXPECT_EQ(dev.opens, 0) << "the first area is the driver's to count";
	EXPECT_EQ(host_munmap(view, dev.size), 0);
	EXPECT_EQ(dev.closes, 1);
	EXPECT_EQ(host_mmap_areas(), 0);
}

/* A file's release waits for its last area, as a vma holds its file. */
TEST_F(MemoryMaps, AreaHoldsTheFile)
{
	void *view = nullptr;
	ASSERT_EQ(host_mmap_view(fd, PAGE_SIZE, 1, 0, &view), 0);
	ASSERT_EQ(host_close(fd), 0);
	EXPECT_EQ(dev.releases, 0);
	dev.buf[PAGE_SIZE] = 'x';
	EXPECT_EQ(static_cast<char *>(view)[0], 'x') << "page 1 at its start";
	EXPECT_EQ(host_munmap(view, PAGE_SIZE), 0);
	EXPECT_EQ(dev.releases, 1);
	EXPECT_EQ(dev.closes, 1);
}

/* A record of what the driver mapped closes its area at once. */
TEST_F(MemoryMaps, RecordClosesItsAreaAtOnce)
{
	unsigned long pfn = 0;
	ASSERT_EQ(host_mmap(fd, PAGE_SIZE, 1, 1, &pfn), 0);
	EXPECT_EQ(pfn, virt_to_pfn(dev.buf) + 1);
	EXPECT_EQ(dev.closes, 1);
	EXPECT_EQ(host_mmap_areas(), 0);
	ASSERT_EQ(host_close(fd), 0);
	EXPECT_EQ(dev.releases, 1);
}

/* Frames no memory of the machine's backs cannot be shared: the view is
 * refused and its area closed, while the record still shows them. */
TEST_F(MemoryMaps, FramesNothingBacksAreRefused)
{
	int nowhere = host_open("/dev/nowhere");
	ASSERT_GE(nowhere, 0);
	void *view = &dev;
	EXPECT_EQ(host_mmap_view(nowhere, PAGE_SIZE, 0, 1, &view), -ENXIO);
	EXPECT_EQ(view, nullptr);
	EXPECT_EQ(dev.closes, 1);
	EXPECT_EQ(host_mmap_areas(), 0);
	unsigned long pfn = 0;
	EXPECT_EQ(host_mmap(nowhere, PAGE_SIZE, 0, 1, &pfn), 0);
	EXPECT_EQ(pfn, 0x10ul);
	EXPECT_EQ(host_close(nowhere), 0);
}

TEST_F(MemoryMaps, ResetClosesEveryView)
{
	void *a = nullptr, *b = nullptr;
	ASSERT_EQ(host_mmap_view(fd, PAGE_SIZE, 0, 1, &a), 0);
	ASSERT_EQ(host_mmap_view(fd, PAGE_SIZE, 1, 1, &b), 0);
	EXPECT_EQ(host_mmap_areas(), 2);
	ASSERT_EQ(host_reset(), 0);
	EXPECT_EQ(dev.closes, 2);
	EXPECT_EQ(dev.releases, 1);
	EXPECT_EQ(host_mmap_areas(), 0);
}

enum block_kind { from_kmalloc, coherent, pages };

struct block_row {
	const char *what;
	size_t size; /* pages: the order */
	block_kind kind;
	bool mappable; /* has a physical address a view can map */
};

class Blocks : public HostTableTest<block_row>
{
};

/* Which blocks a driver can map: their physical addresses, page aligned
 * and inside the chip's memory, and back to the block. */
TEST_P(Blocks, PhysicalAddressOfWhatCanBeMapped)
{
	const block_row &r = GetParam();
	struct device d = {};
	dma_addr_t bus = 0;
	void *p = r.kind == coherent
			  ? dma_alloc_coherent(&d, r.size, &bus, GFP_KERNEL)
		  : r.kind == pages ? (void *)__get_free_pages(GFP_KERNEL,
							       (unsigned)r.size)
				    : kmalloc(r.size, GFP_KERNEL);
	ASSERT_NE(p, nullptr);
	unsigned long phys = virt_to_phys(p);
	if (!r.mappable) {
		EXPECT_EQ(phys, 0ul);
	} else {
		EXPECT_EQ(phys % PAGE_SIZE, 0ul);
		EXPECT_GE(phys, 0x80000000ul);
		EXPECT_LT(phys, 0xc0000000ul);
		EXPECT_EQ(phys_to_virt(phys), p);
		EXPECT_EQ(virt_to_phys(static_cast<char *>(p) + 5), phys + 5);
	}
	if (r.kind == coherent) {
		EXPECT_EQ(phys, (unsigned long)bus) << "on the bus where it is";
		dma_free_coherent(&d, r.size, p, bus);
	} else if (r.kind == pages) {
		free_pages((unsigned long)p, (unsigned)r.size);
	} else {
		kfree(p);
	}
}

INSTANTIATE_TEST_SUITE_P(
	Maps, Blocks,
	::testing::Values(
		block_row{ "small", 100, from_kmalloc, false },
		block_row{ "below_a_page", PAGE_SIZE - 1, from_kmalloc, false },
		block_row{ "one_page", PAGE_SIZE, from_kmalloc, true },
		block_row{ "pages_and_a_bit", 3 * PAGE_SIZE + 1, from_kmalloc,
			   true },
		block_row{ "coherent_small", 64, coherent, true },
		block_row{ "coherent_pages", 5 * PAGE_SIZE, coherent, true },
		block_row{ "free_page", 0, pages, true },
		block_row{ "free_pages_order_3", 3, pages, true }),
	[](const ::testing::TestParamInfo<block_row> &info) {
		return std::string(info.param.what);
	});

/* kmalloc's checks and faults hold for page-sized blocks. */
TEST_F(MemoryMaps, PageBlocksKeepKmallocsChecks)
{
	char *p = static_cast<char *>(kmalloc(2 * PAGE_SIZE, GFP_KERNEL));
	ASSERT_NE(p, nullptr);
	kfree(p);
	host_log_clear();
	kfree(p);
	EXPECT_NE(std::string(host_log())
			  .find("BUG kmalloc-8192: Object already free"),
		  std::string::npos)
		<< host_log();
	ASSERT_EQ(host_fail("kmalloc", 1), 0);
	EXPECT_EQ(kmalloc(2 * PAGE_SIZE, GFP_KERNEL), nullptr);
	ASSERT_EQ(host_fail("kmalloc", 0), 0);

	/* krealloc across a page keeps the bytes both ways. */
	char *small = static_cast<char *>(kmalloc(16, GFP_KERNEL));
	ASSERT_NE(small, nullptr);
	strcpy(small, "moved");
	char *big =
		static_cast<char *>(krealloc(small, 3 * PAGE_SIZE, GFP_KERNEL));
	ASSERT_NE(big, nullptr);
	EXPECT_STREQ(big, "moved");
	EXPECT_NE(virt_to_phys(big), 0ul);
	char *back = static_cast<char *>(krealloc(big, 32, GFP_KERNEL));
	ASSERT_NE(back, nullptr);
	EXPECT_STREQ(back, "moved");
	EXPECT_EQ(virt_to_phys(back), 0ul);
	kfree(back);
}

/* The page allocator's blocks: zeroed when asked, made to fail with
 * kmalloc, and a free of what it never gave reported. */
TEST_F(MemoryMaps, PageAllocatorGivesWholePages)
{
	unsigned long page = get_zeroed_page(GFP_KERNEL);
	ASSERT_NE(page, 0ul);
	EXPECT_EQ(page % PAGE_SIZE, 0ul);
	const auto *bytes = reinterpret_cast<const unsigned char *>(page);
	size_t set = 0;
	for (size_t i = 0; i < PAGE_SIZE; i++)
		set += bytes[i] != 0;
	EXPECT_EQ(set, 0u);
	free_page(page);
	ASSERT_EQ(host_fail("kmalloc", 1), 0);
	EXPECT_EQ(__get_free_pages(GFP_KERNEL, 1), 0ul);
	ASSERT_EQ(host_fail("kmalloc", 0), 0);
	host_log_clear();
	free_pages(page, 0);
	EXPECT_NE(
		std::string(host_log()).find("BUG: Bad page state in process "),
		std::string::npos)
		<< "freed twice: " << host_log();
	host_log_clear();
	free_pages(0, 0);
	EXPECT_EQ(host_log_line_count(), 0u);
}

} /* namespace */
