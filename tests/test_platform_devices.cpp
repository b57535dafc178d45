/*
 * Platform devices and drivers: matching by name in either order, probe
 * and remove, resources, managed resources released in reverse order
 * (a probe failing half way included), the drivers' messages, register
 * blocks with models and as plain memory, the call log of register
 * accesses, the memory ranges as /proc/iomem lists them, and DMA memory
 * at bus addresses.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "linux/dma-mapping.h"
#include "linux/err.h"
#include "linux/errno.h"
#include "linux/interrupt.h"
#include "linux/io.h"
#include "linux/platform_device.h"
#include "media_host.h"
#include "media_process_testing.h"
#include "media_process_testing_gtest.h"
#include "support/host_fixture.h"

namespace
{

/* What the test drivers did, in order. */
std::vector<std::string> calls;
/* What the probe returns, and after how many managed resources. */
int probe_result;
// At -1 it equals no index of the loop in probe_taking, so all three resources are taken.
int probe_fail_after = -1;

// Adds an entry such as "probe vpe.0"; the tests compare the whole list, so both the order and the
// absence of calls are checked.
void note(const std::string &what, struct platform_device *pdev)
{
	calls.push_back(what + " " + dev_name(&pdev->dev));
}

// Release callback of the resources made in probe_taking. The resource's own memory holds the name
// copied there, which is how an entry tells which of the three was let go.
void release_named(struct device *dev, void *res)
{
	calls.push_back(std::string("release ") + (const char *)res + " " +
			dev_name(dev));
}

/* Takes three named managed resources, failing after probe_fail_after of
 * them when that is set. */
int probe_taking(struct platform_device *pdev)
{
	note("probe", pdev);
	static const char *const names[] = { "first", "second", "third" };
	for (int i = 0; i < 3; i++) {
		// With probe_fail_after at 1, "first" is taken at index 0 and the probe returns at index
		// 1, leaving one resource for the device core to release. Nothing is undone here on
		// purpose: that is what the tests check.
		if (i == probe_fail_after)
			return probe_result;
		// The 16 bytes hold the longest name, "second", with its terminator. The memory belongs to
		// the device only once devres_add is called, and the order of those calls fixes the
		// reverse order of release.
		char *res = (char *)devres_alloc(release_named, 16, GFP_KERNEL);
		strcpy(res, names[i]);
		devres_add(&pdev->dev, res);
	}
	// The device itself serves as driver data, a value a test can compare with. An early failure
	// returns before this point.
	platform_set_drvdata(pdev, pdev);
	return probe_result;
}

// Releases nothing itself, so the "release" entries that follow a "remove" come from the managed
// resources alone.
int remove_noting(struct platform_device *pdev)
{
	note("remove", pdev);
	return 0;
}

// The driver is returned by value but registered by address, so the caller's copy has to stay in
// place until it is unregistered.
struct platform_driver
make_driver(const char *name, const struct platform_device_id *ids = nullptr)
{
	struct platform_driver d = {};
	d.probe = probe_taking;
	d.remove = remove_noting;
	d.driver.name = name;
	d.id_table = ids;
	return d;
}

// A size of 0 declares a device without memory. Otherwise it gets one block, whose resource has no
// name of its own.
struct host_device make_device(const char *name, int id, uint32_t start = 0,
			       uint32_t size = 0)
{
	struct host_device d = {};
	d.name = name;
	d.id = id;
	if (size) {
		d.mem_count = 1;
		d.mem[0] = { start, size, nullptr, nullptr, nullptr };
	}
	return d;
}

class PlatformTest : public HostTest
{
protected:
	void SetUp() override
	{
		HostTest::SetUp();
		// The callbacks share these globals, so a failure set up by one test must not reach the
		// probe of the next.
		calls.clear();
		probe_result = 0;
		probe_fail_after = -1;
	}
	void TearDown() override
	{
		/* The drivers are this test's: gone before it ends. */
		HostTest::TearDown();
		// Cleared after the base tear-down, so that entries added during it are dropped too.
		calls.clear();
	}
};

/* ---- Matching, in either order ---- */

struct match_row {
	const char *what;
	bool driver_first;
	const char *device;
	int id;
	const char *driver; /* its name */
	bool use_ids;	    /* an id table naming "vpe-lite" instead */
	bool probed;
};

// The empty name ends the table. The 7 marks the second row, so a test can tell which row was
// matched.
const struct platform_device_id lite_ids[] = { { "vpe", 0 },
					       { "vpe-lite", 7 },
					       { "", 0 } };

class Match : public PlatformTest,
	      public ::testing::WithParamInterface<match_row>
{
};

TEST_P(Match, ProbesWhenNamesMeet)
{
	const match_row &r = GetParam();
	struct platform_driver drv =
		make_driver(r.driver, r.use_ids ? lite_ids : nullptr);
	struct host_device dev = make_device(r.device, r.id);
	// The name the bus gives the device: "vpe" with id -1 stays "vpe", and with id 2 it becomes
	// "vpe.2". Matching uses the part without the number.
	std::string name =
		r.id == -1 ? std::string(r.device)
			   : std::string(r.device) + "." + std::to_string(r.id);
	if (r.driver_first) {
		ASSERT_EQ(platform_driver_register(&drv), 0);
		ASSERT_EQ(host_device_add(&dev), 0);
	} else {
		ASSERT_EQ(host_device_add(&dev), 0);
		ASSERT_EQ(platform_driver_register(&drv), 0);
	}
	std::vector<std::string> want;
	if (r.probed)
		want.push_back("probe " + name);
	// Whichever of the two came second has to have run the probe before its call returned; nothing
	// is waited for here.
	EXPECT_EQ(calls, want);
	char bound[32];
	// The result is the length of the driver's name, 3 for "vpe", and 0 for a device that exists
	// but has no driver.
	EXPECT_EQ(host_device_driver(name.c_str(), bound, sizeof(bound)),
		  r.probed ? (int)strlen(r.driver) : 0);
	if (r.probed) {
		EXPECT_STREQ(bound, r.driver);
	}

	calls.clear();
	platform_driver_unregister(&drv);
	std::vector<std::string> gone;
	if (r.probed)
		gone = { "remove " + name, "release third " + name,
			 "release second " + name, "release first " + name };
	EXPECT_EQ(calls, gone);
	// The device outlives its driver: 0 means unbound, where an unknown device would give -ENODEV.
	EXPECT_EQ(host_device_driver(name.c_str(), bound, sizeof(bound)), 0);
}

