/* Memory a device reaches by bus address: coherent blocks, and single
 * buffers mapped for one transfer. */
#ifndef PLATFORM_LINUX_DMA_MAPPING_H
#define PLATFORM_LINUX_DMA_MAPPING_H

#include "linux/device.h"
#include "linux/types.h"

/* Bus addresses are 32 bits wide, as on the chip. */
typedef u32 dma_addr_t;

enum dma_data_direction {
	DMA_BIDIRECTIONAL = 0,
	DMA_TO_DEVICE = 1,
	DMA_FROM_DEVICE = 2,
	DMA_NONE = 3,
};

#define DMA_BIT_MASK(n) (((n) == 64) ? ~0ULL : ((1ULL << (n)) - 1))
/* What a mapping that failed gives. */
#define DMA_ERROR_CODE (~(dma_addr_t)0)

#ifdef __cplusplus
extern "C" {
#endif

/* size bytes, zeroed, at *handle on the bus: the memory, or null (with
 * *handle DMA_ERROR_CODE) when there is none. */
void *dma_alloc_coherent(struct device *dev, size_t size, dma_addr_t *handle,
			 gfp_t gfp);
/* Frees a block of dma_alloc_coherent; one it did not give is reported
 * and left alone. */
void dma_free_coherent(struct device *dev, size_t size, void *cpu_addr,
		       dma_addr_t handle);
/* The bus address of a buffer for one transfer: the device reaches the
 * buffer's own bytes there until dma_unmap_single. */
dma_addr_t dma_map_single(struct device *dev, void *ptr, size_t size,
			  enum dma_data_direction dir);
void dma_unmap_single(struct device *dev, dma_addr_t handle, size_t size,
		      enum dma_data_direction dir);
/* The chip's write-combining blocks: coherent memory here. */
void *dma_alloc_writecombine(struct device *dev, size_t size,
			     dma_addr_t *handle, gfp_t gfp);
/* 0, or -EIO for a mask narrower than the bus addresses given out. */
int dma_set_mask(struct device *dev, u64 mask);

#ifdef __cplusplus
}
#endif

static inline int dma_mapping_error(struct device *dev, dma_addr_t addr)
{
	(void)dev;
	return addr == DMA_ERROR_CODE;
}

#define dma_free_writecombine(dev, size, cpu_addr, handle) \
	dma_free_coherent((dev), (size), (cpu_addr), (handle))

/* The device and the processor see the same bytes at once: handing a
 * buffer from one to the other needs nothing more. */
static inline void dma_sync_single_for_cpu(struct device *dev,
					   dma_addr_t handle, size_t size,
					   enum dma_data_direction dir)
{
	(void)dev;
	(void)handle;
	(void)size;
	(void)dir;
}

static inline void dma_sync_single_for_device(struct device *dev,
					      dma_addr_t handle, size_t size,
					      enum dma_data_direction dir)
{
	(void)dev;
	(void)handle;
	(void)size;
	(void)dir;
}

static inline int dma_set_coherent_mask(struct device *dev, u64 mask)
{
	dev->coherent_dma_mask = mask;
	return 0;
}

#endif /* PLATFORM_LINUX_DMA_MAPPING_H */
