/* The kit's devices: declared as a board file would, their registers
 * peeked and poked, their blocks given models, their DMA memory reached
 * by bus address. */
#include <algorithm>
#include <cstring>
#include <string>

#include "linux/err.h"
#include "linux/errno.h"
#include "linux/platform_device.h"
#include "media_host.h"
#include "platform/errno_kept.h"
#include "platform/kernel/devices.h"

namespace
{

/* As snprintf: at most size bytes, the last a '\0'; the whole length. */
int copy_out(const std::string &text, char *buf, unsigned long size)
{
	// A null buf or zero size only measures the text, and the test also keeps size - 1 from
	// wrapping. With size 4 and the text "abcdef", n is 3, buf receives "abc" and its terminator,
	// and the result is 6, so a result of size or more means the text was cut.
	if (buf && size > 0) {
		size_t n = std::min<size_t>(text.size(), size - 1);
		memcpy(buf, text.data(), n);
		buf[n] = '\0';
	}
	return (int)text.size();
}

// An id of -1 means a device with no number: "uart" with -1 stays "uart", with 0 it becomes
// "uart.0". Adding and removing both build the name here, so the two must agree on this form.
std::string device_name(const char *name, int id)
{
	return id == -1 ? std::string(name)
			: std::string(name) + "." + std::to_string(id);
}

} /* namespace */

extern "C" int host_device_add(const struct host_device *d)
{
	kx::errno_kept keep;
	// The counts are checked before any loop uses them: they bound the reads of d->mem and d->irq,
	// and together they can't overfill res.
	if (!d || !d->name || !d->name[0] || d->id < -1 ||
	    d->mem_count > HOST_DEVICE_RESOURCES ||
	    d->irq_count > HOST_DEVICE_RESOURCES)
		return -EINVAL;
	struct resource res[2 * HOST_DEVICE_RESOURCES] = {};
	unsigned n = 0;
	for (unsigned i = 0; i < d->mem_count; i++) {
		const struct host_device_mem &m = d->mem[i];
		// The sum is taken in 64 bits so that a block running past 4 GiB is refused rather than
		// wrapping. Start 0xfffff000 with size 0x1000 just fits; one byte more fails.
		if (m.size == 0 || (uint64_t)m.start + m.size > 1ull << 32)
			return -EINVAL;
		// A resource's end is its last byte, not the one after: start 0x1000 and size 0x100 end at
		// 0x10ff.
		res[n++] = { m.start, m.start + (m.size - 1),
			     m.name,  IORESOURCE_MEM,
			     nullptr, nullptr,
			     nullptr };
	}
	for (unsigned i = 0; i < d->irq_count; i++)
		res[n++] = { d->irq[i].irq,  d->irq[i].irq, d->irq[i].name,
			     IORESOURCE_IRQ, nullptr,	    nullptr,
			     nullptr };
	/* The models are in place before a probe can reach the blocks. */
	std::string name = device_name(d->name, d->id);
	// Memory blocks were put in res before the interrupts, so i is also the block's index among
	// the device's resources.
	for (unsigned i = 0; i < d->mem_count; i++)
		kx::iomem_preset_model(name.c_str(), i, d->mem[i].model,
				       d->mem[i].ctx);
	struct platform_device *pdev =
		platform_device_register_simple(d->name, d->id, res, n);
	kx::iomem_preset_model(nullptr, 0, nullptr, nullptr);
	// A failed registration returns its error number encoded in the pointer, which is passed on as
	// a negative result.
	return IS_ERR(pdev) ? (int)PTR_ERR(pdev) : 0;
}

extern "C" int host_device_remove(const char *name, int id)
{
	kx::errno_kept keep;
	if (!name)
		return -ENODEV;
	struct platform_device *pdev =
		kx::find_platform_device(device_name(name, id));
	if (!pdev)
		return -ENODEV;
	platform_device_unregister(pdev);
	return 0;
}

extern "C" int host_device_driver(const char *device, char *buf,
				  unsigned long size)
{
	kx::errno_kept keep;
	struct platform_device *pdev =
		device ? kx::find_platform_device(device) : nullptr;
	if (!pdev)
		return -ENODEV;
	struct device_driver *drv = pdev->dev.driver;
	// A device without a driver gives an empty string and 0, which tells it apart from the -ENODEV
	// of an unknown device.
	return copy_out(drv && drv->name ? drv->name : "", buf, size);
}

extern "C" int host_reg_model_set(const char *device, unsigned int resource,
				  const struct host_reg_model *model, void *ctx)
{
	kx::errno_kept keep;
	return kx::iomem_set_model(device, resource, model, ctx);
}

extern "C" int host_reg_peek(uint32_t phys, unsigned int width, uint32_t *value)
{
	kx::errno_kept keep;
	if (!value)
		return -EFAULT;
	return kx::iomem_peek(phys, width, value);
}

extern "C" int host_reg_poke(uint32_t phys, unsigned int width, uint32_t value)
{
	kx::errno_kept keep;
	return kx::iomem_poke(phys, width, value);
}

extern "C" int host_iomem(char *buf, unsigned long size)
{
	kx::errno_kept keep;
	return copy_out(kx::iomem_text(), buf, size);
}

extern "C" void host_io_watch(host_io_watch_fn fn)
{
	kx::errno_kept keep;
	kx::iomem_watch(fn);
}

extern "C" int host_dma_read(uint32_t bus, void *buf, unsigned long len)
{
	kx::errno_kept keep;
	// A null buffer is accepted when len is 0, as nothing is to be copied.
	if (!buf && len)
		return -EFAULT;
	return kx::dma_copy(bus, buf, len, false);
}

extern "C" int host_dma_write(uint32_t bus, const void *buf, unsigned long len)
{
	kx::errno_kept keep;
	if (!buf && len)
		return -EFAULT;
	// One function copies both ways, chosen by the last argument, so its buffer parameter can't be
	// const and the cast is needed here.
	return kx::dma_copy(bus, const_cast<void *>(buf), len, true);
}