// A table replaces matching by driver name. In id_table_row, driver "vpex" takes device
// "vpe-lite.0" through its table; in id_table_not_name, driver and device are both "vpex", but the
// table does not list that name, so there is no probe.
INSTANTIATE_TEST_SUITE_P(
	Bus, Match,
	::testing::Values(match_row{ "driver_then_device", true, "vpe", -1,
				     "vpe", false, true },
			  match_row{ "device_then_driver", false, "vpe", -1,
				     "vpe", false, true },
			  match_row{ "numbered_device", true, "vpe", 2, "vpe",
				     false, true },
			  match_row{ "other_name", true, "vpe", -1, "vpu",
				     false, false },
			  match_row{ "other_name_later", false, "vpe", -1,
				     "vpu", false, false },
			  match_row{ "id_table_row", false, "vpe-lite", 0,
				     "vpex", true, true },
			  match_row{ "id_table_not_name", true, "vpex", -1,
				     "vpex", true, false }),
	row_name<match_row>);

TEST_F(PlatformTest, IdTableRowIsTheDevicesWhileBound)
{
	struct platform_driver drv = make_driver("vpex", lite_ids);
	struct platform_device pdev = {};
	pdev.name = "vpe-lite";
	pdev.id = -1;
	// The device lives on the stack, so its release callback has nothing to free.
	pdev.dev.release = [](struct device *) {};
	ASSERT_EQ(platform_driver_register(&drv), 0);
	ASSERT_EQ(platform_device_register(&pdev), 0);
	// The bus points id_entry at the matching row during the bind. A driver_data of 7 shows it is
	// the "vpe-lite" row and not the first one.
	ASSERT_NE(pdev.id_entry, nullptr);
	EXPECT_EQ(pdev.id_entry->driver_data, 7u);
	EXPECT_EQ(platform_get_drvdata(&pdev), &pdev);
	platform_device_unregister(&pdev);
	// Unregistering unbinds the device, which clears both the row and the driver data that the
	// probe had set.
	EXPECT_EQ(pdev.id_entry, nullptr);
	EXPECT_EQ(platform_get_drvdata(&pdev), nullptr);
	EXPECT_EQ(calls,
		  (std::vector<std::string>{
			  "probe vpe-lite", "remove vpe-lite",
			  "release third vpe-lite", "release second vpe-lite",
			  "release first vpe-lite" }));
	platform_driver_unregister(&drv);
}

TEST_F(PlatformTest, DeviceRemovedFirstIsRemovedAndProbedAgainWhenBack)
{
	struct platform_driver drv = make_driver("vpe");
	struct host_device dev = make_device("vpe", 0);
	ASSERT_EQ(platform_driver_register(&drv), 0);
	ASSERT_EQ(host_device_add(&dev), 0);
	// The driver stays registered while its device goes, so adding the device again is enough for
	// a second probe.
	ASSERT_EQ(host_device_remove("vpe", 0), 0);
	ASSERT_EQ(host_device_add(&dev), 0);
	EXPECT_EQ(calls, (std::vector<std::string>{
				 "probe vpe.0", "remove vpe.0",
				 "release third vpe.0", "release second vpe.0",
				 "release first vpe.0", "probe vpe.0" }));
	EXPECT_EQ(host_device_remove("vpe", 0), 0);
	EXPECT_EQ(host_device_remove("vpe", 0), -ENODEV);
	platform_driver_unregister(&drv);
}

TEST_F(PlatformTest, ProbeOnceKeepsTheDriverOnlyWhenADeviceTookIt)
{
	struct platform_driver drv = make_driver("vpe");
	// With no device to take, the call fails and leaves the driver unregistered, so the device
	// added next finds no one to probe it. The second call below finds that device waiting and
	// keeps the driver.
	EXPECT_EQ(platform_driver_probe(&drv, probe_taking), -ENODEV);
	struct host_device dev = make_device("vpe", -1);
	ASSERT_EQ(host_device_add(&dev), 0);
	EXPECT_EQ(calls, std::vector<std::string>{}) << "unregistered again";
	EXPECT_EQ(platform_driver_probe(&drv, probe_taking), 0);
	EXPECT_EQ(calls, std::vector<std::string>{ "probe vpe" });
	platform_driver_unregister(&drv);
}

TEST_F(PlatformTest, SecondDriverOfANameIsRefused)
{
	struct platform_driver a = make_driver("vpe"), b = make_driver("vpe");
	ASSERT_EQ(platform_driver_register(&a), 0);
	// The name decides, not the structure: b is refused as another driver called "vpe", and a is
	// refused when registered a second time. Each refusal logs one line at level 3, and only a has
	// to be unregistered.
	EXPECT_EQ(platform_driver_register(&b), -EBUSY);
	EXPECT_EQ(platform_driver_register(&a), -EBUSY);
	EXPECT_EQ(log_lines(),
		  (std::vector<log_entry>{
			  { 3, "Error: Driver 'vpe' is already registered, "
			       "aborting..." },
			  { 3, "Error: Driver 'vpe' is already registered, "
			       "aborting..." } }));
	platform_driver_unregister(&a);
}

/* ---- Managed resources ---- */

struct devres_row {
	// A probe that takes fail_after resources and then returns result, with the calls and the log
	// line expected from it.
	const char *what;
	int fail_after; /* -1: the probe succeeds */
	int result;
	std::vector<std::string> want; /* after the probe */
	const char *logged;	       /* the probe's failure, or "" */
};

class Devres : public PlatformTest,
	       public ::testing::WithParamInterface<devres_row>
{
};

