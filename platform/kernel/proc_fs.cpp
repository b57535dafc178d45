/* Proc entries: regular files under the proc root, by path. */
#include <cstring>

#include "linux/errno.h"
#include "linux/printk.h"
#include "linux/proc_fs.h"
#include "platform/kernel/proc_lists.h"
#include "platform/machine.h"

namespace kx
{

/* Proc inode numbers are given from here up, the lowest free first. */
static const unsigned int proc_dynamic_first = 0xF0000000u;

static std::vector<std::shared_ptr<proc_node>>::iterator
find_entry_locked(struct files_state &fs, const char *name) REQUIRES(fs.lock)
{
	for (auto it = fs.proc.begin(); it != fs.proc.end(); ++it)
		if ((*it)->path == name)
			return it;
	return fs.proc.end();
}

static unsigned int proc_alloc_inum_locked(struct files_state &fs)
	REQUIRES(fs.lock)
{
	for (unsigned int ino = proc_dynamic_first;; ino++) {
		bool taken = false;
		for (const std::shared_ptr<proc_node> &e : fs.proc)
			taken = taken || e->pde.low_ino == ino;
		if (!taken)
			return ino;
	}
}

/* The warning of an entry made twice, with the path as the kernel puts
 * it: the directory, the proc root's named "/proc", and the name. */
static void warn_registered(const char *name)
{
	const char *slash = strrchr(name, '/');
	if (slash)
		printk("<4>proc_dir_entry '%.*s/%s' already registered\n",
		       (int)(slash - name), name, slash + 1);
	else
		printk("<4>proc_dir_entry '/proc/%s' already registered\n",
		       name);
}

static struct proc_dir_entry *add_entry(const char *name, mode_t mode,
					struct proc_dir_entry *parent,
					const struct file_operations *fops,
					void *data)
{
	/* Only paths from the proc root are known to this machine, and
	 * only regular files. */
	if (!name || !*name || parent)
		return nullptr;
	if ((mode & S_IFMT) == 0)
		mode |= S_IFREG;
	if (!S_ISREG(mode))
		return nullptr;
	if ((mode & S_IALLUGO) == 0)
		mode |= S_IRUGO;

	auto node = std::make_shared<proc_node>();
	node->path = name;
	node->made = node_time_now();
	struct proc_dir_entry &pde = node->pde;
	pde.name = node->path.c_str();
	pde.mode = mode;
	pde.nlink = 1;
	pde.proc_fops = fops;
	pde.data = data;

	struct files_state &fs = machine().files;
	bool added = false;
	{
		host_lock hold(fs.lock);
		if (find_entry_locked(fs, name) == fs.proc.end()) {
			pde.low_ino = proc_alloc_inum_locked(fs);
			pde.uid = fs.node_uid;
			pde.gid = fs.node_gid;
			fs.proc.push_back(node);
			added = true;
		}
	}
	if (!added) {
		warn_registered(name);
		return nullptr;
	}
	node_changed("/proc/" + node->path, true);
	return &node->pde;
}

std::vector<std::string> add_kernel_proc_entries_locked(struct files_state &fs,
							struct timespec made)
	REQUIRES(fs.lock)
{
	std::vector<std::string> added;
	unsigned count;
	const kernel_proc_file *files = kernel_proc_files(&count);
	for (unsigned i = 0; i < count; i++) {
		if (find_entry_locked(fs, files[i].name) != fs.proc.end())
			continue;
		auto node = std::make_shared<proc_node>();
		node->path = files[i].name;
		node->made = made;
		node->kernel = true;
		struct proc_dir_entry &pde = node->pde;
		pde.name = node->path.c_str();
		pde.mode = S_IFREG | S_IRUGO;
		pde.nlink = 1;
		pde.proc_fops = files[i].fops;
		pde.low_ino = proc_alloc_inum_locked(fs);
		fs.proc.push_back(node);
		added.push_back("/proc/" + node->path);
	}
	return added;
}

} /* namespace kx */

struct proc_dir_entry *create_proc_entry(const char *name, mode_t mode,
					 struct proc_dir_entry *parent)
{
	long fault;
	if (kx::fault_injected("create_proc_entry", &fault))
		return nullptr;
	return kx::add_entry(name, mode, parent, nullptr, nullptr);
}

struct proc_dir_entry *proc_create_data(const char *name, mode_t mode,
					struct proc_dir_entry *parent,
					const struct file_operations *proc_fops,
					void *data)
{
	return kx::add_entry(name, mode, parent, proc_fops, data);
}

void remove_proc_entry(const char *name, struct proc_dir_entry *parent)
{
	if (!name || parent)
		return;
	struct kx::files_state &fs = kx::machine().files;
	std::shared_ptr<kx::proc_node> gone;
	{
		kx::host_lock hold(fs.lock);
		auto it = kx::find_entry_locked(fs, name);
		if (it == fs.proc.end())
			return;
		gone = *it;
		fs.proc.erase(it);
	}
	/* Files still open on it keep it, and answer -EIO from now on. */
	gone->removed.store(true, std::memory_order_release);
	kx::node_changed("/proc/" + gone->path, false);
}
