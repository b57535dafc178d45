/* A platform driver written as a chip's drivers are: its probe claims and
 * maps its registers and finds its interrupt line, all managed, gives the
 * block a ring of DMA memory, switches it on and reads its version; its
 * remove switches it off and frees the ring.  With
 * forget=1 its exit leaves the driver registered. */
#include <linux/device.h>
#include <linux/dma-mapping.h>
#include <linux/err.h>
#include <linux/io.h>
#include <linux/module.h>
#include <linux/platform_device.h>
#include <linux/slab.h>
#include <linux/string.h>

#define BLK_CTRL 0x00
#define BLK_VERSION 0x04
#define BLK_RING 0x08
#define BLK_RING_SIZE 256

static bool forget;
module_param(forget, bool, 0444);

struct blk {
	u8 __iomem *regs;
	int irq;
	char *ring;
	dma_addr_t ring_bus;
};

static int __devinit blk_probe(struct platform_device *pdev)
{
	struct resource *res = platform_get_resource(pdev, IORESOURCE_MEM, 0);
	struct blk *b = devm_kzalloc(&pdev->dev, sizeof(*b), GFP_KERNEL);

	if (!b)
		return -ENOMEM;
	b->regs = devm_ioremap_resource(&pdev->dev, res);
	if (IS_ERR(b->regs))
		return PTR_ERR(b->regs);
	b->irq = platform_get_irq(pdev, 0);
	if (b->irq < 0) {
		dev_err(&pdev->dev, "no interrupt line\n");
		return b->irq;
	}
	b->ring = dma_alloc_coherent(&pdev->dev, BLK_RING_SIZE, &b->ring_bus,
				     GFP_KERNEL);
	if (!b->ring)
		return -ENOMEM;
	strcpy(b->ring, "blk ring");
	writel(b->ring_bus, b->regs + BLK_RING);
	writel(1, b->regs + BLK_CTRL);
	dev_info(&pdev->dev, "version %08x, irq %d\n",
		 readl(b->regs + BLK_VERSION), b->irq);
	platform_set_drvdata(pdev, b);
	return 0;
}

static int __devexit blk_remove(struct platform_device *pdev)
{
	struct blk *b = platform_get_drvdata(pdev);

	writel(0, b->regs + BLK_CTRL);
	dma_free_coherent(&pdev->dev, BLK_RING_SIZE, b->ring, b->ring_bus);
	dev_info(&pdev->dev, "off\n");
	return 0;
}

static struct platform_driver blk_driver = {
	.probe = blk_probe,
	.remove = __devexit_p(blk_remove),
	.driver = {
		.name = "blk",
		.owner = THIS_MODULE,
	},
};

static int __init blk_init(void)
{
	return platform_driver_register(&blk_driver);
}

static void __exit blk_exit(void)
{
	if (!forget)
		platform_driver_unregister(&blk_driver);
}

module_init(blk_init);
module_exit(blk_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("a block's platform driver");