TEST_P(Devres, ReleasedLastFirstWhenTheDriverLetsGo)
{
	const devres_row &r = GetParam();
	// Set before the driver is registered, because the probe runs inside that registration.
	probe_fail_after = r.fail_after;
	probe_result = r.result;
	struct platform_driver drv = make_driver("vpe");
	struct host_device dev = make_device("vpe", -1);
	ASSERT_EQ(host_device_add(&dev), 0);
	// Registration succeeds even when the probe fails; the failure shows only in the calls, in the
	// log and in the unbound device.
	ASSERT_EQ(platform_driver_register(&drv), 0);
	EXPECT_EQ(calls, r.want);
	std::vector<log_entry> want_log;
	if (*r.logged)
		want_log.push_back({ 4, r.logged });
	EXPECT_EQ(log_lines(), want_log);

	/* A device that kept its driver lets it go at unregister; one that
	 * failed its probe has nothing left to release. */
	calls.clear();
	platform_driver_unregister(&drv);
	std::vector<std::string> gone;
	if (r.fail_after < 0)
		gone = { "remove vpe", "release third vpe",
			 "release second vpe", "release first vpe" };
	EXPECT_EQ(calls, gone);
}

// In fails_after_two, "first" and "second" are taken and released as "second", "first", with no
// "remove", since a driver whose probe failed was never bound. -ENODEV means the device is not the
// driver's, and it alone logs nothing.
INSTANTIATE_TEST_SUITE_P(
	Bus, Devres,
	::testing::Values(
		devres_row{ "probe_succeeds", -1, 0, { "probe vpe" }, "" },
		devres_row{ "fails_before_any",
			    0,
			    -ENOMEM,
			    { "probe vpe" },
			    "vpe: probe of vpe failed with error -12" },
		devres_row{ "fails_after_one",
			    1,
			    -EIO,
			    { "probe vpe", "release first vpe" },
			    "vpe: probe of vpe failed with error -5" },
		devres_row{ "fails_after_two",
			    2,
			    -EINVAL,
			    { "probe vpe", "release second vpe",
			      "release first vpe" },
			    "vpe: probe of vpe failed with error -22" },
		devres_row{ "not_mine_is_quiet",
			    2,
			    -ENODEV,
			    { "probe vpe", "release second vpe",
			      "release first vpe" },
			    "" }),
	row_name<devres_row>);

TEST_F(PlatformTest, FailedProbeLeavesTheDeviceToTheNextDriver)
{
	probe_fail_after = 0;
	probe_result = -ENODEV;
	struct platform_driver drv = make_driver("vpe");
	struct host_device dev = make_device("vpe", -1);
	ASSERT_EQ(platform_driver_register(&drv), 0);
	ASSERT_EQ(host_device_add(&dev), 0);
	// A null buffer of size 0 asks for the length alone.
	EXPECT_EQ(host_device_driver("vpe", nullptr, 0), 0);
	platform_driver_unregister(&drv);
	probe_fail_after = -1;
	probe_result = 0;
	// The same driver structure can be registered again once it is unregistered, and the device
	// left unbound is offered to it.
	ASSERT_EQ(platform_driver_register(&drv), 0);
	EXPECT_EQ(host_device_driver("vpe", nullptr, 0), 3);
	/* Unbound, the first probe's driver was never told to remove. */
	EXPECT_EQ(calls,
		  (std::vector<std::string>{ "probe vpe", "probe vpe" }));
	platform_driver_unregister(&drv);
}

// Claims the device's first memory block, maps it and allocates zeroed memory, each as a managed
// resource. That is why the error returns need no clean-up and the driver needs no remove
// callback.
int probe_mapping(struct platform_device *pdev)
{
	struct resource *r = platform_get_resource(pdev, IORESOURCE_MEM, 0);
	void __iomem *regs = devm_ioremap_resource(&pdev->dev, r);
	// The mapping call reports failure as an error number encoded in the pointer, so a test for
	// null would miss it.
	if (IS_ERR(regs))
		return (int)PTR_ERR(regs);
	void *state = devm_kzalloc(&pdev->dev, 64, GFP_KERNEL);
	if (!state)
		return -ENOMEM;
	platform_set_drvdata(pdev, regs);
	return probe_result;
}

TEST_F(PlatformTest, ManagedMappingAndRegionGoWithTheDriver)
{
	struct platform_driver drv = make_driver("vpe");
	drv.probe = probe_mapping;
	drv.remove = nullptr;
	struct host_device dev = make_device("vpe", -1, 0xe0100000, 0x1000);
	ASSERT_EQ(host_device_add(&dev), 0);
	ASSERT_EQ(platform_driver_register(&drv), 0);
	EXPECT_EQ(host_iomem_mapped(), 1);
	char text[256];
	host_iomem(text, sizeof(text));
	// The outer line is the block the device declared; the indented one is the region the driver
	// claimed inside it, which carries the device's name too.
	EXPECT_STREQ(text, "e0100000-e0100fff : vpe\n"
			   "  e0100000-e0100fff : vpe\n");
	platform_driver_unregister(&drv);
	EXPECT_EQ(host_iomem_mapped(), 0);
	host_iomem(text, sizeof(text));
	EXPECT_STREQ(text, "e0100000-e0100fff : vpe\n");

	/* Claimed by someone else: the probe fails and takes nothing. */
	ASSERT_NE(request_mem_region(0xe0100000, 0x1000, "other"), nullptr);
	// The registration itself still returns 0. The claim made by "other" fails the probe with
	// -EBUSY, the -16 in the second log line below.
	ASSERT_EQ(platform_driver_register(&drv), 0);
	EXPECT_EQ(host_iomem_mapped(), 0);
	EXPECT_EQ(host_device_driver("vpe", nullptr, 0), 0);
	// This claim is the test's own and not managed, so it has to be given back by hand.
	release_mem_region(0xe0100000, 0x1000);
	platform_driver_unregister(&drv);
	std::vector<log_entry> lines = log_lines();
	ASSERT_EQ(lines.size(), 2u);
	EXPECT_EQ(lines[0],
		  (log_entry{ 3, "vpe vpe: can't request region for "
				 "resource [mem 0xe0100000-0xe0100fff]" }));
	EXPECT_EQ(lines[1],
		  (log_entry{ 4, "vpe: probe of vpe failed with error -16" }));
}

/* ---- Managed interrupt lines ---- */

