/*
 * Devices: their names, their drivers' data, their messages and their
 * managed resources.
 *
 * A managed resource is a record with a header the driver does not see:
 * its release, its size; the data the driver gets follows the header.
 * The device keeps its records in the order they were added, and releases
 * them the last first.
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "linux/device.h"
#include "linux/err.h"
#include "linux/errno.h"
#include "linux/interrupt.h"
#include "linux/io.h"
#include "linux/printk.h"
#include "linux/slab.h"
#include "platform/kernel/devices.h"
#include "platform/kernel/oops.h"

namespace
{

// The release function is also the record's kind: take() compares it to tell, say, an interrupt
// record from a mapping, so each kind of resource needs a release function of its own.
struct devres_node {
	dr_release_t release;
	size_t size;
};

/* The header, rounded up so that the data after it is aligned for any
 * type, as kmalloc's blocks are. */
const size_t header_size = (sizeof(devres_node) + alignof(max_align_t) - 1) /
			   alignof(max_align_t) * alignof(max_align_t);

// Valid only for pointers that devres_alloc returned, since it steps back over the header by a
// fixed distance; data_of is the inverse.
devres_node *node_of(void *res)
{
	return (devres_node *)(void *)((char *)res - header_size);
}

void *data_of(devres_node *node)
{
	return (char *)node + header_size;
}

// Made on first use, without a lock, so the first such call on a device must not run beside
// another one. Functions that only read, such as dev_get_drvdata, test dev->p instead and make
// nothing.
struct device_private *private_of(struct device *dev)
{
	if (!dev->p)
		dev->p = new device_private;
	return dev->p;
}

/* Takes the last record that matches off the device. */
void *take(struct device *dev, dr_release_t release, dr_match_t match,
	   void *match_data)
{
	struct device_private *p = private_of(dev);
	std::lock_guard<std::mutex> hold(p->devres_lock);
	// Counts down from size - 1 to 0; the test comes before the decrement, so an empty list ends
	// at once and the unsigned index is not used after it wraps.
	for (size_t i = p->devres.size(); i-- > 0;) {
		void *res = p->devres[i];
		// The kind is compared before match is called, so match may cast the data to its own
		// record type. It runs with devres_lock held and must not call back into the device's
		// records. With a null match, the newest record of the kind is taken.
		if (node_of(res)->release != release)
			continue;
		if (match && !match(dev, res, match_data))
			continue;
		p->devres.erase(p->devres.begin() + (long)i);
		return res;
	}
	return nullptr;
}

} /* namespace */

namespace kx
{

/* The driver let the device go: every record released, the last first. */
void devres_release_all(struct device *dev)
{
	if (!dev->p)
		return;
	for (;;) {
		void *res;
		{
			// The lock covers only the removal. The release function runs without it, so it can
			// use the device's records itself; what it adds is picked up by a later round, as the
			// loop ends only on an empty list.
			std::lock_guard<std::mutex> hold(dev->p->devres_lock);
			if (dev->p->devres.empty())
				return;
			res = dev->p->devres.back();
			dev->p->devres.pop_back();
		}
		node_of(res)->release(dev, res);
		devres_free(res);
	}
}

void device_set_name(struct device *dev, const std::string &name)
{
	private_of(dev)->name = name;
}

// Frees the bookkeeping but runs no release function, so devres_release_all has to come first, or
// the records still listed are lost. The null pointer makes a second call do nothing.
void device_private_free(struct device *dev)
{
	delete dev->p;
	dev->p = nullptr;
}

} /* namespace kx */

