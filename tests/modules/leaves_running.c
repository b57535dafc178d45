/* Arms a timer and a delayed work item, requests an interrupt line and
 * starts a kthread, and its exit forgets them all: the machine must take
 * each away, with the kernel's report, before the code goes. */
#include <linux/errno.h>
#include <linux/interrupt.h>
#include <linux/kthread.h>
#include <linux/module.h>
#include <linux/printk.h>
#include <linux/sched.h>
#include <linux/timer.h>
#include <linux/workqueue.h>

static struct timer_list leaves_timer;
static struct delayed_work leaves_work;
static struct task_struct *leaves_thread;
static int leaves_dev;

static void leaves_timer_fn(unsigned long data)
{
	(void)data;
	printk(KERN_INFO "leaves_running: timer ran\n");
}

static void leaves_work_fn(struct work_struct *work)
{
	(void)work;
	printk(KERN_INFO "leaves_running: work ran\n");
}

static irqreturn_t leaves_irq(int irq, void *dev)
{
	(void)irq;
	(void)dev;
	printk(KERN_INFO "leaves_running: irq ran\n");
	return IRQ_HANDLED;
}

static int leaves_loop(void *data)
{
	(void)data;
	while (!kthread_should_stop())
		schedule_timeout_interruptible(HZ);
	return 0;
}

static int __init leaves_init(void)
{
	setup_timer(&leaves_timer, leaves_timer_fn, 0);
	mod_timer(&leaves_timer, jiffies + HZ);
	INIT_DELAYED_WORK(&leaves_work, leaves_work_fn);
	schedule_delayed_work(&leaves_work, 2 * HZ);
	if (request_irq(21, leaves_irq, 0, "leaves", &leaves_dev))
		return -EBUSY;
	leaves_thread = kthread_run(leaves_loop, NULL, "leaves");
	return IS_ERR(leaves_thread) ? (int)PTR_ERR(leaves_thread) : 0;
}

static void __exit leaves_exit(void)
{
	printk(KERN_INFO "leaves_running: exit forgets them\n");
}

module_init(leaves_init);
module_exit(leaves_exit);
MODULE_LICENSE("GPL");