irqreturn_t handler_counting(int irq, void *dev_id)
{
	(void)irq;
	// dev_id points at the counter of whoever requested the line, so each requester sees only its
	// own interrupts.
	++*(int *)dev_id;
	return IRQ_HANDLED;
}

// Counts the driver's interrupts; its address is also the dev_id that a later free has to name.
int irq_taken;
/* How the probe uses its managed line, and what it returns after. */
enum irq_use { IRQ_KEEP, IRQ_FREE_EARLY, IRQ_FREE_UNMANAGED };
irq_use irq_probe_use;

// Requests the device's first interrupt line as a managed one, then treats it as irq_probe_use
// says. The unmanaged case frees with the address of probe_result, which was not used in the
// request, so the handler stays and a warning is logged.
int probe_irq(struct platform_device *pdev)
{
	int irq = platform_get_irq(pdev, 0);
	int ret = devm_request_irq(&pdev->dev, (unsigned)irq, handler_counting,
				   0, "vpe", &irq_taken);
	if (ret)
		return ret;
	if (irq_probe_use == IRQ_FREE_EARLY)
		devm_free_irq(&pdev->dev, (unsigned)irq, &irq_taken);
	else if (irq_probe_use == IRQ_FREE_UNMANAGED)
		devm_free_irq(&pdev->dev, (unsigned)irq, &probe_result);
	return probe_result;
}

struct devm_irq_row {
	const char *what;
	irq_use use;
	int result;
	bool held_while_bound; /* the line still has the driver's handler */
	const char *logged;    /* the first line logged, or "" */
};

class DevmIrq : public PlatformTest,
		public ::testing::WithParamInterface<devm_irq_row>
{
};

TEST_P(DevmIrq, HandlerGoesWithTheDriver)
{
	const devm_irq_row &r = GetParam();
	// These have to be in place before the registration below, which runs the probe.
	irq_probe_use = r.use;
	probe_result = r.result;
	irq_taken = 0;
	struct platform_driver drv = make_driver("vpe");
	drv.probe = probe_irq;
	drv.remove = nullptr;
	struct host_device dev = make_device("vpe", -1);
	dev.irq_count = 1;
	dev.irq[0] = { 45, nullptr };
	ASSERT_EQ(host_device_add(&dev), 0);
	ASSERT_EQ(platform_driver_register(&drv), 0);

	/* A line with the driver's handler runs it and refuses another
	 * unshared request; a freed one takes the next. */
	int other = 0;
	// One raise and one lower make one interrupt: the counter goes to 1 if the driver's handler is
	// still there and stays 0 if not.
	EXPECT_EQ(host_irq_raise(45), 0);
	EXPECT_EQ(host_irq_lower(45), 0);
	EXPECT_EQ(irq_taken, r.held_while_bound ? 1 : 0);
	int again = request_irq(45, handler_counting, 0, "other", &other);
	EXPECT_EQ(again, r.held_while_bound ? -EBUSY : 0);
	// Only a request that succeeded is given back; after -EBUSY the line still belongs to the
	// driver.
	if (!again)
		free_irq(45, &other);
	// Only the first line is compared, so lines that follow a warning do not matter.
	std::vector<log_entry> lines = log_lines();
	if (*r.logged) {
		ASSERT_FALSE(lines.empty());
		EXPECT_EQ(lines[0].text, r.logged);
	}

	platform_driver_unregister(&drv);
	// Whatever the probe did with it, the line has to be free once the driver is gone.
	EXPECT_EQ(request_irq(45, handler_counting, 0, "other", &other), 0);
	free_irq(45, &other);
}

// In freed_by_failed_probe the probe does not free the line itself: it returns -EIO after a
// successful request, and the managed release takes the handler away.
INSTANTIATE_TEST_SUITE_P(
	Bus, DevmIrq,
	::testing::Values(
		devm_irq_row{ "kept_while_bound", IRQ_KEEP, 0, true, "" },
		devm_irq_row{ "freed_by_failed_probe", IRQ_KEEP, -EIO, false,
			      "vpe: probe of vpe failed with error -5" },
		devm_irq_row{ "freed_early", IRQ_FREE_EARLY, 0, false, "" },
		devm_irq_row{ "unmanaged_warns", IRQ_FREE_UNMANAGED, 0, true,
			      "WARNING: devm_free_irq of irq 45 that vpe does "
			      "not manage" }),
	row_name<devm_irq_row>);

/* ---- Resources ---- */

struct platform_device *probed;

// Hands the tests the device that the bus made from the host's description, which they have no
// other pointer to.
int probe_keeping(struct platform_device *pdev)
{
	probed = pdev;
	return 0;
}

struct resource_row {
	const char *what;
	unsigned type;
	int index; /* -1: by name */
	const char *name;
	// Wide enough to hold an address such as 0xe0200000 as a positive number and still have -1 for
	// "none".
	int64_t want; /* start, or -1 for none */
	uint32_t size;
};

class Resources : public PlatformTest,
		  public ::testing::WithParamInterface<resource_row>
{
protected:
	void SetUp() override
	{
		PlatformTest::SetUp();
		struct host_device d = {};
		d.name = "enc";
		d.id = 1;
		d.mem_count = 2;
		d.mem[0] = { 0xe0200000, 0x100, "regs", nullptr, nullptr };
		d.mem[1] = { 0xe0300000, 0x2000, "sram", nullptr, nullptr };
		d.irq_count = 2;
		d.irq[0] = { 41, "frame" };
		d.irq[1] = { 42, "error" };
		ASSERT_EQ(host_device_add(&d), 0);
		drv = make_driver("enc");
		drv.probe = probe_keeping;
		drv.remove = nullptr;
		// Cleared first, so that the check below proves this registration ran the probe and no
		// pointer is left from an earlier test.
		probed = nullptr;
		ASSERT_EQ(platform_driver_register(&drv), 0);
		ASSERT_NE(probed, nullptr);
	}
	void TearDown() override
	{
		platform_driver_unregister(&drv);
		PlatformTest::TearDown();
	}
	// A member because it is registered by address: it has to last from SetUp until TearDown
	// unregisters it.
	struct platform_driver drv;
};

