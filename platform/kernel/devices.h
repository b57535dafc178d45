/*
 * Devices, their register blocks and their DMA memory: the platform bus
 * (devices, drivers, which is bound to which), the machine's memory ranges
 * with a block of registers behind each device's memory resource, the
 * window that mappings of those blocks are given in, and the bus
 * addresses of DMA memory.
 *
 * Internal to the platform layer: not installed.
 */
#ifndef PLATFORM_KERNEL_DEVICES_H
#define PLATFORM_KERNEL_DEVICES_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "linux/device.h"
#include "linux/platform_device.h"
#include "media_host_model.h"
#include "platform/thread_safety.h"

/* The platform's record of a device, reached from struct device. */
struct device_private {
	std::string name;
	void *driver_data = nullptr;
	/* Managed resources, in the order they were added. */
	std::mutex devres_lock;
	std::vector<void *> devres;
};

namespace kx
{

/* ---- The platform bus ---- */

/* A device record the platform made (platform_device_alloc and the
 * registrations built on it), with copies of what it was given. */
struct platform_object {
	struct platform_device pdev = {};
	std::string name;
	std::vector<struct resource> res;
	std::vector<std::string> res_names;
	std::vector<unsigned char> data;
};

struct bus_state {
	/* Held across a probe or a remove, so that a device meets one
	 * driver at a time; a probe may register devices or drivers. */
	std::recursive_mutex lock;
	std::vector<struct platform_device *> devices;
	std::vector<struct platform_driver *> drivers;
	std::map<struct platform_device *, std::unique_ptr<platform_object>>
		owned;
};

/* device.cpp: the records of struct device's private part. */
void devres_release_all(struct device *dev);
void device_set_name(struct device *dev, const std::string &name);
void device_private_free(struct device *dev);

/* Unregisters every device and driver (bound ones are removed first). */
void reset_bus();
/* The devices and drivers whose records or operations lie in a module
 * that is going: unregistered, each with a line in the log. */
void forget_module_devices(const char *modname, struct module *mod);
/* The device added under the name ("vpe.0", or "vpe" for id -1); null. */
struct platform_device *find_platform_device(const std::string &name);

/* ---- Register blocks ---- */

struct reg_block {
	uint32_t start = 0;
	uint32_t size = 0;
	/* The plain memory behind the registers: zero until written. */
	uint8_t *mem = nullptr;
	std::string device;
	unsigned resource = 0;
	std::vector<unsigned> irqs;
	struct host_reg_model model = {};
	void *model_ctx = nullptr;
	~reg_block();
};

/* A region a driver claimed (request_mem_region): the platform's, freed
 * when released. */
struct claimed_region {
	struct resource res = {};
	std::string name;
};

struct io_mapping {
	unsigned long at; /* in the window */
	unsigned long size;
	std::shared_ptr<reg_block> block;
	uint32_t offset; /* of the mapping's first byte in the block */
};

struct iomem_state {
	host_mutex lock;
	/* By their first bus address. */
	std::map<uint32_t, std::shared_ptr<reg_block>> blocks GUARDED_BY(lock);
	/* By their address in the window. */
	std::map<unsigned long, io_mapping> mappings GUARDED_BY(lock);
	/* Claimed regions, by their record in the tree (guarded with it). */
	std::map<const struct resource *, std::unique_ptr<claimed_region>>
		claims GUARDED_BY(lock);
	/* The kit user's, so resets keep it. */
	host_io_watch_fn watch GUARDED_BY(lock) = nullptr;
	/* Models for the blocks of a device about to be added, by the
	 * device's name and the resource's index. */
	std::map<std::pair<std::string, unsigned>,
		 std::pair<struct host_reg_model, void *>>
		preset GUARDED_BY(lock);
};

/* No block, no mapping, no memory range claimed. */
void reset_iomem();
/* Gives each memory resource of the device a block, or takes them away. */
void iomem_add_blocks(struct platform_device *pdev);
void iomem_remove_blocks(struct platform_device *pdev);
/* A mapping of [phys, phys + size) inside one block; null for none. */
void *iomem_map(uint32_t phys, size_t size);
/* Whether addr is a block mapping; unmaps it if so. */
bool iomem_unmap(const volatile void *addr);
int iomem_mappings();
/* The test's side: the block's plain memory, without its model. */
int iomem_peek(uint32_t phys, unsigned width, uint32_t *value);
int iomem_poke(uint32_t phys, unsigned width, uint32_t value);
int iomem_set_model(const char *device, unsigned resource,
		    const struct host_reg_model *model, void *ctx);
/* The model the named device's block takes when it is added; a null
 * device forgets every such model. */
void iomem_preset_model(const char *device, unsigned resource,
			const struct host_reg_model *model, void *ctx);
/* A device's resource into the tree under parent, or out of it with
 * whatever was claimed inside it: -EBUSY when it overlaps a range there. */
int insert_resource(struct resource *parent, struct resource *r);
void release_resource(struct resource *r);
/* /proc/iomem's text. */
std::string iomem_text();
void iomem_watch(host_io_watch_fn fn);
/* Tells the watcher of an event (interrupts' too): no lock held. */
void io_event_notify(const struct host_io_event &e);

/* ---- DMA memory ---- */

struct dma_region {
	uint32_t size;
	uint8_t *cpu;
	bool coherent; /* ours to free */
	std::string device;
};

struct dma_state {
	host_mutex lock;
	std::map<uint32_t, dma_region> regions GUARDED_BY(lock);
	~dma_state();
};

void reset_dma();
/* Copies between the bus address range and buf: 0, or -EFAULT when no
 * one region holds the whole range. */
int dma_copy(uint32_t bus, void *buf, size_t len, bool to_bus);

} /* namespace kx */

#endif /* PLATFORM_KERNEL_DEVICES_H */
