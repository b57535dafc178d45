/* Platform devices and drivers: a device is a name, an id and its
 * resources; a driver registered under the same name (or with the name in
 * its id table) is probed with it, whichever of the two came first, and
 * removed from it when either goes. */
#ifndef PLATFORM_LINUX_PLATFORM_DEVICE_H
#define PLATFORM_LINUX_PLATFORM_DEVICE_H

#include "linux/device.h"
#include "linux/ioport.h"

#define PLATFORM_NAME_SIZE 20

struct platform_device_id {
	char name[PLATFORM_NAME_SIZE];
	unsigned long driver_data;
};

struct platform_device {
	const char *name;
	int id; /* -1: the only one of its name, called "name" alone */
	struct device dev;
	u32 num_resources;
	struct resource *resource;
	const struct platform_device_id *id_entry; /* the row it matched */
};

#define to_platform_device(x) container_of((x), struct platform_device, dev)

typedef struct pm_message {
	int event;
} pm_message_t;

struct platform_driver {
	int (*probe)(struct platform_device *);
	int (*remove)(struct platform_device *);
	void (*shutdown)(struct platform_device *);
	int (*suspend)(struct platform_device *, pm_message_t state);
	int (*resume)(struct platform_device *);
	struct device_driver driver;
	const struct platform_device_id *id_table;
};

#define to_platform_driver(drv) \
	container_of((drv), struct platform_driver, driver)

#ifdef __cplusplus
extern "C" {
#endif

extern struct bus_type platform_bus_type;

/* 0, or -EINVAL for a driver without a name, -EBUSY for one registered
 * already.  Probes every unbound device that matches. */
int platform_driver_register(struct platform_driver *drv);
/* Removes the driver from every device it is bound to. */
void platform_driver_unregister(struct platform_driver *drv);
/* For devices that are there already and never come later: registers the
 * driver with probe, and unregisters it again with -ENODEV when no
 * device took it. */
int platform_driver_probe(struct platform_driver *drv,
			  int (*probe)(struct platform_device *));

/* Adds a device whose record the caller keeps: 0, or -EEXIST when a
 * device of the same name and id is there, -EBUSY when a memory resource
 * overlaps one already claimed, -EINVAL for a device without a name. */
int platform_device_register(struct platform_device *pdev);
void platform_device_unregister(struct platform_device *pdev);
/* A device record the platform owns, its resources copied: the device,
 * or an error pointer. */
/* The name on the declaration's first line, where the symbol checks
 * read it. */
/* clang-format off */
struct platform_device *platform_device_register_resndata(
	struct device *parent, const char *name, int id,
	const struct resource *res, unsigned int num, const void *data,
	size_t size);
/* clang-format on */
struct platform_device *platform_device_alloc(const char *name, int id);
int platform_device_add_resources(struct platform_device *pdev,
				  const struct resource *res, unsigned int num);
int platform_device_add_data(struct platform_device *pdev, const void *data,
			     size_t size);
int platform_device_add(struct platform_device *pdev);
void platform_device_del(struct platform_device *pdev);
void platform_device_put(struct platform_device *pdev);

/* The num-th resource of the type, or of the type and name; null past
 * the last. */
struct resource *platform_get_resource(struct platform_device *dev,
				       unsigned int type, unsigned int num);
struct resource *platform_get_resource_byname(struct platform_device *dev,
					      unsigned int type,
					      const char *name);
/* The interrupt line, or -ENXIO. */
int platform_get_irq(struct platform_device *dev, unsigned int num);
int platform_get_irq_byname(struct platform_device *dev, const char *name);

#ifdef __cplusplus
}
#endif

static inline struct platform_device *
platform_device_register_simple(const char *name, int id,
				const struct resource *res, unsigned int num)
{
	return platform_device_register_resndata(NULL, name, id, res, num, NULL,
						 0);
}

static inline void *platform_get_drvdata(const struct platform_device *pdev)
{
	return dev_get_drvdata(&pdev->dev);
}

static inline void platform_set_drvdata(struct platform_device *pdev,
					void *data)
{
	dev_set_drvdata(&pdev->dev, data);
}

#endif /* PLATFORM_LINUX_PLATFORM_DEVICE_H */