TEST_P(Resources, FoundByIndexOrName)
{
	const resource_row &r = GetParam();
	// Interrupt lookups return the number itself, or -ENXIO when there is none; the lookup of
	// other resources returns a pointer, or null.
	if (r.type == IORESOURCE_IRQ) {
		int irq = r.index >= 0
				  ? platform_get_irq(probed, r.index)
				  : platform_get_irq_byname(probed, r.name);
		EXPECT_EQ(irq, r.want >= 0 ? (int)r.want : -ENXIO);
		return;
	}
	struct resource *res =
		r.index >= 0
			? platform_get_resource(probed, r.type, r.index)
			: platform_get_resource_byname(probed, r.type, r.name);
	if (r.want < 0) {
		EXPECT_EQ(res, nullptr);
		return;
	}
	ASSERT_NE(res, nullptr);
	EXPECT_EQ(res->start, (resource_size_t)r.want);
	EXPECT_EQ(resource_size(res), r.size);
}

INSTANTIATE_TEST_SUITE_P(
	Bus, Resources,
	::testing::Values(resource_row{ "first_mem", IORESOURCE_MEM, 0, nullptr,
					0xe0200000, 0x100 },
			  resource_row{ "second_mem", IORESOURCE_MEM, 1,
					nullptr, 0xe0300000, 0x2000 },
			  resource_row{ "mem_past_last", IORESOURCE_MEM, 2,
					nullptr, -1, 0 },
			  resource_row{ "mem_by_name", IORESOURCE_MEM, -1,
					"sram", 0xe0300000, 0x2000 },
			  resource_row{ "mem_name_is_irqs", IORESOURCE_MEM, -1,
					"frame", -1, 0 },
			  resource_row{ "no_such_name", IORESOURCE_MEM, -1,
					"fifo", -1, 0 },
			  resource_row{ "no_io_ports", IORESOURCE_IO, 0,
					nullptr, -1, 0 },
			  resource_row{ "irq_by_index", IORESOURCE_IRQ, 1,
					nullptr, 42, 0 },
			  resource_row{ "irq_past_last", IORESOURCE_IRQ, 2,
					nullptr, -1, 0 },
			  resource_row{ "irq_by_name", IORESOURCE_IRQ, -1,
					"frame", 41, 0 },
			  resource_row{ "irq_name_is_mems", IORESOURCE_IRQ, -1,
					"regs", -1, 0 }),
	row_name<resource_row>);

/* ---- Declaring devices: what is refused ---- */

struct declare_row {
	const char *what;
	struct host_device dev;
	int result;
	const char *logged; /* "" for nothing */
};

class Declare : public PlatformTest,
		public ::testing::WithParamInterface<declare_row>
{
};

TEST_P(Declare, RefusedWithTheKernelsNumber)
{
	const declare_row &r = GetParam();
	// The device already on the bus, covering 0xe0100000 to 0xe0100fff, that the rows collide
	// with.
	struct host_device first = make_device("vpe", 0, 0xe0100000, 0x1000);
	ASSERT_EQ(host_device_add(&first), 0);
	host_log_clear();
	EXPECT_EQ(host_device_add(&r.dev), r.result);
	std::vector<log_entry> want;
	if (*r.logged)
		want.push_back({ 3, r.logged });
	EXPECT_EQ(log_lines(), want);
	// An accepted device is taken off again, so that the list of memory ranges below is the same
	// for all rows.
	if (r.result == 0) {
		EXPECT_EQ(host_device_remove(r.dev.name, r.dev.id), 0);
	}
	/* A refusal claims nothing. */
	char text[128];
	host_iomem(text, sizeof(text));
	EXPECT_STREQ(text, "e0100000-e0100fff : vpe.0\n");
}

// The overlapping block runs from 0xe0100800 to 0xe01017ff and so shares its first 0x800 bytes
// with the first device's. In past_the_bus, 0xfffff000 plus 0x2000 is 0x100001000, beyond a 32-bit
// address.
INSTANTIATE_TEST_SUITE_P(
	Bus, Declare,
	::testing::Values(
		declare_row{ "other_id", make_device("vpe", 1), 0, "" },
		declare_row{
			"same_name_and_id", make_device("vpe", 0), -EEXIST,
			"kobject_add_internal failed for vpe.0 with -EEXIST, "
			"don't try to register things with the same name in "
			"the same directory." },
		declare_row{ "overlapping_memory",
			     make_device("enc", -1, 0xe0100800, 0x1000), -EBUSY,
			     "enc: failed to claim resource 0" },
		declare_row{ "the_pts_counter",
			     make_device("enc", -1, 0xec100000, 0x100), -EBUSY,
			     "enc: failed to claim resource 0" },
		declare_row{ "past_the_bus",
			     make_device("enc", -1, 0xfffff000, 0x2000),
			     -EINVAL, "" },
		declare_row{ "empty_name", make_device("", -1), -EINVAL, "" },
		declare_row{ "id_below_none", make_device("enc", -2), -EINVAL,
			     "" }),
	row_name<declare_row>);

TEST_F(PlatformTest, UnknownDevicesAndAddressesAreErrors)
{
	EXPECT_EQ(host_device_remove("vpe", -1), -ENODEV);
	EXPECT_EQ(host_device_driver("vpe", nullptr, 0), -ENODEV);
	EXPECT_EQ(host_reg_model_set("vpe", 0, nullptr, nullptr), -ENODEV);
	struct host_device d = make_device("vpe", -1, 0xe0100000, 0x100);
	ASSERT_EQ(host_device_add(&d), 0);
	// The device exists now but has one block, number 0; a missing block gives -ENXIO where a
	// missing device gave -ENODEV.
	EXPECT_EQ(host_reg_model_set("vpe", 1, nullptr, nullptr), -ENXIO);
	uint32_t v = 0;
	// The block is 0x100 long, so its last byte is at 0xe01000ff and this address is the first one
	// past it. The two calls after it fail on their form: an address that is no multiple of the
	// width, and a width of 3.
	EXPECT_EQ(host_reg_peek(0xe0100100, 4, &v), -ENXIO);
	EXPECT_EQ(host_reg_peek(0xe0100002, 4, &v), -EINVAL);
	EXPECT_EQ(host_reg_poke(0xe0100000, 3, 1), -EINVAL);
	// It starts inside the block but would run up to 0xe010017f.
	EXPECT_EQ(ioremap(0xe0100080, 0x100), nullptr) << "past the block";
	EXPECT_EQ(ioremap(0xe0200000, 4), nullptr) << "no block there";
	EXPECT_EQ(host_iomem_mapped(), 0);
}

