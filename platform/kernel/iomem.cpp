/*
 * The machine's memory ranges and the register blocks behind devices'
 * memory resources.
 *
 * Ranges form the kernel's resource tree under iomem_resource: a device's
 * memory resources at the top, regions its driver claims inside them.
 * Each memory resource of a device has a register block: plain memory, or
 * a model's read and write.  ioremap of a range inside a block gives an
 * address in the window, a reservation of address space that is never
 * readable: readl and its kin see the window and ask here, where the
 * access is recorded and reaches the model; a driver that dereferences a
 * mapping instead takes a fault, as a bus would not let it pass unnoticed.
 */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>

#include "linux/errno.h"
#include "linux/io.h"
#include "linux/ioport.h"
#include "linux/printk.h"
#include "platform/kernel/devices.h"
#include "platform/kernel/oops.h"
#include "platform/kernel/trace.h"
#include "platform/machine.h"

struct resource iomem_resource = {
	0, 0xffffffffu, "PCI mem", IORESOURCE_MEM, nullptr, nullptr, nullptr
};

unsigned long __iomem_window_start, __iomem_window_end;

namespace kx
{

namespace
{

/* Address space only: 256 MiB on a 64-bit workstation, 64 MiB on the
 * 32-bit target, where address space is dear. */
const unsigned long window_size =
	sizeof(void *) == 8 ? 256ul << 20 : 64ul << 20;
const unsigned long page = 4096;

/* Before main, so that the inline accessors read constants. */
__attribute__((constructor)) void reserve_window()
{
	void *at = mmap(nullptr, window_size, PROT_NONE,
			MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	if (at == MAP_FAILED)
		return; /* no block can be mapped; the rest still works */
	__iomem_window_start = (unsigned long)at;
	__iomem_window_end = (unsigned long)at + window_size;
}

unsigned long round_up_page(unsigned long n)
{
	return (n + page - 1) & ~(page - 1);
}

/* ---- The resource tree: the kernel's own algorithm, at our scale ---- */

/* The child of parent that overlaps [start, end], or null. */
struct resource *conflict(struct resource *parent, resource_size_t start,
			  resource_size_t end)
{
	for (struct resource *c = parent->child; c; c = c->sibling)
		if (c->start <= end && start <= c->end)
			return c;
	return nullptr;
}

/* Links r into parent's children, which are kept in address order. */
void link_child(struct resource *parent, struct resource *r)
{
	struct resource **p = &parent->child;
	while (*p && (*p)->start < r->start)
		p = &(*p)->sibling;
	r->sibling = *p;
	r->parent = parent;
	r->child = nullptr;
	*p = r;
}

void unlink_child(struct resource *r)
{
	if (!r->parent)
		return;
	for (struct resource **p = &r->parent->child; *p; p = &(*p)->sibling)
		if (*p == r) {
			*p = r->sibling;
			break;
		}
	r->parent = nullptr;
	r->sibling = nullptr;
}

/* The innermost range that holds [start, end] wholly, from root down. */
struct resource *holder(struct resource *root, resource_size_t start,
			resource_size_t end)
{
	struct resource *at = root;
	for (;;) {
		struct resource *c = conflict(at, start, end);
		if (!c || c->start > start || c->end < end)
			return at;
		if (c->flags & IORESOURCE_BUSY)
			return nullptr; /* claimed whole: no room inside */
		at = c;
	}
}

void tree_text(const struct resource *r, int depth, std::string *out)
{
	for (const struct resource *c = r->child; c; c = c->sibling) {
		char line[160];
		snprintf(line, sizeof(line), "%*s%08x-%08x : %s\n", depth * 2,
			 "", (unsigned)c->start, (unsigned)c->end,
			 c->name ? c->name : "<BAD>");
		*out += line;
		tree_text(c, depth + 1, out);
	}
}

/* Takes everything inside r out of the tree; what drivers claimed there
 * is freed. */
void free_claims_locked(iomem_state &im, struct resource *r) REQUIRES(im.lock)
{
	while (r->child) {
		struct resource *c = r->child;
		free_claims_locked(im, c);
		unlink_child(c);
		im.claims.erase(c);
	}
}

/* ---- Blocks ---- */

std::shared_ptr<reg_block> block_at_locked(iomem_state &im, uint32_t phys,
					   uint64_t size) REQUIRES(im.lock)
{
	auto it = im.blocks.upper_bound(phys);
	if (it == im.blocks.begin())
		return nullptr;
	--it;
	const reg_block &b = *it->second;
	if ((uint64_t)phys + size > (uint64_t)b.start + b.size)
		return nullptr;
	return it->second;
}

uint32_t plain_load(const reg_block &b, uint32_t off, unsigned width)
{
	const uint8_t *p = b.mem + off;
	if ((uintptr_t)p % width) {
		/* Unaligned: the bytes as they are, not as one access. */
		uint32_t v = 0;
		memcpy(&v, p, width);
		return v;
	}
	switch (width) {
	case 1:
		return __atomic_load_n(p, __ATOMIC_RELAXED);
	case 2:
		return __atomic_load_n((const uint16_t *)(const void *)p,
				       __ATOMIC_RELAXED);
	default:
		return __atomic_load_n((const uint32_t *)(const void *)p,
				       __ATOMIC_RELAXED);
	}
}

void plain_store(reg_block &b, uint32_t off, unsigned width, uint32_t v)
{
	uint8_t *p = b.mem + off;
	if ((uintptr_t)p % width) {
		memcpy(p, &v, width);
		return;
	}
	switch (width) {
	case 1:
		__atomic_store_n(p, (uint8_t)v, __ATOMIC_RELAXED);
		break;
	case 2:
		__atomic_store_n((uint16_t *)(void *)p, (uint16_t)v,
				 __ATOMIC_RELAXED);
		break;
	default:
		__atomic_store_n((uint32_t *)(void *)p, v, __ATOMIC_RELAXED);
		break;
	}
}

uint32_t width_mask(unsigned width)
{
	return width >= 4 ? 0xffffffffu : (1u << (8 * width)) - 1;
}

/* What an access through the window reaches. */
struct target {
	std::shared_ptr<reg_block> block;
	uint32_t offset;
	struct host_reg_model model;
	void *ctx;
};

bool target_of(const volatile void *addr, unsigned width, target *t)
{
	iomem_state &im = machine().iomem;
	unsigned long a = (unsigned long)addr;
	host_lock hold(im.lock);
	auto it = im.mappings.upper_bound(a);
	if (it == im.mappings.begin())
		return false;
	--it;
	const io_mapping &m = it->second;
	if (a + width > m.at + m.size)
		return false;
	t->block = m.block;
	t->offset = m.offset + (uint32_t)(a - m.at);
	t->model = m.block->model;
	t->ctx = m.block->model_ctx;
	return true;
}

/* The kernel would oops here; the machine reports it the same way and
 * goes on, a load reading all ones as from an absent device. */
void report_unmapped(const volatile void *addr, uintptr_t ret)
{
	report_line(KERN_ALERT,
		    "Unable to handle kernel paging request at virtual "
		    "address %08lx",
		    (unsigned long)addr);
	report_backtrace(KERN_ALERT, ret);
	report_end(KERN_ALERT);
}

struct host_reg_access access_of(const target &t, unsigned width)
{
	const reg_block &b = *t.block;
	return { b.device.c_str(),
		 b.resource,
		 b.start + t.offset,
		 t.offset,
		 width,
		 b.irqs.data(),
		 (unsigned)b.irqs.size(),
		 t.ctx };
}

} /* namespace */

reg_block::~reg_block()
{
	if (mem)
		munmap(mem, round_up_page(size));
}

void io_event_notify(const struct host_io_event &e)
{
	host_io_watch_fn fn;
	{
		iomem_state &im = machine().iomem;
		host_lock hold(im.lock);
		fn = im.watch;
	}
	if (fn)
		fn(&e);
}

void iomem_watch(host_io_watch_fn fn)
{
	iomem_state &im = machine().iomem;
	host_lock hold(im.lock);
	im.watch = fn;
}

void reset_iomem()
{
	iomem_state &im = machine().iomem;
	host_lock hold(im.lock);
	im.mappings.clear();
	im.blocks.clear();
	im.preset.clear();
	free_claims_locked(im, &iomem_resource);
}

void iomem_add_blocks(struct platform_device *pdev)
{
	iomem_state &im = machine().iomem;
	std::vector<unsigned> irqs;
	for (u32 i = 0; i < pdev->num_resources; i++)
		if (resource_type(&pdev->resource[i]) == IORESOURCE_IRQ)
			irqs.push_back(pdev->resource[i].start);
	unsigned n = 0;
	for (u32 i = 0; i < pdev->num_resources; i++) {
		const struct resource &r = pdev->resource[i];
		if (resource_type(&r) != IORESOURCE_MEM)
			continue;
		auto b = std::make_shared<reg_block>();
		b->start = r.start;
		b->size = resource_size(&r);
		void *mem = mmap(
			nullptr, round_up_page(b->size), PROT_READ | PROT_WRITE,
			MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
		b->mem = mem == MAP_FAILED ? nullptr : (uint8_t *)mem;
		b->device = dev_name(&pdev->dev);
		b->resource = n++;
		b->irqs = irqs;
		if (!b->mem)
			continue; /* no memory for it: it cannot be mapped */
		host_lock hold(im.lock);
		auto preset = im.preset.find({ b->device, b->resource });
		if (preset != im.preset.end()) {
			b->model = preset->second.first;
			b->model_ctx = preset->second.second;
		}
		im.blocks[b->start] = b;
	}
}

void iomem_remove_blocks(struct platform_device *pdev)
{
	iomem_state &im = machine().iomem;
	host_lock hold(im.lock);
	for (u32 i = 0; i < pdev->num_resources; i++) {
		const struct resource &r = pdev->resource[i];
		if (resource_type(&r) != IORESOURCE_MEM)
			continue;
		auto it = im.blocks.find(r.start);
		if (it != im.blocks.end() &&
		    it->second->device == dev_name(&pdev->dev))
			im.blocks.erase(it);
	}
}

void *iomem_map(uint32_t phys, size_t size)
{
	iomem_state &im = machine().iomem;
	host_lock hold(im.lock);
	std::shared_ptr<reg_block> b = block_at_locked(im, phys, size);
	if (!b || size == 0 || __iomem_window_start == 0)
		return nullptr;
	/* Page-aligned in the window as in the bus, so that the offset
	 * within a page is the register's; first fit. */
	unsigned long in_page = phys % page;
	unsigned long need = round_up_page(in_page + size);
	unsigned long at = __iomem_window_start;
	for (const auto &[start, m] : im.mappings) {
		if (start - at >= need)
			break;
		at = round_up_page(m.at + m.size);
	}
	if (at + need > __iomem_window_end)
		return nullptr;
	unsigned long addr = at + in_page;
	im.mappings[addr] = { addr, (unsigned long)size, b, phys - b->start };
	return (void *)addr;
}

bool iomem_unmap(const volatile void *addr)
{
	iomem_state &im = machine().iomem;
	host_lock hold(im.lock);
	return im.mappings.erase((unsigned long)addr) != 0;
}

int iomem_mappings()
{
	iomem_state &im = machine().iomem;
	host_lock hold(im.lock);
	return (int)im.mappings.size();
}

static int peek_poke(uint32_t phys, unsigned width, uint32_t *value, bool poke)
{
	if ((width != 1 && width != 2 && width != 4) || phys % width)
		return -EINVAL;
	iomem_state &im = machine().iomem;
	std::shared_ptr<reg_block> b;
	{
		host_lock hold(im.lock);
		b = block_at_locked(im, phys, width);
	}
	if (!b)
		return -ENXIO;
	if (poke)
		plain_store(*b, phys - b->start, width, *value);
	else
		*value = plain_load(*b, phys - b->start, width);
	return 0;
}

int iomem_peek(uint32_t phys, unsigned width, uint32_t *value)
{
	return peek_poke(phys, width, value, false);
}

int iomem_poke(uint32_t phys, unsigned width, uint32_t value)
{
	return peek_poke(phys, width, &value, true);
}

int iomem_set_model(const char *device, unsigned resource,
		    const struct host_reg_model *model, void *ctx)
{
	if (!device || !find_platform_device(device))
		return -ENODEV;
	iomem_state &im = machine().iomem;
	host_lock hold(im.lock);
	for (auto &[start, b] : im.blocks)
		if (b->device == device && b->resource == resource) {
			b->model = model ? *model : host_reg_model{};
			b->model_ctx = ctx;
			return 0;
		}
	return -ENXIO;
}

void iomem_preset_model(const char *device, unsigned resource,
			const struct host_reg_model *model, void *ctx)
{
	iomem_state &im = machine().iomem;
	host_lock hold(im.lock);
	if (!device)
		im.preset.clear();
	else if (model)
		im.preset[{ device, resource }] = { *model, ctx };
}

std::string iomem_text()
{
	iomem_state &im = machine().iomem;
	std::string out;
	host_lock hold(im.lock);
	tree_text(&iomem_resource, 0, &out);
	return out;
}

/* The tree is guarded by the iomem lock, which these take. */
int insert_resource_locked(struct resource *parent, struct resource *r)
{
	if (r->end < r->start || conflict(parent, r->start, r->end))
		return -EBUSY;
	link_child(parent, r);
	return 0;
}

int insert_resource(struct resource *parent, struct resource *r)
{
	iomem_state &im = machine().iomem;
	host_lock hold(im.lock);
	return insert_resource_locked(parent, r);
}

void release_resource(struct resource *r)
{
	iomem_state &im = machine().iomem;
	host_lock hold(im.lock);
	free_claims_locked(im, r);
	unlink_child(r);
}

} /* namespace kx */

extern "C" struct resource *__request_region(struct resource *parent,
					     resource_size_t start,
					     resource_size_t n,
					     const char *name, int flags)
{
	if (!parent || n == 0 || start + (n - 1) < start)
		return nullptr;
	resource_size_t end = start + (n - 1);
	auto c = std::make_unique<kx::claimed_region>();
	c->name = name ? name : "";
	c->res.start = start;
	c->res.end = end;
	c->res.name = c->name.c_str();
	c->res.flags =
		resource_type(parent) | (unsigned long)flags | IORESOURCE_BUSY;
	kx::iomem_state &im = kx::machine().iomem;
	kx::host_lock hold(im.lock);
	struct resource *in = kx::holder(parent, start, end);
	if (!in || kx::conflict(in, start, end))
		return nullptr;
	struct resource *res = &c->res;
	kx::link_child(in, res);
	im.claims[res] = std::move(c);
	return res;
}

extern "C" void __release_region(struct resource *parent, resource_size_t start,
				 resource_size_t n)
{
	if (!parent || n == 0)
		return;
	resource_size_t end = start + (n - 1);
	kx::iomem_state &im = kx::machine().iomem;
	{
		kx::host_lock hold(im.lock);
		struct resource *at = parent;
		while (at) {
			struct resource *c = at->child;
			while (c && !(c->start <= start && end <= c->end))
				c = c->sibling;
			if (!c)
				break;
			if (c->start == start && c->end == end &&
			    im.claims.count(c)) {
				kx::free_claims_locked(im, c);
				kx::unlink_child(c);
				im.claims.erase(c);
				return;
			}
			at = c;
		}
	}
	printk(KERN_WARNING "Trying to free nonexistent resource "
			    "<%08x-%08x>\n",
	       (unsigned)start, (unsigned)end);
}

extern "C" u32 __iomem_read(const volatile void __iomem *addr,
			    unsigned int width)
{
	kx::target t;
	if (!kx::target_of(addr, width, &t)) {
		kx::report_unmapped(addr,
				    (uintptr_t)__builtin_return_address(0));
		return kx::width_mask(width);
	}
	struct host_reg_access a = kx::access_of(t, width);
	uint32_t v = t.model.read ? t.model.read(&a)
				  : kx::plain_load(*t.block, t.offset, width);
	v &= kx::width_mask(width);
	kx::io_event_notify({ HOST_IO_READ, width, a.phys, v });
	kx::trace_instant_on(a.device, "mmio", "read",
			     { { { "offset", a.offset },
				 { "value", v },
				 { "width", width } } });
	return v;
}

extern "C" void __iomem_write(volatile void __iomem *addr, u32 value,
			      unsigned int width)
{
	kx::target t;
	if (!kx::target_of(addr, width, &t)) {
		kx::report_unmapped(addr,
				    (uintptr_t)__builtin_return_address(0));
		return;
	}
	struct host_reg_access a = kx::access_of(t, width);
	value &= kx::width_mask(width);
	kx::io_event_notify({ HOST_IO_WRITE, width, a.phys, value });
	kx::trace_instant_on(a.device, "mmio", "write",
			     { { { "offset", a.offset },
				 { "value", value },
				 { "width", width } } });
	if (t.model.write)
		t.model.write(&a, value);
	else
		kx::plain_store(*t.block, t.offset, width, value);
}

extern "C" void _memcpy_fromio(void *to, const volatile void __iomem *from,
			       size_t count)
{
	for (size_t i = 0; i < count; i++)
		((u8 *)to)[i] = readb((const volatile u8 *)from + i);
}

extern "C" void _memcpy_toio(volatile void __iomem *to, const void *from,
			     size_t count)
{
	for (size_t i = 0; i < count; i++)
		writeb(((const u8 *)from)[i], (volatile u8 *)to + i);
}

extern "C" void _memset_io(volatile void __iomem *dst, int c, size_t count)
{
	for (size_t i = 0; i < count; i++)
		writeb((u8)c, (volatile u8 *)dst + i);
}