extern "C" {

const char *dev_name(const struct device *dev)
{
	// The pointer leads into the stored string, so it is good only until the name is set again or
	// device_private_free runs.
	if (dev->p && !dev->p->name.empty())
		return dev->p->name.c_str();
	return dev->init_name ? dev->init_name : "";
}

const char *dev_driver_string(const struct device *dev)
{
	// Loaded once into a local, so that the test and the use see the same driver even if another
	// thread changes the field meanwhile.
	struct device_driver *drv =
		__atomic_load_n(&dev->driver, __ATOMIC_RELAXED);
	if (drv && drv->name)
		return drv->name;
	return dev->bus && dev->bus->name ? dev->bus->name : "";
}

void *dev_get_drvdata(const struct device *dev)
{
	return dev && dev->p ? dev->p->driver_data : nullptr;
}

int dev_set_drvdata(struct device *dev, void *data)
{
	if (!dev)
		return -EINVAL;
	private_of(dev)->driver_data = data;
	return 0;
}

static int dev_vprintk(const char *level, const struct device *dev,
		       const char *fmt, va_list ap)
	__attribute__((format(printf, 3, 0)));
static int dev_vprintk(const char *level, const struct device *dev,
		       const char *fmt, va_list ap)
{
	// The message is formatted here first and then passed on as a %s argument, so a percent sign
	// in its text is not read as a format again. Text beyond 1023 characters is cut.
	char text[1024];
	vsnprintf(text, sizeof(text), fmt, ap);
	if (!dev)
		return printk("%s(NULL device *): %s", level, text);
	return printk("%s%s %s: %s", level, dev_driver_string(dev),
		      dev_name(dev), text);
}

int dev_printk(const char *level, const struct device *dev, const char *fmt,
	       ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = dev_vprintk(level, dev, fmt, ap);
	va_end(ap);
	return n;
}

// Each level needs a real function, since the variable arguments can be picked up only inside the
// function that received them.
#define KX_DEV_LEVEL(fn, level)                                \
	int fn(const struct device *dev, const char *fmt, ...) \
	{                                                      \
		va_list ap;                                    \
		va_start(ap, fmt);                             \
		int n = dev_vprintk(level, dev, fmt, ap);      \
		va_end(ap);                                    \
		return n;                                      \
	}

KX_DEV_LEVEL(dev_emerg, KERN_EMERG)
KX_DEV_LEVEL(dev_alert, KERN_ALERT)
KX_DEV_LEVEL(dev_crit, KERN_CRIT)
KX_DEV_LEVEL(dev_err, KERN_ERR)
KX_DEV_LEVEL(dev_warn, KERN_WARNING)
KX_DEV_LEVEL(dev_notice, KERN_NOTICE)
KX_DEV_LEVEL(_dev_info, KERN_INFO)

void *devres_alloc(dr_release_t release, size_t size, gfp_t gfp)
{
	// Without this test a huge size would wrap when the header is added and give a block too small
	// for its data.
	if (size > (size_t)-1 - header_size)
		return nullptr;
	// Zeroed, so the driver's part starts as zeros whatever gfp says. Until devres_add the record
	// belongs to the caller, who must free it with devres_free on failure.
	auto *node =
		(devres_node *)kmalloc(header_size + size, gfp | __GFP_ZERO);
	if (!node)
		return nullptr;
	node->release = release;
	node->size = size;
	return data_of(node);
}

// Frees the record's memory only: it neither runs the release function nor takes the record off a
// device, so a record that was added must be taken off first.
void devres_free(void *res)
{
	if (res)
		kfree(node_of(res));
}

// The position matters: records are released from the end, so a resource that depends on another
// must be added after it.
void devres_add(struct device *dev, void *res)
{
	struct device_private *p = private_of(dev);
	std::lock_guard<std::mutex> hold(p->devres_lock);
	p->devres.push_back(res);
}

// Drops the record without calling its release function, for callers that undo the resource
// themselves. devres_release below does call it.
int devres_destroy(struct device *dev, dr_release_t release, dr_match_t match,
		   void *match_data)
{
	void *res = take(dev, release, match, match_data);
	if (!res)
		return -ENOENT;
	devres_free(res);
	return 0;
}

int devres_release(struct device *dev, dr_release_t release, dr_match_t match,
		   void *match_data)
{
	void *res = take(dev, release, match, match_data);
	if (!res)
		return -ENOENT;
	release(dev, res);
	devres_free(res);
	return 0;
}

// Nothing to undo, as the memory is the record's own data and goes with devres_free. The function
// still has to exist, as it marks the record's kind.
static void devm_kzalloc_release(struct device *dev, void *res)
{
	(void)dev;
	(void)res;
}

static int devm_kzalloc_match(struct device *dev, void *res, void *data)
{
	(void)dev;
	return res == data;
}

void *devm_kzalloc(struct device *dev, size_t size, gfp_t gfp)
{
	void *res = devres_alloc(devm_kzalloc_release, size, gfp);
	if (res)
		devres_add(dev, res);
	return res;
}

void devm_kfree(struct device *dev, void *p)
{
	// A nonzero result means that no record has this address: the memory is then left alone and
	// only the warning is given. A null p ends there too.
	if (devres_destroy(dev, devm_kzalloc_release, devm_kzalloc_match, p))
		kx::report_line(KERN_WARNING,
				"WARNING: devm_kfree of memory %p that %s "
				"does not manage",
				p, dev_name(dev));
}

static void devm_ioremap_release(struct device *dev, void *res)
{
	(void)dev;
	iounmap(*(void __iomem **)res);
}

static int devm_ioremap_match(struct device *dev, void *res, void *data)
{
	(void)dev;
	// The record's data is a pointer variable holding the mapped address, so the value stored in
	// it is compared, not the address of the record as for devm_kzalloc.
	return *(void **)res == data;
}

void __iomem *devm_ioremap(struct device *dev, resource_size_t offset,
			   unsigned long size)
{
	// The record is allocated before the mapping is made. After ioremap succeeds nothing is left
	// that can fail, so no mapping has to be undone here.
	void __iomem **ptr = (void __iomem **)devres_alloc(
		devm_ioremap_release, sizeof(*ptr), GFP_KERNEL);
	if (!ptr)
		return nullptr;
	void __iomem *addr = ioremap(offset, size);
	if (!addr) {
		devres_free(ptr);
		return nullptr;
	}
	*ptr = addr;
	devres_add(dev, ptr);
	return addr;
}

void __iomem *devm_ioremap_nocache(struct device *dev, resource_size_t offset,
				   unsigned long size)
{
	return devm_ioremap(dev, offset, size);
}

void devm_iounmap(struct device *dev, void __iomem *addr)
{
	// The record goes without its release function running, so the iounmap below is the only one
	// and the mapping is not undone again when the driver lets the device go.
	if (devres_destroy(dev, devm_ioremap_release, devm_ioremap_match, addr))
		kx::report_line(KERN_WARNING,
				"WARNING: devm_iounmap of %p that %s does "
				"not manage",
				addr, dev_name(dev));
	iounmap(addr);
}

// Both fields identify a handler: on a shared line several have the same irq and differ in dev_id.
struct irq_record {
	unsigned int irq;
	void *dev_id;
};

static void devm_irq_release(struct device *dev, void *res)
{
	(void)dev;
	auto *r = (struct irq_record *)res;
	free_irq(r->irq, r->dev_id);
}

static int devm_irq_match(struct device *dev, void *res, void *data)
{
	(void)dev;
	auto *a = (struct irq_record *)res;
	auto *b = (struct irq_record *)data;
	return a->irq == b->irq && a->dev_id == b->dev_id;
}

int devm_request_threaded_irq(struct device *dev, unsigned int irq,
			      irq_handler_t handler, irq_handler_t thread_fn,
			      unsigned long flags, const char *name,
			      void *dev_id)
{
	auto *r = (struct irq_record *)devres_alloc(
		devm_irq_release, sizeof(struct irq_record), GFP_KERNEL);
	if (!r)
		return -ENOMEM;
	// The handler may run before this call returns, so whatever dev_id points to must be ready
	// beforehand. An error code is passed on unchanged, with the record freed.
	int ret = request_threaded_irq(irq, handler, thread_fn, flags, name,
				       dev_id);
	if (ret) {
		devres_free(r);
		return ret;
	}
	r->irq = irq;
	r->dev_id = dev_id;
	devres_add(dev, r);
	return 0;
}

void devm_free_irq(struct device *dev, unsigned int irq, void *dev_id)
{
	// A record on the stack serves as the pattern for devm_irq_match; it is not added to the
	// device.
	struct irq_record match = { irq, dev_id };
	if (devres_destroy(dev, devm_irq_release, devm_irq_match, &match))
		kx::report_line(KERN_WARNING,
				"WARNING: devm_free_irq of irq %u that %s "
				"does not manage",
				irq, dev_name(dev));
	free_irq(irq, dev_id);
}

struct region_record {
	struct resource *parent;
	resource_size_t start, n;
};

static void devm_region_release(struct device *dev, void *res)
{
	(void)dev;
	auto *r = (struct region_record *)res;
	__release_region(r->parent, r->start, r->n);
}

static int devm_region_match(struct device *dev, void *res, void *data)
{
	(void)dev;
	auto *a = (struct region_record *)res;
	auto *b = (struct region_record *)data;
	// All three values must agree, so a region can be given back only whole, not in part.
	return a->parent == b->parent && a->start == b->start && a->n == b->n;
}

struct resource *__devm_request_region(struct device *dev,
				       struct resource *parent,
				       resource_size_t start, resource_size_t n,
				       const char *name)
{
	auto *r = (struct region_record *)devres_alloc(
		devm_region_release, sizeof(struct region_record), GFP_KERNEL);
	if (!r)
		return nullptr;
	struct resource *res = __request_region(parent, start, n, name, 0);
	if (!res) {
		devres_free(r);
		return nullptr;
	}
	*r = { parent, start, n };
	devres_add(dev, r);
	return res;
}

void __devm_release_region(struct device *dev, struct resource *parent,
			   resource_size_t start, resource_size_t n)
{
	struct region_record match = { parent, start, n };
	// Unlike the irq and iounmap calls, this one lets the release function do the work. When no
	// record matches, no region is released.
	if (devres_release(dev, devm_region_release, devm_region_match, &match))
		kx::report_line(KERN_WARNING,
				"WARNING: %s releases region %08x-%08x it "
				"did not request",
				dev_name(dev), (unsigned)start,
				(unsigned)(start + n - 1));
}

// Failure comes back as an error pointer, not null, so callers must test with IS_ERR. The region
// is recorded before the mapping, so the automatic release, last first, unmaps before it gives the
// region up.
void __iomem *devm_ioremap_resource(struct device *dev, struct resource *res)
{
	if (!res || resource_type(res) != IORESOURCE_MEM) {
		dev_err(dev, "invalid resource\n");
		return (void __iomem *)ERR_PTR(-EINVAL);
	}
	// The end of a resource is inclusive: 0x1000 to 0x10ff is 0x100 bytes.
	resource_size_t size = resource_size(res);
	const char *name = res->name ? res->name : dev_name(dev);
	if (!__devm_request_region(dev, &iomem_resource, res->start, size,
				   name)) {
		dev_err(dev,
			"can't request region for resource [mem "
			"%#010x-%#010x]\n",
			(unsigned)res->start, (unsigned)res->end);
		return (void __iomem *)ERR_PTR(-EBUSY);
	}
	void __iomem *addr = devm_ioremap(dev, res->start, size);
	if (!addr) {
		dev_err(dev,
			"ioremap failed for resource [mem %#010x-%#010x]\n",
			(unsigned)res->start, (unsigned)res->end);
		// Gives the region back at once, so that a later attempt on the same device does not find
		// it busy.
		__devm_release_region(dev, &iomem_resource, res->start, size);
		return (void __iomem *)ERR_PTR(-ENOMEM);
	}
	return addr;
}

} /* extern "C" */