/* ---- The drivers' messages ---- */

TEST_F(PlatformTest, MessagesNameTheDriverAndTheDevice)
{
	struct host_device d = make_device("vpe", 3);
	ASSERT_EQ(host_device_add(&d), 0);
	probed = nullptr;
	// The driver's name differs from the device's, so the messages show which of the two stands
	// where; the match comes from the id table instead.
	struct platform_driver drv = make_driver("vpe_drv", nullptr);
	static const struct platform_device_id ids[] = { { "vpe", 0 },
							 { "", 0 } };
	drv.id_table = ids;
	drv.probe = [](struct platform_device *p) {
		dev_err(&p->dev, "bad clock %d\n", 5);
		dev_warn(&p->dev, "slow\n");
		_dev_info(&p->dev, "ready\n");
		dev_dbg(&p->dev, "never shown\n");
		// Kept for the message after the unregistering: the device is still on the bus then, only
		// without a driver.
		probed = p;
		return 0;
	};
	drv.remove = nullptr;
	ASSERT_EQ(platform_driver_register(&drv), 0);
	platform_driver_unregister(&drv);
	// With no driver bound, the bus name "platform" takes the place of the driver's name.
	dev_err(&probed->dev, "unbound\n");
	dev_err(nullptr, "nobody\n");
	EXPECT_EQ(log_lines(),
		  (std::vector<log_entry>{ { 3, "vpe_drv vpe.3: bad clock 5" },
					   { 4, "vpe_drv vpe.3: slow" },
					   { 6, "vpe_drv vpe.3: ready" },
					   { 3, "platform vpe.3: unbound" },
					   { 3, "(NULL device *): nobody" } }));
}

/* ---- Register blocks ---- */

const uint32_t regs = 0xe0400000;

// What a register model remembers between accesses; the models get it back through the ctx pointer
// given to host_reg_model_set.
struct model_state {
	std::vector<std::string> seen;
	uint32_t status;
};

// Notes each load and answers it: the status at offset 4, a fixed pattern elsewhere. The pattern's
// four bytes all differ, so a narrow load shows which of them it took.
uint32_t model_read(const struct host_reg_access *a)
{
	auto *m = (model_state *)a->ctx;
	char line[96];
	snprintf(line, sizeof(line), "read %s[%u]+0x%x/%u irq %u of %u",
		 a->device, a->resource, (unsigned)a->offset, a->width,
		 a->irq_count ? a->irq[0] : 0, a->irq_count);
	m->seen.push_back(line);
	return a->offset == 4 ? m->status : 0xdeadbeef;
}

// Notes each store without keeping its value; the one effect on later loads is the status, set by
// bit 0 at offset 0.
void model_write(const struct host_reg_access *a, uint32_t value)
{
	auto *m = (model_state *)a->ctx;
	char line[96];
	snprintf(line, sizeof(line), "write %s+0x%x/%u 0x%x", a->device,
		 (unsigned)a->offset, a->width, (unsigned)value);
	m->seen.push_back(line);
	/* A start bit sets the status, as a block that finished at once. */
	if (a->offset == 0 && (value & 1))
		m->status = 0x80;
}

class Registers : public PlatformTest
{
protected:
	void SetUp() override
	{
		PlatformTest::SetUp();
		struct host_device d = make_device("blk", 0, regs, 0x100);
		d.irq_count = 1;
		d.irq[0] = { 33, nullptr };
		ASSERT_EQ(host_device_add(&d), 0);
		base = ioremap(regs, 0x100);
		ASSERT_NE(base, nullptr);
		// Emptied last, so that the counts and positions in the log start with the test's own
		// accesses.
		media_fake_io_clear();
	}
	void TearDown() override
	{
		iounmap(base);
		PlatformTest::TearDown();
	}
	void __iomem *base = nullptr;
	// The cast to bytes makes off a byte offset, as in a register map, whatever the width of the
	// access.
	uint8_t __iomem *at(unsigned off)
	{
		return (uint8_t __iomem *)base + off;
	}
};

TEST_F(Registers, ModelSeesEveryAccessAndTheLogKeepsTheirOrder)
{
	model_state m = { {}, 0 };
	const struct host_reg_model model = { model_read, model_write };
	ASSERT_EQ(host_reg_model_set("blk.0", 0, &model, &m), 0);
	EXPECT_EQ(readl(at(4)), 0u);
	// 0x11 has bit 0 set, so the model raises the status, and the same load that gave 0 before now
	// gives 0x80.
	writel(0x11, at(0));
	EXPECT_EQ(readl(at(4)), 0x80u);
	EXPECT_EQ(readb(at(8)), 0xefu) << "a byte load takes the low byte";
	writew(0xabcd, at(0x10));
	EXPECT_EQ(m.seen,
		  (std::vector<std::string>{ "read blk.0[0]+0x4/4 irq 33 of 1",
					     "write blk.0+0x0/4 0x11",
					     "read blk.0[0]+0x4/4 irq 33 of 1",
					     "read blk.0[0]+0x8/1 irq 33 of 1",
					     "write blk.0+0x10/2 0xabcd" }));
	// The log names bus addresses, not mapped pointers, and holds the value as the driver saw it:
	// 0xef for the byte load, though the model returned all 32 bits.
	EXPECT_EQ(media_fake_io_log(),
		  (media_fake_io_log_t{
			  { MEDIA_FAKE_IO_READ, 4, regs + 4, 0 },
			  { MEDIA_FAKE_IO_WRITE, 4, regs + 0, 0x11 },
			  { MEDIA_FAKE_IO_READ, 4, regs + 4, 0x80 },
			  { MEDIA_FAKE_IO_READ, 1, regs + 8, 0xef },
			  { MEDIA_FAKE_IO_WRITE, 2, regs + 0x10, 0xabcd } }));
	/* The model's writes went to it, not to the plain memory. */
	uint32_t v = 1;
	// v starts at 1, so the 0 expected next has to come from the peek.
	EXPECT_EQ(host_reg_peek(regs, 4, &v), 0);
	EXPECT_EQ(v, 0u);

	/* Without a model again: plain memory. */
	ASSERT_EQ(host_reg_model_set("blk.0", 0, nullptr, nullptr), 0);
	writel(0x12345678, at(0x20));
	EXPECT_EQ(readl(at(0x20)), 0x12345678u);
	// Still the five accesses from before: the model was not asked about the last two.
	EXPECT_EQ(m.seen.size(), 5u);
}

