/* Devices and their drivers: the driver's data, the device's managed
 * resources (released after the driver lets the device go) and the
 * driver's messages, prefixed as the kernel prefixes them. */
#ifndef PLATFORM_LINUX_DEVICE_H
#define PLATFORM_LINUX_DEVICE_H

#include "linux/errno.h"
#include "linux/ioport.h"
#include "linux/kernel.h"
#include "linux/slab.h"
#include "linux/types.h"

struct module;
struct device;
struct device_private;

struct bus_type {
	const char *name;
};

struct device_driver {
	const char *name;
	struct bus_type *bus;
	struct module *owner;
};

struct device {
	struct device *parent;
	/* The platform's own record of the device: its name, its driver's
	 * data, its managed resources.  Made when the device is added. */
	struct device_private *p;
	const char *init_name;
	struct bus_type *bus;
	struct device_driver *driver; /* while bound */
	void *platform_data;
	u64 *dma_mask;
	u64 coherent_dma_mask;
	void (*release)(struct device *dev);
};

#ifdef __cplusplus
extern "C" {
#endif

/* "vpe.0": the name the device was added under. */
const char *dev_name(const struct device *dev);
/* The bound driver's name, else the bus's: the first word of the
 * device's messages. */
const char *dev_driver_string(const struct device *dev);

void *dev_get_drvdata(const struct device *dev);
int dev_set_drvdata(struct device *dev, void *data);

/* The device's messages, "DRIVER DEVICE: text" at the level given. */
int dev_printk(const char *level, const struct device *dev, const char *fmt,
	       ...) __attribute__((format(printf, 3, 4)));
int dev_emerg(const struct device *dev, const char *fmt, ...)
	__attribute__((format(printf, 2, 3)));
int dev_alert(const struct device *dev, const char *fmt, ...)
	__attribute__((format(printf, 2, 3)));
int dev_crit(const struct device *dev, const char *fmt, ...)
	__attribute__((format(printf, 2, 3)));
int dev_err(const struct device *dev, const char *fmt, ...)
	__attribute__((format(printf, 2, 3)));
int dev_warn(const struct device *dev, const char *fmt, ...)
	__attribute__((format(printf, 2, 3)));
int dev_notice(const struct device *dev, const char *fmt, ...)
	__attribute__((format(printf, 2, 3)));
int _dev_info(const struct device *dev, const char *fmt, ...)
	__attribute__((format(printf, 2, 3)));

/* Managed resources.  A record made by devres_alloc and given to a device
 * by devres_add is released (its release called, then it is freed) when
 * the driver lets the device go: after remove, or after a probe that
 * failed, the last added first. */
typedef void (*dr_release_t)(struct device *dev, void *res);
typedef int (*dr_match_t)(struct device *dev, void *res, void *match_data);
void *devres_alloc(dr_release_t release, size_t size, gfp_t gfp);
void devres_free(void *res);
void devres_add(struct device *dev, void *res);
/* Takes the device's record of this release that match accepts (any, for
 * a null match) off the device: 0, or -ENOENT.  devres_destroy frees it
 * without its release, devres_release runs its release as well. */
int devres_destroy(struct device *dev, dr_release_t release, dr_match_t match,
		   void *match_data);
int devres_release(struct device *dev, dr_release_t release, dr_match_t match,
		   void *match_data);

void *devm_kzalloc(struct device *dev, size_t size, gfp_t gfp);
void devm_kfree(struct device *dev, void *p);

#ifdef __cplusplus
}
#endif

#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wgnu-zero-variadic-macro-arguments"
#endif
#define dev_info(dev, fmt, ...) _dev_info(dev, fmt, ##__VA_ARGS__)
#ifdef DEBUG
#define dev_dbg(dev, fmt, ...) dev_printk(KERN_DEBUG, dev, fmt, ##__VA_ARGS__)
#else
/* Checks the format and prints nothing. */
static inline __attribute__((format(printf, 2, 3))) int
__kx_dev_no_printk(const struct device *dev, const char *fmt, ...)
{
	(void)dev;
	(void)fmt;
	return 0;
}
#define dev_dbg(dev, fmt, ...) __kx_dev_no_printk(dev, fmt, ##__VA_ARGS__)
#endif
#ifdef __clang__
#pragma clang diagnostic pop
#endif

#endif /* PLATFORM_LINUX_DEVICE_H */
