/*
 * The platform bus: devices and drivers matched by name.  A device added
 * meets the registered drivers in the order of their registration, a
 * driver registered meets every device that has none; the first whose
 * probe returns 0 keeps the device.  A driver lets a device go when
 * either is unregistered: its remove runs, then the device's managed
 * resources are released.
 */
#include <algorithm>
#include <cstring>

#include "linux/err.h"
#include "linux/errno.h"
#include "linux/module.h"
#include "linux/platform_device.h"
#include "linux/printk.h"
#include "platform/kernel/devices.h"
#include "platform/kernel/oops.h"
#include "platform/kernel/trace.h"
#include "platform/machine.h"

// Binds devices to drivers through three collections in machine().bus: the registered drivers, the
// registered devices, and the objects behind allocated devices. One recursive lock guards them; it
// stays held while probe and remove run, so those callbacks can call back into the bus on the same
// thread. Adding either side leads through matches to probe, and taking either side away leads
// through release_driver to unbind. A device's dev.driver is the binding itself, with null meaning
// free. An allocated device is filled with resources and data first, then added, and is freed by
// the put that follows its del.
struct bus_type platform_bus_type = { "platform" };

namespace kx
{

namespace
{

/* The PTS counter's register, which no device may claim. */
const uint32_t counter_first = 0xec100040u, counter_last = 0xec100043u;

using bus_lock = std::lock_guard<std::recursive_mutex>;

// Returns the entry rather than a yes or no, because probe stores it in id_entry for the driver to
// read. An entry with an empty name ends the table.
const struct platform_device_id *match_id(const struct platform_device_id *id,
					  const struct platform_device *pdev)
{
	for (; id->name[0]; id++)
		if (strcmp(pdev->name, id->name) == 0)
			return id;
	return nullptr;
}

// A table replaces the driver's own name: a driver that has one matches its own name only if the
// table lists it.
bool matches(struct platform_device *pdev, struct platform_driver *drv)
{
	if (drv->id_table)
		return match_id(drv->id_table, pdev) != nullptr;
	return strcmp(pdev->name, drv->driver.name) == 0;
}

void unbind(struct platform_device *pdev)
{
	// Null here puts the device back on offer to attach and platform_driver_register.
	pdev->dev.driver = nullptr;
	pdev->id_entry = nullptr;
	dev_set_drvdata(&pdev->dev, nullptr);
}

/* Whether the driver took the device.  Errors other than "not mine" are
 * logged; the next driver may try either way. */
bool probe(struct platform_device *pdev, struct platform_driver *drv)
{
	if (drv->id_table)
		pdev->id_entry = match_id(drv->id_table, pdev);
	// Set before the callback, which may read it; it also makes a driver registered from inside
	// this probe pass the device by.
	pdev->dev.driver = &drv->driver;
	// A driver without a probe function takes every device it matches.
	int ret = drv->probe ? trace_call("driver", "probe", "id", pdev->id, "",
					  0, [&] { return drv->probe(pdev); })
			     : 0;
	if (ret == 0)
		return true;
	// What a failed probe acquired is released now, so that the next driver to try finds none of
	// it held.
	devres_release_all(&pdev->dev);
	unbind(pdev);
	if (ret != -ENODEV && ret != -ENXIO)
		printk(KERN_WARNING "%s: probe of %s failed with error %d\n",
		       drv->driver.name, dev_name(&pdev->dev), ret);
	return false;
}

void attach(bus_state &bus, struct platform_device *pdev)
{
	/* A probe may register drivers: go by a copy. */
	std::vector<struct platform_driver *> drivers = bus.drivers;
	for (struct platform_driver *drv : drivers)
		if (!pdev->dev.driver && matches(pdev, drv) && probe(pdev, drv))
			return;
}

// The order matters: remove runs with the driver, its data and the managed resources still in
// place, and unbind comes last. The device is let go whatever remove returns.
void release_driver(struct platform_device *pdev)
{
	struct device_driver *d = pdev->dev.driver;
	if (!d)
		return;
	struct platform_driver *drv = to_platform_driver(d);
	if (drv->remove)
		trace_call("driver", "remove", "id", pdev->id, "", 0,
			   [&] { return drv->remove(pdev); });
	devres_release_all(&pdev->dev);
	unbind(pdev);
}

// Compares addresses without reading through pdev, so it can also test a pointer from an older
// copy of the list.
bool registered(bus_state &bus, struct platform_device *pdev)
{
	return std::find(bus.devices.begin(), bus.devices.end(), pdev) !=
	       bus.devices.end();
}

/* Out of the tree; a name that was the device's is the device's no
 * more. */
void release_resources(struct platform_device *pdev, u32 count)
{
	// Only the first count entries are undone: when platform_device_add fails at entry 2, it
	// passes 2 and entries 0 and 1 are given back.
	for (u32 i = 0; i < count; i++) {
		struct resource *r = &pdev->resource[i];
		if (r->parent)
			release_resource(r);
		// Compares the pointers, not the text: only a name lent by platform_device_add is cleared,
		// and a resource's own name stays even if it reads the same.
		if (r->name == dev_name(&pdev->dev))
			r->name = nullptr;
	}
}

void platform_object_release(struct device *dev)
{
	bus_state &bus = machine().bus;
	bus_lock hold(bus.lock);
	// Erasing the entry destroys the object that dev is part of, so dev must not be used after
	// this.
	bus.owned.erase(to_platform_device(dev));
}

} /* namespace */

struct platform_device *find_platform_device(const std::string &name)
{
	bus_state &bus = machine().bus;
	bus_lock hold(bus.lock);
	for (struct platform_device *pdev : bus.devices)
		if (name == dev_name(&pdev->dev))
			return pdev;
	return nullptr;
}

void reset_bus()
{
	bus_state &bus = machine().bus;
	bus_lock hold(bus.lock);
	// Drivers go first, so that their remove functions run while the devices are still registered.
	// The list is read afresh on each turn because a remove may change it.
	while (!bus.drivers.empty())
		platform_driver_unregister(bus.drivers.back());
	while (!bus.devices.empty())
		platform_device_unregister(bus.devices.back());
	// Frees allocated devices that were never added, or were deleted but not put.
	bus.owned.clear();
}

void forget_module_devices(const char *modname, struct module *mod)
{
	bus_state &bus = machine().bus;
	bus_lock hold(bus.lock);
	auto in_module = [mod](const void *p) {
		return p && __module_address((unsigned long)p) == mod;
	};
	std::vector<struct platform_driver *> drivers = bus.drivers;
	// Unregistering calls the driver's remove, so this has to run while the module's code can
	// still be called. The walk uses a copy because each unregistration erases from the list.
	for (struct platform_driver *drv : drivers)
		if (in_module(drv) || drv->driver.owner == mod) {
			printk(KERN_ERR "%s: platform driver %s left "
					"registered: unregistered\n",
			       modname, drv->driver.name);
			platform_driver_unregister(drv);
		}
	std::vector<struct platform_device *> devices = bus.devices;
	// A device is the module's if its structure or its release function lies there, since
	// unregistering uses both.
	for (struct platform_device *pdev : devices)
		if (in_module(pdev) ||
		    in_module((const void *)pdev->dev.release)) {
			printk(KERN_ERR "%s: platform device %s left "
					"registered: unregistered\n",
			       modname, dev_name(&pdev->dev));
			platform_device_unregister(pdev);
		}
}

} /* namespace kx */