struct width_row {
	const char *what;
	unsigned width;
	unsigned offset;
	uint32_t stored;
	uint32_t read_back; /* what a 32-bit peek of the word then reads */
};

class PlainMemory : public Registers,
		    public ::testing::WithParamInterface<width_row>
{
};

TEST_P(PlainMemory, LoadsReadWhatStoresLeft)
{
	const width_row &r = GetParam();
	// Each width goes through its own pair of accessors, and the casts cut the value to that
	// width, as 0x1ff becomes 0xff in a byte.
	switch (r.width) {
	case 1:
		writeb((u8)r.stored, at(r.offset));
		EXPECT_EQ(readb(at(r.offset)), (u8)r.stored);
		break;
	case 2:
		iowrite16((u16)r.stored, at(r.offset));
		EXPECT_EQ(ioread16(at(r.offset)), (u16)r.stored);
		break;
	default:
		iowrite32(r.stored, at(r.offset));
		EXPECT_EQ(ioread32(at(r.offset)), r.stored);
		break;
	}
	uint32_t word = 0;
	// Masking the low two bits gives the word that holds the access: offset 0x13 is looked up in
	// the word at 0x10.
	ASSERT_EQ(host_reg_peek(regs + (r.offset & ~3u), 4, &word), 0);
	EXPECT_EQ(word, r.read_back);
	/* The test's side reaches what the driver reads. */
	ASSERT_EQ(host_reg_poke(regs + 0x40, 4, 0xcafef00d), 0);
	EXPECT_EQ(readl(at(0x40)), 0xcafef00du);
	// The word is little-endian, so its upper half, 0xcafe, lies two bytes further on.
	EXPECT_EQ(readw(at(0x42)), 0xcafeu);
	// Four accesses: the store and the load of the switch and the two loads above. The peek and
	// the poke are the test's own and are not logged.
	EXPECT_EQ(media_fake_io_count(), 4u);
	EXPECT_EQ(media_fake_io_at(0)->width, r.width);
	EXPECT_EQ(media_fake_io_at(0)->kind, (uint32_t)MEDIA_FAKE_IO_WRITE);
}

// A byte at offset 0x11 is the second of its word, so 0xa5 reads back as 0x0000a500; one at 0x13
// is the top byte, giving 0xff000000.
INSTANTIATE_TEST_SUITE_P(
	Io, PlainMemory,
	::testing::Values(width_row{ "byte", 1, 0x11, 0xa5, 0x0000a500 },
			  width_row{ "halfword", 2, 0x12, 0xbeef, 0xbeef0000 },
			  width_row{ "word", 4, 0x14, 0x89abcdef, 0x89abcdef },
			  width_row{ "byte_truncated", 1, 0x13, 0x1ff,
				     0xff000000 }),
	row_name<width_row>);

TEST_F(Registers, CopiesToAndFromIoGoByteByByte)
{
	const char text[] = "frame";
	memcpy_toio(at(0x80), text, sizeof(text));
	char back[sizeof(text)] = {};
	memcpy_fromio(back, at(0x80), sizeof(back));
	EXPECT_STREQ(back, "frame");
	// Clears the "f" and the "r" and leaves "am", which a little-endian word holds in its upper
	// half as 0x6d61.
	memset_io(at(0x80), 0, 2);
	uint32_t v = 0;
	ASSERT_EQ(host_reg_peek(regs + 0x80, 4, &v), 0);
	EXPECT_EQ(v, 0x6d610000u); /* "\0\0am" */
	// Six bytes out and six back, terminator included, and two cleared: 14 accesses of one byte
	// each.
	EXPECT_EQ(media_fake_io_count(), 2 * sizeof(text) + 2);
}

TEST_F(Registers, MappingsAreCountedAndOutliveTheirDevice)
{
	void __iomem *second = ioremap(regs + 0x10, 4);
	ASSERT_NE(second, nullptr);
	EXPECT_NE(second, at(0x10)) << "each mapping its own";
	// The fixture's mapping and this one.
	EXPECT_EQ(host_iomem_mapped(), 2);
	writel(7, second);
	EXPECT_EQ(readl(at(0x10)), 7u) << "both reach the one block";
	iounmap(second);
	EXPECT_EQ(host_iomem_mapped(), 1);
	/* A driver that kept a mapping past its device reads the block it
	 * had, not another device's. */
	ASSERT_EQ(host_device_remove("blk", 0), 0);
	EXPECT_EQ(readl(at(0x10)), 7u);
	// The old mapping still works, but no new one can be made, as no device declares the address
	// any more.
	EXPECT_EQ(ioremap(regs, 4), nullptr);
}

TEST_F(Registers, UnmappedAccessIsReportedAndReadsAllOnes)
{
	// Mapped and unmapped at once, to get an address that was valid and is no longer.
	void __iomem *gone = ioremap(regs, 4);
	ASSERT_NE(gone, nullptr);
	iounmap(gone);
	host_log_clear();
	// The result is all ones in the width of the access, and the test goes on instead of crashing.
	EXPECT_EQ(readl(gone), 0xffffffffu);
	EXPECT_EQ(readw(gone), 0xffffu);
	writel(1, gone);
	EXPECT_EQ(media_fake_io_count(), 0u) << "no device saw them";
	std::vector<log_entry> lines = log_lines();
	ASSERT_GE(lines.size(), 2u);
	EXPECT_EQ(lines[0].level, 1);
	char want[80];
	snprintf(want, sizeof(want),
		 "Unable to handle kernel paging request at virtual address "
		 "%08lx",
		 (unsigned long)gone);
	EXPECT_EQ(lines[0].text, want);
	EXPECT_EQ(lines[1].text, "Backtrace:");
}

