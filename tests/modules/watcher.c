/* Tells of every module's coming, life and going, by the name the list
 * gives it. */
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/notifier.h>

/* Logs a line for each module state change that the notifier chain reports, taking the word from a
   table indexed by state, or "?" beyond it. Exit must unregister the block, or the chain would
   keep calling into unloaded code. */
static int watcher_notify(struct notifier_block *nb, unsigned long action,
			  void *data)
{
	static const char *const events[] = {
		[MODULE_STATE_LIVE] = "live",
		[MODULE_STATE_COMING] = "coming",
		[MODULE_STATE_GOING] = "going",
	};
	const struct module *mod = data;
	(void)nb;
	printk(KERN_INFO "watcher: %s %s\n", action < 3 ? events[action] : "?",
	       mod->name);
	/* Takes no part in the outcome, and lets later notifiers run. */
	return NOTIFY_DONE;
}

static struct notifier_block watcher_nb = {
	.notifier_call = watcher_notify,
};

static int __init watcher_init(void)
{
	return register_module_notifier(&watcher_nb);
}

static void __exit watcher_exit(void)
{
	unregister_module_notifier(&watcher_nb);
}

module_init(watcher_init);
module_exit(watcher_exit);
MODULE_LICENSE("GPL");