extern "C" {

int platform_driver_register(struct platform_driver *drv)
{
	if (!drv || !drv->driver.name)
		return -EINVAL;
	kx::bus_state &bus = kx::machine().bus;
	kx::bus_lock hold(bus.lock);
	// A second registration is refused both for the same structure and for another one with the
	// same name.
	for (struct platform_driver *other : bus.drivers)
		if (other == drv ||
		    strcmp(other->driver.name, drv->driver.name) == 0) {
			printk(KERN_ERR "Error: Driver '%s' is already "
					"registered, aborting...\n",
			       drv->driver.name);
			return -EBUSY;
		}
	drv->driver.bus = &platform_bus_type;
	bus.drivers.push_back(drv);
	std::vector<struct platform_device *> devices = bus.devices;
	// A probe may add or remove devices, so each copied pointer is looked up in the live list
	// before it is read. Probe results are dropped: registration succeeds even if no device is
	// taken.
	for (struct platform_device *pdev : devices)
		if (kx::registered(bus, pdev) && !pdev->dev.driver &&
		    kx::matches(pdev, drv))
			kx::probe(pdev, drv);
	return 0;
}

void platform_driver_unregister(struct platform_driver *drv)
{
	kx::bus_state &bus = kx::machine().bus;
	kx::bus_lock hold(bus.lock);
	auto it = std::find(bus.drivers.begin(), bus.drivers.end(), drv);
	if (it == bus.drivers.end()) {
		kx::report_line(KERN_WARNING,
				"WARNING: Unexpected driver unregister!");
		kx::report_backtrace(KERN_WARNING,
				     (uintptr_t)__builtin_return_address(0));
		kx::report_end(KERN_WARNING);
		return;
	}
	std::vector<struct platform_device *> devices = bus.devices;
	for (struct platform_device *pdev : devices)
		if (pdev->dev.driver == &drv->driver)
			kx::release_driver(pdev);
	// Searched again, because a remove called above may have changed the list and made the earlier
	// iterator invalid.
	bus.drivers.erase(
		std::find(bus.drivers.begin(), bus.drivers.end(), drv));
}

int platform_driver_probe(struct platform_driver *drv,
			  int (*probe)(struct platform_device *))
{
	if (!drv)
		return -EINVAL;
	drv->probe = probe;
	kx::bus_state &bus = kx::machine().bus;
	// Held across registration and the check below, so that no other thread can bind or unbind a
	// device in between.
	kx::bus_lock hold(bus.lock);
	int ret = platform_driver_register(drv);
	if (ret)
		return ret;
	for (struct platform_device *pdev : bus.devices)
		if (pdev->dev.driver == &drv->driver)
			return 0;
	// A driver that got no device is not kept, so devices added later never meet it.
	platform_driver_unregister(drv);
	return -ENODEV;
}

int platform_device_add(struct platform_device *pdev)
{
	if (!pdev || !pdev->name || !pdev->name[0] || pdev->id < -1)
		return -EINVAL;
	kx::bus_state &bus = kx::machine().bus;
	kx::bus_lock hold(bus.lock);
	if (kx::registered(bus, pdev))
		return -EBUSY;
	// An id of -1 means no number: "uart" with -1 is named "uart", and with 0 it is "uart.0". The
	// two can exist side by side, as only the full name must be unique.
	std::string name = pdev->id == -1 ? std::string(pdev->name)
					  : std::string(pdev->name) + "." +
						    std::to_string(pdev->id);
	if (kx::find_platform_device(name)) {
		printk(KERN_ERR "kobject_add_internal failed for %s with "
				"-EEXIST, don't try to register things with "
				"the same name in the same directory.\n",
		       name.c_str());
		return -EEXIST;
	}
	pdev->dev.bus = &platform_bus_type;
	// The name must be set before the loop, which lends it to unnamed resources.
	kx::device_set_name(&pdev->dev, name);
	for (u32 i = 0; i < pdev->num_resources; i++) {
		struct resource *r = &pdev->resource[i];
		if (!r->name)
			r->name = dev_name(&pdev->dev);
		if (resource_type(r) != IORESOURCE_MEM)
			continue;
		// Both ranges include their ends. A resource of 0xec100000 to 0xec1000ff overlaps the
		// counter and is refused, while one starting at 0xec100044 is not.
		bool counter = r->start <= kx::counter_last &&
			       kx::counter_first <= r->end;
		// insert_resource comes last, so a range refused by the earlier tests never enters the
		// tree.
		if (counter || r->end < r->start ||
		    kx::insert_resource(&iomem_resource, r)) {
			printk(KERN_ERR "%s: failed to claim resource %u\n",
			       dev_name(&pdev->dev), (unsigned)i);
			kx::release_resources(pdev, i);
			return -EBUSY;
		}
	}
	// Listed before attach, so that a probe can already find the device by name. The add succeeds
	// even when no driver takes it.
	bus.devices.push_back(pdev);
	kx::iomem_add_blocks(pdev);
	kx::attach(bus, pdev);
	return 0;
}

void platform_device_del(struct platform_device *pdev)
{
	if (!pdev)
		return;
	kx::bus_state &bus = kx::machine().bus;
	kx::bus_lock hold(bus.lock);
	if (!kx::registered(bus, pdev))
		return;
	// The driver goes first, while the device is still listed and its resources are still claimed.
	kx::release_driver(pdev);
	bus.devices.erase(
		std::find(bus.devices.begin(), bus.devices.end(), pdev));
	kx::iomem_remove_blocks(pdev);
	kx::release_resources(pdev, pdev->num_resources);
}

void platform_device_put(struct platform_device *pdev)
{
	if (!pdev)
		return;
	if (pdev->dev.release) {
		// Must come before release, which may free the memory that dev lies in.
		kx::device_private_free(&pdev->dev);
		pdev->dev.release(&pdev->dev);
		return;
	}
	printk(KERN_ERR "Device '%s' does not have a release() function, it "
			"is broken and must be fixed.\n",
	       dev_name(&pdev->dev));
	kx::device_private_free(&pdev->dev);
}

int platform_device_register(struct platform_device *pdev)
{
	return platform_device_add(pdev);
}

void platform_device_unregister(struct platform_device *pdev)
{
	platform_device_del(pdev);
	platform_device_put(pdev);
}

struct platform_device *platform_device_alloc(const char *name, int id)
{
	if (!name)
		return nullptr;
	auto obj = std::make_unique<kx::platform_object>();
	obj->name = name;
	// Points at the object's own copy, so the caller's string need not outlive the call.
	obj->pdev.name = obj->name.c_str();
	obj->pdev.id = id;
	obj->pdev.dev.release = kx::platform_object_release;
	struct platform_device *pdev = &obj->pdev;
	kx::bus_state &bus = kx::machine().bus;
	kx::bus_lock hold(bus.lock);
	// From here the bus owns the object. Moving the pointer does not move the object, so pdev and
	// its name stay valid.
	bus.owned[pdev] = std::move(obj);
	return pdev;
}

// Null for a device that did not come from platform_device_alloc; the two functions below then
// refuse it with -EINVAL.
static kx::platform_object *object_of(struct platform_device *pdev)
{
	kx::bus_state &bus = kx::machine().bus;
	kx::bus_lock hold(bus.lock);
	auto it = bus.owned.find(pdev);
	return it == bus.owned.end() ? nullptr : it->second.get();
}

int platform_device_add_resources(struct platform_device *pdev,
				  const struct resource *res, unsigned int num)
{
	kx::platform_object *obj = object_of(pdev);
	if (!obj || (num && !res))
		return -EINVAL;
	// Replaces any earlier list instead of adding to it.
	obj->res.assign(res, res + num);
	/* The names are copied too: a module's strings go with it. */
	obj->res_names.assign(num, std::string());
	for (unsigned i = 0; i < num; i++) {
		// Links copied from the source would make release_resources take the copy for one that is
		// in the tree.
		obj->res[i].parent = obj->res[i].sibling = obj->res[i].child =
			nullptr;
		if (res[i].name) {
			obj->res_names[i] = res[i].name;
			// The vector of names already has its full size, so the strings do not move and this
			// pointer holds.
			obj->res[i].name = obj->res_names[i].c_str();
		}
	}
	pdev->resource = obj->res.empty() ? nullptr : obj->res.data();
	pdev->num_resources = num;
	return 0;
}

int platform_device_add_data(struct platform_device *pdev, const void *data,
			     size_t size)
{
	kx::platform_object *obj = object_of(pdev);
	if (!obj)
		return -EINVAL;
	const unsigned char *b = (const unsigned char *)data;
	if (data)
		obj->data.assign(b, b + size);
	else
		obj->data.clear();
	// Null data or a size of 0 leaves the device with no platform data.
	pdev->dev.platform_data =
		obj->data.empty() ? nullptr : obj->data.data();
	return 0;
}

struct platform_device *
platform_device_register_resndata(struct device *parent, const char *name,
				  int id, const struct resource *res,
				  unsigned int num, const void *data,
				  size_t size)
{
	struct platform_device *pdev = platform_device_alloc(name, id);
	if (!pdev)
		return (struct platform_device *)ERR_PTR(-ENOMEM);
	pdev->dev.parent = parent;
	int ret = platform_device_add_resources(pdev, res, num);
	if (ret == 0)
		ret = platform_device_add_data(pdev, data, size);
	if (ret == 0)
		ret = platform_device_add(pdev);
	// The put frees the half-built device. Failures come back as error pointers, not null, so
	// callers must test with IS_ERR.
	if (ret) {
		platform_device_put(pdev);
		return (struct platform_device *)ERR_PTR(ret);
	}
	return pdev;
}

struct resource *platform_get_resource(struct platform_device *dev,
				       unsigned int type, unsigned int num)
{
	for (u32 i = 0; dev && i < dev->num_resources; i++) {
		struct resource *r = &dev->resource[i];
		// num counts down only on entries of the wanted type. With memory, interrupt, memory and
		// num 1, the first lowers it to 0, the interrupt is skipped and the third is returned.
		if (type == resource_type(r) && num-- == 0)
			return r;
	}
	return nullptr;
}

struct resource *platform_get_resource_byname(struct platform_device *dev,
					      unsigned int type,
					      const char *name)
{
	for (u32 i = 0; dev && name && i < dev->num_resources; i++) {
		struct resource *r = &dev->resource[i];
		// Resources that had no name carry the device's name once it is added, so that name finds
		// the first of them.
		if (type == resource_type(r) && r->name &&
		    strcmp(r->name, name) == 0)
			return r;
	}
	return nullptr;
}

int platform_get_irq(struct platform_device *dev, unsigned int num)
{
	struct resource *r = platform_get_resource(dev, IORESOURCE_IRQ, num);
	// An interrupt's number is the start of its resource. A probe that passes this -ENXIO on is
	// turned down without a log line.
	return r ? (int)r->start : -ENXIO;
}

int platform_get_irq_byname(struct platform_device *dev, const char *name)
{
	struct resource *r =
		platform_get_resource_byname(dev, IORESOURCE_IRQ, name);
	return r ? (int)r->start : -ENXIO;
}

} /* extern "C" */