TEST_F(Registers, UnmappingTwiceIsReportedAndLeavesTheRestMapped)
{
	void __iomem *second = ioremap(regs + 0x20, 4);
	ASSERT_NE(second, nullptr);
	iounmap(second);
	host_log_clear();
	iounmap(second);
	std::vector<log_entry> lines = log_lines();
	ASSERT_GE(lines.size(), 2u);
	char want[80];
	// The message holds the pointer, which differs between runs, so the expected text is built
	// here.
	snprintf(want, sizeof(want),
		 "Trying to vfree() nonexistent vm area (%p)", (void *)second);
	EXPECT_EQ(lines[0], (log_entry{ 3, want }));
	EXPECT_EQ(lines[1].text, "Backtrace:");
	EXPECT_EQ(host_iomem_mapped(), 1) << "the fixture's mapping stays";
	// The second mapping covered this same register; the fixture's own mapping still reaches it.
	writel(5, at(0x20));
	EXPECT_EQ(readl(at(0x20)), 5u);
}

/* ---- DMA memory ---- */

TEST_F(PlatformTest, CoherentMemoryIsTheSameBytesAtItsBusAddress)
{
	struct device dev = {};
	dma_addr_t a = 0, b = 0;
	auto *p = (uint8_t *)dma_alloc_coherent(&dev, 100, &a, GFP_KERNEL);
	auto *q = (uint8_t *)dma_alloc_coherent(&dev, 5000, &b, GFP_KERNEL);
	ASSERT_NE(p, nullptr);
	ASSERT_NE(q, nullptr);
	EXPECT_FALSE(dma_mapping_error(&dev, a));
	EXPECT_EQ(a % 4096, 0u);
	EXPECT_EQ(b % 4096, 0u);
	// Either block may lie below the other, so both orders are accepted.
	EXPECT_TRUE(b >= a + 100 || a >= b + 5000) << "no overlap";
	EXPECT_EQ(p[99], 0) << "zeroed";
	const char frame[] = "pixels";
	// The size includes the terminator, which lets the driver's side be compared as a string. Here
	// the bus side writes and the driver's pointer reads; the store to q below goes the other way.
	ASSERT_EQ(host_dma_write(a + 10, frame, sizeof(frame)), 0);
	EXPECT_STREQ((const char *)p + 10, "pixels");
	q[4999] = 0x5a;
	uint8_t last = 0;
	ASSERT_EQ(host_dma_read(b + 4999, &last, 1), 0);
	EXPECT_EQ(last, 0x5a);
	// It starts on the last byte and asks for two, so it would cross the end at 5000.
	EXPECT_EQ(host_dma_read(b + 4999, &last, 2), -EFAULT) << "past its end";
	// The limit is the size asked for, 100, even though the next block cannot start before the
	// following page.
	EXPECT_EQ(host_dma_read(a + 100, &last, 1), -EFAULT);
	dma_free_coherent(&dev, 100, p, a);
	EXPECT_EQ(host_dma_read(a, &last, 1), -EFAULT) << "freed";
	dma_free_coherent(&dev, 5000, q, b);
}

TEST_F(PlatformTest, SingleMappingReachesTheDriversBuffer)
{
	struct device dev = {};
	char buf[64] = "to the device";
	// The handle leads to buf itself and not to a copy, so the write from the bus side below shows
	// up in buf.
	dma_addr_t h = dma_map_single(&dev, buf, sizeof(buf), DMA_TO_DEVICE);
	ASSERT_FALSE(dma_mapping_error(&dev, h));
	char seen[64] = {};
	ASSERT_EQ(host_dma_read(h, seen, sizeof(seen)), 0);
	EXPECT_STREQ(seen, "to the device");
	ASSERT_EQ(host_dma_write(h, "back", 5), 0);
	EXPECT_STREQ(buf, "back");
	dma_unmap_single(&dev, h, sizeof(buf), DMA_TO_DEVICE);
	EXPECT_EQ(host_dma_read(h, seen, 1), -EFAULT);
	// A null buffer gives a handle that has to be tested with dma_mapping_error, as the call has
	// no other way to report failure.
	EXPECT_TRUE(dma_mapping_error(
		&dev, dma_map_single(&dev, nullptr, 4, DMA_TO_DEVICE)));
}

TEST_F(PlatformTest, FreeingWhatWasNotGivenIsReportedAndChangesNothing)
{
	struct device dev = {};
	dma_addr_t a = 0;
	void *p = dma_alloc_coherent(&dev, 64, &a, GFP_KERNEL);
	ASSERT_NE(p, nullptr);
	dma_free_coherent(&dev, 32, p, a);		/* the wrong size */
	dma_unmap_single(&dev, a, 64, DMA_FROM_DEVICE); /* not a single one */
	ASSERT_GE(host_log_line_count(), 1u);
	// Only the start of the message is looked for, since the address after it is not fixed.
	EXPECT_NE(
		std::string(host_log_line(0, nullptr))
			.find("DMA-API: device driver tries to free DMA memory "
			      "it has not allocated [device address="),
		std::string::npos);
	uint8_t byte = 1;
	EXPECT_EQ(host_dma_read(a, &byte, 1), 0) << "still there";
	// Freed at last with the size, pointer and handle that belong together.
	dma_free_coherent(&dev, 64, p, a);
}

TEST_F(PlatformTest, CoherentAllocationCanBeMadeToFail)
{
	ASSERT_EQ(host_fail("dma_alloc_coherent", -ENOMEM), 0);
	struct device dev = {};
	dma_addr_t a = 0;
	EXPECT_EQ(dma_alloc_coherent(&dev, 64, &a, GFP_KERNEL), nullptr);
	// The handle is marked as an error too, so a caller who checks it instead of the pointer also
	// notices the failure.
	EXPECT_TRUE(dma_mapping_error(&dev, a));
}

} /* namespace */
