/* Device memory: mapping registers and reaching them, and mappings that
 * go with the device's driver. */
#ifndef PLATFORM_LINUX_IO_H
#define PLATFORM_LINUX_IO_H

#include "asm/io.h"
#include "linux/ioport.h"

struct device;
struct resource;

#ifdef __cplusplus
extern "C" {
#endif

/* A mapping unmapped when the driver lets the device go (after remove,
 * or after a failed probe); null when ioremap would give null. */
void __iomem *devm_ioremap(struct device *dev, resource_size_t offset,
			   unsigned long size);
void __iomem *devm_ioremap_nocache(struct device *dev, resource_size_t offset,
				   unsigned long size);
void devm_iounmap(struct device *dev, void __iomem *addr);
/* The resource claimed (request_mem_region) and mapped, both undone with
 * the device: the mapping, or an error pointer: -EINVAL for a resource
 * that is not memory, -EBUSY when the range is claimed, -ENOMEM when it
 * cannot be mapped. */
void __iomem *devm_ioremap_resource(struct device *dev, struct resource *res);

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_LINUX_IO_H */
