/* Uses each kernel service a driver's module has, from C: its init checks
 * what each gives and logs "services: all passed", or the first that did
 * not give what it should; its status file /proc/driver/services and its
 * device /dev/services, which keeps what is written to it, work through
 * the sequence file and the user copies. */
#include <linux/bitops.h>
#include <linux/cache.h>
#include <linux/clk.h>
#include <linux/compiler.h>
#include <linux/delay.h>
#include <linux/err.h>
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/init.h>
#include <linux/io.h>
#include <linux/kernel.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/mutex.h>
#include <linux/notifier.h>
#include <linux/printk.h>
#include <linux/proc_fs.h>
#include <linux/semaphore.h>
#include <linux/seq_file.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/stat.h>
#include <linux/string.h>
#include <linux/time.h>
#include <linux/types.h>
#include <linux/uaccess.h>
#include <media_process.h>

/* Exercises the kernel services in services_check, and init goes on to the device and the proc
   entry only if that returns 0. The order matters: the check also initialises services_mutex,
   which services_read takes, and registers the notifier that exit removes. Writes to the device
   replace services_kept under services_lock, and reads copy it out under the same lock. The proc
   file is separate and produces its records from rounds alone. */
static int rounds = 2;
module_param(rounds, int, S_IRUGO);
MODULE_PARM_DESC(rounds, "records in the status file");

static DEFINE_SPINLOCK(services_lock);
static spinlock_t services_dyn_lock;
static struct mutex services_mutex;
static DEFINE_SEMAPHORE(services_sem);
static char services_kept[64] ____cacheline_aligned;
static size_t services_kept_len;
static int services_notified;

/* On failure the macro returns -EINVAL from the function that uses it, so it fits only functions
   returning an int error. The log shows the condition's source text, so rewording a condition
   changes the line; a test expects "numbers != NULL". */
#define CHECK(cond)                                                       \
	do {                                                              \
		if (!(cond)) {                                            \
			printk(KERN_ERR "services: failed: %s\n", #cond); \
			return -EINVAL;                                   \
		}                                                         \
	} while (0)

/* The iterator is the position plus one, since a NULL would end the sequence at position 0. With
   rounds at 2, positions 0 and 1 give 1 and 2, and position 2 gives NULL. */
static void *services_seq_start(struct seq_file *m, loff_t *pos)
{
	(void)m;
	return *pos < rounds ? (void *)(uintptr_t)(*pos + 1) : NULL;
}

static void *services_seq_next(struct seq_file *m, void *v, loff_t *pos)
{
	(void)m;
	(void)v;
	/* The position moves on even when no record follows, so a later start sees that the end was
	   passed. */
	++*pos;
	return *pos < rounds ? (void *)(uintptr_t)(*pos + 1) : NULL;
}

static void services_seq_stop(struct seq_file *m, void *v)
{
	(void)m;
	(void)v;
}

static int services_seq_show(struct seq_file *m, void *v)
{
	/* The iterator is already one-based, so it prints as the record number. */
	seq_printf(m, "record %d of %d\n", (int)(uintptr_t)v, rounds);
	return 0;
}

static const struct seq_operations services_seq_ops = {
	.start = services_seq_start,
	.stop = services_seq_stop,
	.next = services_seq_next,
	.show = services_seq_show,
};

static int services_proc_open(struct inode *inode, struct file *file)
{
	(void)inode;
	return seq_open(file, &services_seq_ops);
}

static const struct file_operations services_proc_fops = {
	.owner = THIS_MODULE,
	.read = seq_read,
	.open = services_proc_open,
	.release = seq_release,
};

static ssize_t services_write(struct file *file, const char __user *buf,
			      size_t size, loff_t *pos)
{
	unsigned long flags;
	char copy[sizeof(services_kept)];

	(void)file;
	(void)pos;
	/* A write must fit the 64 bytes whole; a longer one is refused and the kept text stays as it
	   was. */
	if (size > sizeof(copy))
		return -EINVAL;
	/* A user copy may sleep, so it goes to the stack first and the spinlock covers just the
	   memcpy. */
	if (copy_from_user(copy, buf, size))
		return -EFAULT;
	spin_lock_irqsave(&services_lock, flags);
	memcpy(services_kept, copy, size);
	services_kept_len = size;
	spin_unlock_irqrestore(&services_lock, flags);
	return (ssize_t)size;
}

static ssize_t services_read(struct file *file, char __user *buf, size_t size,
			     loff_t *pos)
{
	char copy[sizeof(services_kept)];
	size_t len;

	(void)file;
	/* The mutex is taken outside the spinlock because taking a mutex may sleep, which is not
	   allowed with a spinlock held. */
	mutex_lock(&services_mutex);
	spin_lock(&services_lock);
	len = services_kept_len;
	memcpy(copy, services_kept, len);
	spin_unlock(&services_lock);
	mutex_unlock(&services_mutex);
	if (*pos >= (loff_t)len)
		return 0;
	if (size > len - (size_t)*pos)
		size = len - (size_t)*pos;
	/* The user gets the stack copy after both locks are released, so a sleeping copy holds up no
	   writer. */
	if (copy_to_user(buf, copy + *pos, size))
		return -EFAULT;
	*pos += (loff_t)size;
	return (ssize_t)size;
}

static const struct file_operations services_fops = {
	.owner = THIS_MODULE,
	.read = services_read,
	.write = services_write,
};

static struct miscdevice services_dev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "services",
	.fops = &services_fops,
};

