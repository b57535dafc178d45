/*
 * The kernel's list of modules, and the loader of drivers' modules.
 *
 * A driver's module is a NAME.ko, a shared object built against the kit's
 * kernel headers, loaded into this process.  Its file is read before any
 * of its code runs (module_file.cpp): each symbol it needs must be a
 * kernel service (kernel_services.def) or an export of a module in the
 * list; anything else refuses the load, as the kernel's does.  Then
 * dlopen maps it, local to itself: only a module that exports joins the
 * global scope, where later modules find its exports (its other names are
 * local, by the module flags' version script, and its own references bind
 * inside it, by -Bsymbolic).  Each import from a module is checked to
 * bind, in that scope, to the export the check named, so that no global
 * of another object can take its place.  The parameters are set, and its
 * init runs.  A removal runs its exit, tells the module notifiers
 * (media_process then drops whatever the module left registered), and
 * unmaps it: the next load of the same file starts from its initial data.
 *
 * media_process is an entry like the others while it is loaded: its code
 * is linked into the program and its start and stop are its own
 * (modules.cpp), but its exports, its users, its references and its
 * notifications are the list's.
 *
 * Locks, in this order: ops orders loads and removals of drivers' modules
 * and is held while their init and exit run; state guards the list and
 * every entry's users and references, and is never held while a module's
 * code runs; the notifiers' lock is held while they are told.  The
 * built-in module's start and stop hold the module lock (modules.h), not
 * ops, so that a driver's init may be told of it.
 */
#include "platform/kernel/module_loader.h"
#include "platform/kernel/leftovers.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <memory>
#include <mutex>
#include <sched.h>
#include <string>

#include "linux/errno.h"
#include "linux/kernel.h"
#include "linux/kfifo.h"
#include "linux/list.h"
#include "linux/miscdevice.h"
#include "linux/mm.h"
#include "linux/module.h"
#include "linux/printk.h"
#include "linux/proc_fs.h"
#include "platform/kernel/devices.h"
#include "platform/kernel/module_file.h"
#include "platform/kernel/module_symbols.h"
#include "platform/kernel/modules.h"
#include "platform/kernel/trace.h"
#include "platform/kernel/tracepoints.h"
#include "platform/machine.h"

namespace kx
{

namespace
{

/* ---- The list ------------------------------------------------------------ */

struct loaded_module {
	std::string name;
	std::string path; /* empty for the built-in module */
	const builtin_module *builtin = nullptr;
	void *handle = nullptr;
	/* The same object again, once it joined the global scope (a module
	 * that exports); null for one that does not. */
	void *global = nullptr;
	struct module *record = nullptr;
	uintptr_t base = 0;
	std::vector<ko_segment> segments; /* where they are mapped */
	std::vector<ko_function> functions;
	unsigned long size = 0;
	std::vector<std::string> exports;
	std::vector<std::string> modinfo;
	std::vector<loaded_module *> uses;
	const struct kernel_param *params = nullptr;
	size_t param_count = 0;
	/* Guarded by the state lock.  A module takes references from its
	 * coming on (its init may), until its going begins; users are the
	 * modules that use its exports, the oldest first. */
	std::vector<loaded_module *> users;
	/* Its init succeeded: only then do other modules link to it, as
	 * the kernel refuses to use a module that is still coming. */
	bool live = false;
	bool going = false;
	int refs = 0;

