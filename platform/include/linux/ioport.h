/* Resources: the ranges of bus addresses and the interrupt lines a device
 * has, and the tree of memory ranges the machine has handed out. */
#ifndef PLATFORM_LINUX_IOPORT_H
#define PLATFORM_LINUX_IOPORT_H

#include "linux/types.h"

/* Bus addresses and lengths: 32 bits wide, as on the chip. */
typedef u32 resource_size_t;

struct resource {
	resource_size_t start;
	resource_size_t end; /* the last address, not one past it */
	const char *name;
	unsigned long flags;
	struct resource *parent, *sibling, *child;
};

#define IORESOURCE_BITS 0x000000ffu
#define IORESOURCE_TYPE_BITS 0x00001f00u
#define IORESOURCE_IO 0x00000100u
#define IORESOURCE_MEM 0x00000200u
#define IORESOURCE_IRQ 0x00000400u
#define IORESOURCE_DMA 0x00000800u
#define IORESOURCE_BUSY 0x80000000u

static inline resource_size_t resource_size(const struct resource *res)
{
	return res->end - res->start + 1;
}

static inline unsigned long resource_type(const struct resource *res)
{
	return res->flags & IORESOURCE_TYPE_BITS;
}

#ifdef __cplusplus
extern "C" {
#endif

/* The root of the machine's memory ranges, as /proc/iomem lists them. */
extern struct resource iomem_resource;

/* Claims n bytes at start inside parent for name: the claim, or null when
 * the range is not wholly inside one free part of it. */
struct resource *__request_region(struct resource *parent,
				  resource_size_t start, resource_size_t n,
				  const char *name, int flags);
void __release_region(struct resource *parent, resource_size_t start,
		      resource_size_t n);

/* The same, released when the driver lets dev go. */
struct device;
struct resource *__devm_request_region(struct device *dev,
				       struct resource *parent,
				       resource_size_t start, resource_size_t n,
				       const char *name);
void __devm_release_region(struct device *dev, struct resource *parent,
			   resource_size_t start, resource_size_t n);

#ifdef __cplusplus
}
#endif

#define devm_request_mem_region(dev, start, n, name) \
	__devm_request_region((dev), &iomem_resource, (start), (n), (name))
#define devm_release_mem_region(dev, start, n) \
	__devm_release_region((dev), &iomem_resource, (start), (n))
#define request_mem_region(start, n, name) \
	__request_region(&iomem_resource, (start), (n), (name), 0)
#define release_mem_region(start, n) \
	__release_region(&iomem_resource, (start), (n))

#endif /* PLATFORM_LINUX_IOPORT_H */