static int services_notify(struct notifier_block *nb, unsigned long action,
			   void *data)
{
	(void)nb;
	(void)data;
	/* The notifier is registered during this module's own init, after its own COMING event, so the
	   count covers later modules only. */
	if (action == MODULE_STATE_COMING)
		services_notified++;
	return NOTIFY_DONE;
}

static struct notifier_block services_nb = {
	.notifier_call = services_notify,
};

static int services_check(void)
{
	static const int table[] = { 1, 2, 3 };
	struct timeval tv;
	struct clk *clk;
	void __iomem *reg;
	char text[32];
	char *p;
	int *numbers;
	unsigned long flags;

	/* memory */
	numbers = kmalloc(4 * sizeof(int), GFP_KERNEL);
	CHECK(numbers != NULL);
	numbers[3] = 5;
	/* Growing from 4 to 64 ints must carry the old contents over, so the 5 in the last old slot
	   has to survive. */
	numbers = krealloc(numbers, 64 * sizeof(int), GFP_KERNEL);
	CHECK(numbers != NULL && numbers[3] == 5);
	kfree(numbers);
	p = kzalloc(16, GFP_ATOMIC);
	CHECK(p != NULL && p[0] == 0 && p[15] == 0);
	kfree(p);
	p = kcalloc(4, 4, GFP_KERNEL);
	CHECK(p != NULL && p[15] == 0);
	kfree(p);
	/* The product of count and size does not fit size_t, and kcalloc must fail instead of
	   allocating the wrapped size. */
	CHECK(kcalloc((size_t)-1, 2, GFP_KERNEL) == NULL);
	/* A zero-sized request gives a special pointer that is not NULL; kfree accepts it as it
	   accepts NULL. */
	CHECK(kmalloc(0, GFP_KERNEL) == ZERO_SIZE_PTR);
	kfree(ZERO_SIZE_PTR);
	kfree(NULL);

	/* locks */
	spin_lock_init(&services_dyn_lock);
	spin_lock(&services_dyn_lock);
	CHECK(spin_is_locked(&services_dyn_lock));
	/* The lock is held here, so trylock has to give up at once; after the unlock it must succeed. */
	CHECK(!spin_trylock(&services_dyn_lock));
	spin_unlock(&services_dyn_lock);
	CHECK(spin_trylock(&services_dyn_lock));
	spin_unlock(&services_dyn_lock);
	spin_lock_irqsave(&services_lock, flags);
	spin_unlock_irqrestore(&services_lock, flags);
	mutex_init(&services_mutex);
	mutex_lock(&services_mutex);
	mutex_unlock(&services_mutex);
	down(&services_sem);
	up(&services_sem);

	/* time and delays */
	do_gettimeofday(&tv);
	CHECK(tv.tv_sec > 0);
	msleep(1);
	udelay(10);
	mdelay(1);
	ndelay(100);

	/* clock and device memory: the PTS counter */
	clk = clk_get(NULL, "pts_clk");
	CHECK(!IS_ERR(clk));
	CHECK(clk_enable(clk) == 0);
	CHECK(clk_get_rate(clk) == 90000);
	clk_disable(clk);
	/* A failed clk_get returns an error code inside the pointer, so the test is IS_ERR and not a
	   comparison with NULL. */
	CHECK(IS_ERR(clk_get(NULL, "no_such_clk")));
	CHECK(PTR_ERR(ERR_PTR(-ENOENT)) == -ENOENT);
	reg = ioremap(0xec100040ul, 4);
	CHECK(reg != NULL);
	CHECK(readl(reg) == get_pts());
	iounmap(reg);

	/* strings, bits, helpers */
	CHECK(snprintf(text, sizeof(text), "%s-%d", "pts", 7) == 5);
	CHECK(strcmp(text, "pts-7") == 0 && strlen(text) == 5);
	memset(text, 'x', 3);
	/* Only the first three characters change, so pts-7 becomes xxx-7. */
	CHECK(strncmp(text, "xxx-7", 5) == 0);
	CHECK(ARRAY_SIZE(table) == 3 && READ_ONCE(table[2]) == 3);
	/* 0x50 is binary 1010000, whose lowest set bit is bit 4. */
	CHECK(__ffs(0x50) == 4);

	/* modules */
	CHECK(try_module_get(THIS_MODULE));
	module_put(THIS_MODULE);
	CHECK(__module_address((unsigned long)&services_check) == THIS_MODULE);
	CHECK(__module_address((unsigned long)&rounds) == THIS_MODULE);
	CHECK(register_module_notifier(&services_nb) == 0);

	/* media_process's exports */
	CHECK(get_pts_rate() == 90000);
	return 0;
}

static int __init services_init(void)
{
	struct proc_dir_entry *entry;
	int ret = services_check();

	if (ret)
		return ret;
	ret = misc_register(&services_dev);
	if (ret)
		return ret;
	entry = create_proc_entry("driver/services", 0444, NULL);
	if (!entry) {
		misc_deregister(&services_dev);
		return -ENOMEM;
	}
	entry->proc_fops = &services_proc_fops;
	printk(KERN_INFO "services: all passed\n");
	return 0;
}

static void __exit services_exit(void)
{
	/* The notifier block lies in this module's data, so it must leave the chain before the module
	   is unmapped. */
	unregister_module_notifier(&services_nb);
	remove_proc_entry("driver/services", NULL);
	misc_deregister(&services_dev);
	printk(KERN_INFO "services: %d modules came meanwhile\n",
	       services_notified);
}

module_init(services_init);
module_exit(services_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("uses each kernel service");