	bool holds(uintptr_t addr, bool code_only) const
	{
		for (const ko_segment &s : segments)
			if (addr >= s.start && addr < s.end &&
			    (s.code || !code_only))
				return true;
		return false;
	}
};

struct loader_state {
	std::mutex ops;
	std::mutex state;
	std::vector<std::unique_ptr<loaded_module>> modules; /* oldest first */
	std::mutex notifier_lock;
	struct notifier_block *notifiers = nullptr;
};

/* Never destroyed: files still open at exit are released by the machine's
 * destructor, into code that must still be mapped then. */
loader_state &loader()
{
	static loader_state *l = new loader_state;
	return *l;
}

/* The _locked ones with the state lock held. */
loaded_module *find_module_locked(loader_state &l, const std::string &name)
{
	for (auto &m : l.modules)
		if (m->name == name)
			return m.get();
	return nullptr;
}

loaded_module *find_record_locked(loader_state &l, const struct module *record)
{
	for (auto &m : l.modules)
		if (m->record == record)
			return m.get();
	return nullptr;
}

loaded_module *exporter_of_locked(loader_state &l, const std::string &symbol)
{
	for (auto &m : l.modules)
		for (const std::string &x : m->exports)
			if (x == symbol)
				return m.get();
	return nullptr;
}

std::unique_ptr<loaded_module> take_out_locked(loader_state &l,
					       loaded_module *m)
{
	for (loaded_module *used : m->uses)
		used->users.erase(
			std::remove(used->users.begin(), used->users.end(), m),
			used->users.end());
	auto it = std::find_if(l.modules.begin(), l.modules.end(),
			       [m](const std::unique_ptr<loaded_module> &p) {
				       return p.get() == m;
			       });
	std::unique_ptr<loaded_module> gone = std::move(*it);
	l.modules.erase(it);
	return gone;
}

void notify(loader_state &l, unsigned long event, struct module *mod)
{
	std::lock_guard<std::mutex> hold(l.notifier_lock);
	for (struct notifier_block *nb = l.notifiers; nb; nb = nb->next)
		if (nb->notifier_call(nb, event, mod) & NOTIFY_STOP_MASK)
			break;
}

/* Misc devices and proc entries the module left registered would be
 * opened into unmapped code: they go with it, each with a line in the log.
 * None of them is open, or the module would not be going. */
void forget_module_files(const loaded_module *m)
{
	std::vector<struct miscdevice *> devices;
	std::vector<std::string> entries;
	{
		struct files_state &fs = machine().files;
		host_lock hold(fs.lock);
		for (const misc_node &node : fs.misc) {
			struct miscdevice *dev = node.misc;
			if (m->holds((uintptr_t)dev, false) ||
			    m->holds((uintptr_t)dev->fops, false))
				devices.push_back(dev);
		}
		for (const auto &node : fs.proc)
			if (m->holds((uintptr_t)node->pde.proc_fops, false))
				entries.push_back(node->path);
	}
	/* Through the services a driver would have called, so that minors,
	 * inode numbers and files still open end as they would. */
	for (struct miscdevice *dev : devices) {
		printk(KERN_ERR "%s: misc device %s left registered: "
				"deregistered\n",
		       m->name.c_str(), dev->name ? dev->name : "?");
		misc_deregister(dev);
	}
	for (const std::string &path : entries) {
		printk(KERN_ERR "%s: proc entry %s left registered: removed\n",
		       m->name.c_str(), path.c_str());
		remove_proc_entry(path.c_str(), nullptr);
	}
}

/* A driver's module's last steps, after its exit or its failed init: the
 * notifiers are told while its code is still mapped, what it left
 * registered goes, then it leaves the list and is unmapped.  The ops lock
 * held. */
void discard(loader_state &l, loaded_module *m)
{
	notify(l, MODULE_STATE_GOING, m->record);
	forget_module_devices(m->name.c_str(), m->record);
	forget_module_files(m);
	forget_module_tracepoints(
		m->name, [m](uintptr_t a) { return m->holds(a, false); });
	bool unmap = release_module_leftovers(
		m->name, [m](uintptr_t a) { return m->holds(a, false); });
	std::unique_ptr<loaded_module> gone;
	{
		std::lock_guard<std::mutex> hold(l.state);
		gone = take_out_locked(l, m);
	}
	free_module_params(m->params, m->param_count);
	/* A kthread that would not stop still runs the module's code. */
	if (unmap) {
		if (m->global)
			dlclose(m->global);
		dlclose(m->handle);
	}
}

/* The program's own handle: its lookups walk the global scope in the
 * dynamic linker's order, as a module's relocations do, and, unlike a
 * lookup from RTLD_DEFAULT, tie no module found there to the program for
 * good. */
void *global_scope()
{
	static void *const self = dlopen(nullptr, RTLD_NOW);
	return self;
}

/* The module linked into the program, loaded or not: its exports are in
 * the program whatever the list holds. */
const builtin_module &linked_in()
{
	return media_process_module();
}

bool linked_in_exports(const std::string &name)
{
	std::vector<std::string> x = linked_in().exports();
	return std::find(x.begin(), x.end(), name) != x.end();
}

std::vector<std::string> info_strings(const char *begin, const char *end)
{
	std::vector<std::string> info;
	for (const char *p = begin; p < end; p += strlen(p) + 1)
		if (*p)
			info.emplace_back(p);
	return info;
}

/* How a needed symbol is met: by the kernel, or by a module in the list
 * (*from), which must be live. */
enum class source { kernel, module, none };

source resolve_locked(loader_state &l, const std::string &name,
		      loaded_module **from)
{
	if (is_kernel_service(name) || is_compiler_helper(name) ||
	    is_instrumentation(name))
		return source::kernel;
	*from = exporter_of_locked(l, name);
	return *from && (*from)->live && !(*from)->going ? source::module
							 : source::none;
}

void fill_view_locked(const loaded_module &m, module_view *v)
{
	v->name = m.name;
	v->filename = m.builtin ? "(builtin)" : m.path;
	v->size = m.size;
	v->use_count = m.refs + (int)m.users.size();
	v->users.clear();
	for (auto u = m.users.rbegin(); u != m.users.rend(); ++u)
		v->users.push_back((*u)->name);
	v->depends.clear();
	for (const loaded_module *u : m.uses)
		v->depends.push_back(u->name);
	v->modinfo = m.modinfo;
}

/* Pins taken on the modules whose exports a load uses, from its checks
 * until it is linked to them or refused: none of them can go meanwhile. */
void unpin(loader_state &l, const std::vector<loaded_module *> &uses)
{
	std::lock_guard<std::mutex> state(l.state);
	for (loaded_module *u : uses)
		u->refs--;
}

} /* namespace */

/* ---- Loading and removing ---------------------------------------------- */

int load_module(const char *path, const char *params)
{
	loader_state &l = loader();
	std::lock_guard<std::mutex> hold(l.ops);

	ko_image img;
	int err = read_ko(path, &img);
	if (err)
		return err;
	if (!img.has_record) {
		printk(KERN_WARNING "No module found in object\n");
		return -ENOEXEC;
	}
	std::string name = module_name_of(img);

	/* Every symbol it needs, before any of its code runs; each unknown
	 * one logged, as the kernel does.  The modules it uses are pinned
	 * from here on. */
	bool unknown = false;
	std::vector<loaded_module *> uses;
	{
		std::lock_guard<std::mutex> state(l.state);
		if (name == linked_in().record->name ||
		    find_module_locked(l, name))
			return -EEXIST;
		for (const auto &u : img.undefined) {
			loaded_module *from = nullptr;
			switch (resolve_locked(l, u.first, &from)) {
			case source::kernel:
				continue;
			case source::module:
				if (std::find(uses.begin(), uses.end(), from) ==
				    uses.end()) {
					from->refs++;
					uses.push_back(from);
				}
				continue;
			case source::none:
				/* A weak reference nothing defines stays
				 * null, as in the kernel; the start files'
				 * are the C library's own business. */
				if (u.second &&
				    (is_start_file_reference(u.first) ||
				     !dlsym(global_scope(), u.first.c_str())))
					continue;
				printk(KERN_WARNING "%s: Unknown symbol %s "
						    "(err 0)\n",
				       name.c_str(), u.first.c_str());
				unknown = true;
			}
		}
		for (const std::string &x : img.exports) {
			loaded_module *m = nullptr;
			const char *owner = is_kernel_service(x) ? "kernel"
					    : (m = exporter_of_locked(l, x))
						    ? m->name.c_str()
					    : linked_in_exports(x)
						    ? linked_in().record->name
						    : nullptr;
			if (owner && !unknown) {
				printk(KERN_ERR "%s: exports duplicate symbol "
						"%s (owned by %s)\n",
				       name.c_str(), x.c_str(), owner);
				err = -ENOEXEC;
				break;
			}
		}
	}
	if (unknown)
		err = -ENOENT;
	/* Each import from a module binds where the dynamic linker looks
	 * first, the global scope: there it must be the export found above,
	 * not a global of an object built without the module flags.  The
	 * built-in module's exports are the program's own, found first. */
	for (const auto &u : img.undefined) {
		if (err)
			break;
		loaded_module *from = nullptr;
		{
			std::lock_guard<std::mutex> state(l.state);
			if (resolve_locked(l, u.first, &from) !=
				    source::module ||
			    from->builtin)
				continue;
		}
		void *found = dlsym(global_scope(), u.first.c_str());
		if (found != dlsym(from->handle, u.first.c_str())) {
			printk(KERN_ERR "%s: symbol %s of %s is taken by a "
					"global that no module exports\n",
			       name.c_str(), u.first.c_str(),
			       from->name.c_str());
			err = -ENOEXEC;
		}
	}
	if (err) {
		unpin(l, uses);
		return err;
	}

	void *handle = dlopen(img.path.c_str(), RTLD_NOW | RTLD_LOCAL);
	struct link_map *map = nullptr;
	if (handle && dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0)
		map = nullptr;
	bool same_object = false;
	if (handle) {
		std::lock_guard<std::mutex> state(l.state);
		for (auto &m : l.modules)
			same_object = same_object || m->handle == handle;
	}
	if (!handle || !map || same_object) {
		if (!handle)
			printk(KERN_ERR "%s: %s\n", name.c_str(), dlerror());
		if (handle)
			dlclose(handle);
		unpin(l, uses);
		return same_object ? -EEXIST : -ENOEXEC;
	}

	auto owned = std::make_unique<loaded_module>();
	loaded_module *m = owned.get();
	m->name = name;
	m->path = img.path;
	m->handle = handle;
	if (!img.exports.empty())
		m->global = dlopen(img.path.c_str(),
				   RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL);
	m->base = (uintptr_t)map->l_addr;
	m->record = (struct module *)(m->base + img.record);
	/* The name the build gave it, or the file's. */
	m->record->name = m->name.c_str();
	m->size = img.size;
	m->functions = std::move(img.functions);
	m->exports = std::move(img.exports);
	m->modinfo = std::move(img.modinfo);
	m->uses = uses;
	for (ko_segment s : img.segments) {
		s.start += m->base;
		s.end += m->base;
		m->segments.push_back(s);
	}
	if (img.params) {
		m->params = (const struct kernel_param *)(m->base + img.params);
		m->param_count = img.params_size / sizeof(struct kernel_param);
	}

	err = parse_module_args(name.c_str(), params, m->params,
				m->param_count);
	if (err) {
		free_module_params(m->params, m->param_count);
		if (m->global)
			dlclose(m->global);
		dlclose(handle);
		unpin(l, uses);
		return err;
	}

	{
		/* The pins become the links of a user. */
		std::lock_guard<std::mutex> state(l.state);
		for (loaded_module *u : uses) {
			u->refs--;
			u->users.push_back(m);
		}
		l.modules.push_back(std::move(owned));
	}
	notify(l, MODULE_STATE_COMING, m->record);
	int ret = m->record->init
			  ? trace_call("module", "init", "", 0, "", 0,
				       [&] { return m->record->init(); })
			  : 0;
	if (ret < 0) {
		{
			std::lock_guard<std::mutex> state(l.state);
			m->going = true;
		}
		discard(l, m);
		return ret;
	}
	if (ret > 0)
		printk(KERN_WARNING "%s: '%s'->init suspiciously returned %d, "
				    "it should follow 0/-E convention\n"
				    "%s: loading module anyway...\n",
		       "sys_init_module", name.c_str(), ret, "sys_init_module");
	{
		std::lock_guard<std::mutex> state(l.state);
		m->live = true;
	}
	notify(l, MODULE_STATE_LIVE, m->record);
	return 0;
}

int delete_module(const char *name)
{
	loader_state &l = loader();
	int (*unload)() = nullptr;
	{
		std::lock_guard<std::mutex> state(l.state);
		loaded_module *m = find_module_locked(l, name);
		if (!m)
			return -ENOENT;
		if (m->builtin)
			unload = m->builtin->unload;
	}
	/* The built-in module's stop is its own, under the module lock. */
	if (unload)
		return unload();
	std::lock_guard<std::mutex> hold(l.ops);
	loaded_module *m;
	{
		std::lock_guard<std::mutex> state(l.state);
		m = find_module_locked(l, name);
		if (!m || m->builtin)
			return -ENOENT;
		/* Other modules depend on it: they go first. */
		if (!m->users.empty())
			return -EWOULDBLOCK;
		/* Its init may have set up what only an exit could undo:
		 * the kernel keeps such a module loaded. */
		if (m->record->init && !m->record->exit)
			return -EBUSY;
		/* Checked and closed to new references at once. */
		if (m->refs > 0)
			return -EBUSY;
		m->going = true;
	}
	if (m->record->exit)
		trace_call_void("module", "exit", "", 0,
				[&] { m->record->exit(); });
	discard(l, m);
	return 0;
}

/* ---- The built-in module ------------------------------------------------- */

int builtin_coming(const builtin_module &b)
{
	loader_state &l = loader();
	{
		std::lock_guard<std::mutex> state(l.state);
		if (find_module_locked(l, b.record->name))
			return -EEXIST;
		auto m = std::make_unique<loaded_module>();
		m->name = b.record->name;
		m->builtin = &b;
		m->record = b.record;
		m->size = b.size();
		m->exports = b.exports();
		m->modinfo = info_strings(b.modinfo_begin, b.modinfo_end);
		l.modules.push_back(std::move(m));
	}
	notify(l, MODULE_STATE_COMING, b.record);
	return 0;
}

void builtin_live(struct module *record)
{
	loader_state &l = loader();
	{
		std::lock_guard<std::mutex> state(l.state);
		if (loaded_module *m = find_record_locked(l, record))
			m->live = true;
	}
	notify(l, MODULE_STATE_LIVE, record);
}

int builtin_try_stop(struct module *record)
{
	loader_state &l = loader();
	std::lock_guard<std::mutex> state(l.state);
	loaded_module *m = find_record_locked(l, record);
	if (!m)
		return -ENOENT;
	if (!m->users.empty())
		return -EWOULDBLOCK;
	if (m->refs > 0)
		return -EBUSY;
	m->going = true;
	return 0;
}

void builtin_gone(struct module *record)
{
	loader_state &l = loader();
	notify(l, MODULE_STATE_GOING, record);
	std::unique_ptr<loaded_module> gone;
	std::lock_guard<std::mutex> state(l.state);
	if (loaded_module *m = find_record_locked(l, record))
		gone = take_out_locked(l, m);
}

/* ---- What lsmod and modinfo show ---------------------------------------- */

bool module_view_at(size_t index, module_view *view)
{
	loader_state &l = loader();
	std::lock_guard<std::mutex> state(l.state);
	if (index >= l.modules.size())
		return false;
	fill_view_locked(*l.modules[l.modules.size() - 1 - index], view);
	return true;
}

bool module_view_named(const std::string &name, module_view *view)
{
	loader_state &l = loader();
	std::lock_guard<std::mutex> state(l.state);
	loaded_module *m = find_module_locked(l, name);
	if (m)
		fill_view_locked(*m, view);
	return m != nullptr;
}

bool builtin_view_named(const std::string &name, module_view *view)
{
	const builtin_module &b = linked_in();
	if (name != b.record->name)
		return false;
	*view = module_view();
	view->name = name;
	view->filename = "(builtin)";
	view->size = b.size();
	view->modinfo = info_strings(b.modinfo_begin, b.modinfo_end);
	return true;
}

int module_file_view(const char *path, module_view *view)
{
	ko_image img;
	int err = read_ko(path, &img);
	if (err)
		return err;
	if (!img.has_record)
		return -ENOEXEC;
	*view = module_view();
	view->name = module_name_of(img);
	view->filename = img.path;
	view->size = img.size;
	view->modinfo = img.modinfo;
	/* The modules whose exports its symbols would use now. */
	loader_state &l = loader();
	std::lock_guard<std::mutex> state(l.state);
	for (const auto &u : img.undefined) {
		if (is_kernel_service(u.first))
			continue;
		std::string owner;
		if (loaded_module *m = exporter_of_locked(l, u.first))
			owner = m->name;
		else if (linked_in_exports(u.first))
			owner = linked_in().record->name;
		if (!owner.empty() &&
		    std::find(view->depends.begin(), view->depends.end(),
			      owner) == view->depends.end())
			view->depends.push_back(owner);
	}
	return 0;
}

bool module_name_of_address(uintptr_t addr, std::string *name)
{
	loader_state &l = loader();
	std::lock_guard<std::mutex> state(l.state);
	for (auto &m : l.modules)
		if (m->holds(addr, false)) {
			*name = m->name;
			return true;
		}
	return false;
}

/* ---- What the rest of the platform asks --------------------------------- */

bool module_get(struct module *owner)
{
	loader_state &l = loader();
	std::lock_guard<std::mutex> state(l.state);
	loaded_module *m = find_record_locked(l, owner);
	if (!m)
		return true;
	if (m->going)
		return false;
	m->refs++;
	return true;
}

void module_put(struct module *owner)
{
	loader_state &l = loader();
	std::lock_guard<std::mutex> state(l.state);
	loaded_module *m = find_record_locked(l, owner);
	if (m && m->refs > 0)
		m->refs--;
}

void modules_refuse_refs()
{
	loader_state &l = loader();
	std::lock_guard<std::mutex> state(l.state);
	for (auto &m : l.modules)
		m->going = true;
}

void unload_all_modules()
{
	loader_state &l = loader();
	std::lock_guard<std::mutex> hold(l.ops);
	for (;;) {
		loaded_module *m = nullptr;
		{
			std::lock_guard<std::mutex> state(l.state);
			for (auto it = l.modules.rbegin();
			     it != l.modules.rend() && !m; ++it)
				if (!(*it)->builtin)
					m = it->get();
			if (!m)
				return;
			m->going = true;
		}
		/* Forced, as the kernel's rmmod -f: one without an exit
		 * goes too. */
		if (m->record->exit)
			m->record->exit();
		discard(l, m);
	}
}

bool module_text_symbol(uintptr_t addr, struct module_symbol *sym)
{
	loader_state &l = loader();
	/* The faulting thread may hold the lock (a fault in the loader's
	 * own code): give up after a while rather than wait for ever. */
	bool locked = false;
	for (int i = 0; i < 1000 && !(locked = l.state.try_lock()); i++)
		sched_yield();
	if (!locked)
		return false;
	bool found = false;
	for (auto &m : l.modules) {
		if (!m->holds(addr, true))
			continue;
		found = true;
		sym->module = m->name.c_str();
		sym->name = nullptr;
		uintptr_t rel = addr - m->base;
		for (const ko_function &f : m->functions)
			if (rel >= f.start && rel - f.start < f.size) {
				sym->name = f.name.c_str();
				sym->offset = rel - f.start;
				sym->size = f.size;
				break;
			}
		break;
	}
	l.state.unlock();
	return found;
}

void modules_linked_in(char *buf, size_t len)
{
	loader_state &l = loader();
	size_t used = 0;
	buf[0] = '\0';
	bool locked = false;
	for (int i = 0; i < 1000 && !(locked = l.state.try_lock()); i++)
		sched_yield();
	if (!locked)
		return;
	for (auto it = l.modules.rbegin(); it != l.modules.rend(); ++it) {
		int n = snprintf(buf + used, len - used, " %s",
				 (*it)->name.c_str());
		if (n < 0 || (size_t)n >= len - used)
			break;
		used += (size_t)n;
	}
	l.state.unlock();
}

} /* namespace kx */

/* ---- Kernel services ------------------------------------------------------
 */

extern "C" struct module *__module_address(unsigned long addr)
{
	kx::loader_state &l = kx::loader();
	std::lock_guard<std::mutex> hold(l.state);
	for (auto &m : l.modules)
		if (m->holds((uintptr_t)addr, false))
			return m->record;
	return nullptr;
}

extern "C" int register_module_notifier(struct notifier_block *nb)
{
	kx::loader_state &l = kx::loader();
	std::lock_guard<std::mutex> hold(l.notifier_lock);
	struct notifier_block **p = &l.notifiers;
	while (*p && (*p)->priority >= nb->priority)
		p = &(*p)->next;
	nb->next = *p;
	*p = nb;
	return 0;
}

extern "C" int unregister_module_notifier(struct notifier_block *nb)
{
	kx::loader_state &l = kx::loader();
	std::lock_guard<std::mutex> hold(l.notifier_lock);
	for (struct notifier_block **p = &l.notifiers; *p; p = &(*p)->next)
		if (*p == nb) {
			*p = nb->next;
			return 0;
		}
	return -ENOENT;
}
